// The knobs of the installation stages (downloads, Java, game files, assets). The defaults are the
// shipped program's; tests shorten the waits and point the stages at their own folders.
#pragma once

#include "platform/os_profile.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace qm::mc {

// What the game-files and asset stages do with the files of an installation.
enum class InstallMode {
  online,   // play online: download what is missing or empty
  offline,  // play offline: download nothing; what must be there is required, the rest passed over
  verify,   // verify and repair: also re-hash every file with a known SHA-1 and download the bad ones
};

struct InstallOptions {
  // The pause before a download's second attempt; the third waits twice as long.
  std::chrono::milliseconds retry_step{250};
  // Whole-request time-out of the HTTP clients made by the stages; none keeps the one of
  // api::http_client() (30 seconds).
  std::optional<std::chrono::milliseconds> timeout{};
  // Stops the stages' HTTP requests, the pauses between a download's attempts and the wait for a
  // large body's buffer (an asset failure stops its sibling tasks this way). The wait for an install
  // lock and the Java probe do not look at it: they end at lock_wait and java_probe_timeout.
  std::stop_token stop{};
  // The system whose libraries, natives and Java runtime are installed; none means this build's.
  const OsProfile* os = nullptr;
  // Asset objects downloaded at the same time.
  std::size_t max_asset_downloads = 16;
  // The launcher data folder (it holds runtime/java21); none means api::launcher_data_dir().
  std::optional<std::filesystem::path> data_dir{};
  // How long an install waits for another install of the same game folder or Java runtime (in this
  // launcher or another launcher process) before it gives up with an error.
  std::chrono::milliseconds lock_wait{std::chrono::minutes(20)};
  // How long a Java program may take to answer "-version" before it is killed and passed over.
  std::chrono::milliseconds java_probe_timeout{std::chrono::seconds(20)};

  const OsProfile& os_profile() const { return os != nullptr ? *os : host_os_profile(); }
};

}  // namespace qm::mc
