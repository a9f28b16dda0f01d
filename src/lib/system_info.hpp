// The system information command: memory for the page's slider, the default game folder and the
// launcher version.
#pragma once

#include "platform/json.hpp"

#include <cstdint>
#include <string>

namespace qm {

struct SystemInfoPayload {
  std::uint64_t total_ram_mb = 4096;
  std::string default_mc_dir;
  std::string launcher_version;
};

// Whole MiB of `bytes`, at least 4096.
std::uint64_t total_ram_mb_from_bytes(std::uint64_t bytes);
// The machine's total physical memory in bytes, read afresh (0 when unknown).
std::uint64_t total_physical_memory_bytes();

SystemInfoPayload get_system_info();
json::OrderedJson to_json(const SystemInfoPayload& p);

}  // namespace qm
