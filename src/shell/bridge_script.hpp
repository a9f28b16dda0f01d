// The page bridge script, injected into the top frame before the page's own script.
#pragma once

#include <string>
#include <string_view>

namespace qm::shell {

// The script text with the per-run `secret` that every message to the native side must carry.
std::string bridge_script(std::string_view secret);

}  // namespace qm::shell
