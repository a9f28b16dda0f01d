// The memory figure of the system information: whole MiB, never below 4096.
#include "lib/system_info.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SystemInfo, MemoryTable) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 4096},
      {2'147'483'648ULL, 4096},   // 2 GiB
      {4'294'967'295ULL, 4096},   // one byte under 4 GiB: 4095 MiB
      {4'294'967'296ULL, 4096},   // 4 GiB exactly
      {4'296'015'872ULL, 4097},   // 4 GiB and 1 MiB
      {17'179'869'184ULL, 16384}, // 16 GiB
      {17'095'983'103ULL, 16303}, // one byte under 16,304 MiB
      {UINT64_MAX, UINT64_MAX >> 20},
  };
  for (const auto& [bytes, mib] : cases) {
    EXPECT_EQ(total_ram_mb_from_bytes(bytes), mib) << bytes;
  }
}

TEST(SystemInfo, PayloadKeysInDeclaredOrder) {
  EXPECT_EQ(json::compact(to_json(SystemInfoPayload{8192, "/home/u/.minecraft", "1.1.0"})),
            R"({"totalRamMb":8192,"defaultMcDir":"/home/u/.minecraft","launcherVersion":"1.1.0"})");
}

}  // namespace
}  // namespace qm
