// The HTTP client for the maker's website and for every download of the game files.
#pragma once

#include "platform/http.hpp"

#include <chrono>
#include <expected>
#include <string>

namespace qm::api {

inline constexpr std::chrono::seconds kWebsiteTimeout{30};

// A new client: user agent "QuillMarrowLauncher/" and the launcher version, and a 30-second
// whole-request time-out (connecting, sending, waiting and reading the body together). Every call
// makes a new client.
std::expected<http::Client, std::string> http_client();

}  // namespace qm::api
