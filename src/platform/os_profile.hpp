// What the game installation needs to know about the operating system it runs on: the OS name in
// library rules, the natives classifier and file suffix, the Java runtime archive and executable,
// and the classpath separator. One row per supported system; the build uses its own system's row.
#pragma once

#include <string>
#include <string_view>

namespace qm {

enum class ArchiveKind { zip, tar_gz };

struct OsProfile {
  // The value of `os`.`name` in a library rule that names this system.
  std::string_view rule_os_name;
  // The key below `downloads`.`classifiers` of a library's natives jar.
  std::string_view natives_classifier;
  // Suffix (case-sensitive) of the native library files taken out of a natives jar.
  std::string_view native_suffix;
  // The operating-system segment of the Java runtime service's address.
  std::string_view runtime_os;
  // The runtime archive as the service delivers it, and the name it is saved under in `runtime`.
  ArchiveKind runtime_archive;
  std::string_view runtime_archive_name;
  // The Java executable: its bare name (found through the program search path) and its place
  // inside a runtime folder.
  std::string_view java_name;
  std::string_view java_in_runtime;  // '/'-separated
  // Between classpath entries.
  char classpath_separator;
};

// The row of the system the launcher was first written for.
const OsProfile& windows_profile();
// The row of this build's own system.
const OsProfile& linux_profile();
// The row of the system this program was built for.
const OsProfile& host_os_profile();

// The path and query of the Java 21 runtime archive on the runtime service, for this system on
// x64: "/v3/binary/latest/21/ga/{os}/x64/jre/hotspot/normal/eclipse?project=jdk".
std::string java_runtime_path(const OsProfile& os);

}  // namespace qm
