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
      .totalRamMb = total_ram_mb_from_bytes(total_physical_memory_bytes()),
      .defaultMcDir = text::path_text(api::default_minecraft_dir()),
      .launcherVersion = std::string(kLauncherVersion),
  };
}

json::OrderedJson to_json(const SystemInfoPayload& p) {
  json::OrderedJson o = json::OrderedJson::object();
  o["totalRamMb"] = p.totalRamMb;
  o["defaultMcDir"] = p.defaultMcDir;
  o["launcherVersion"] = p.launcherVersion;
  return o;
}

}  // namespace qm
