// Feeds arbitrary bytes to the status protocol reader as if a server had sent them, then to the
// text helpers that see the same outside input.
#include "mods/server_ping.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::mods::MemorySource in(std::span<const unsigned char>(data, size));
  if (auto status = qm::mods::read_status_response(in)) {
    qm::mods::ServerPingResult result;
    result.online = true;
    qm::mods::apply_status(result, *status);
    (void)qm::json::compact(qm::mods::to_json(result));
  }
  (void)qm::mods::read_pong(in);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qm::mods::strip_mc_colors(text);
  (void)qm::mods::split_server_address(text);
  return 0;
}
