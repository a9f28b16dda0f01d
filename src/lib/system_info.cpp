#include "lib/system_info.hpp"

#include "api/settings.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <sys/sysinfo.h>

#include <algorithm>

namespace qm {

std::uint64_t total_ram_mb_from_bytes(std::uint64_t bytes) { return std::max<std::uint64_t>(bytes >> 20, 4096); }

std::uint64_t total_physical_memory_bytes() {
  struct sysinfo si{};
  if (sysinfo(&si) != 0) return 0;
  return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
}

SystemInfoPayload get_system_info() {
  return SystemInfoPayload{
      .total_ram_mb = total_ram_mb_from_bytes(total_physical_memory_bytes()),
      .default_mc_dir = text::path_text(api::default_minecraft_dir()),
      .launcher_version = std::string(kLauncherVersion),
  };
}

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<SystemInfoPayload>>({
    json::field<&SystemInfoPayload::total_ram_mb>("totalRamMb"),
    json::field<&SystemInfoPayload::default_mc_dir>("defaultMcDir"),
    json::field<&SystemInfoPayload::launcher_version>("launcherVersion"),
});

json::OrderedJson to_json(const SystemInfoPayload& p) { return json::write_record(p, kFields); }

}  // namespace qm
