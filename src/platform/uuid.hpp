#pragma once

#include <string>

namespace qm {

// A random version-4 UUID as 32 lower-case hexadecimal digits, without hyphens.
std::string uuid_v4_simple();

}  // namespace qm
