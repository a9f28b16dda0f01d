#include "platform/os_profile.hpp"

namespace qm {

const OsProfile& windows_profile() {
  static const OsProfile p{
      .rule_os_name = "windows",
      .natives_classifier = "natives-windows",
      .native_suffix = ".dll",
      .runtime_os = "windows",
      .runtime_archive = ArchiveKind::zip,
      .runtime_archive_name = "java21.zip",
      .java_name = "java.exe",
      .java_in_runtime = "bin/java.exe",
      .classpath_separator = ';',
  };
  return p;
}

const OsProfile& linux_profile() {
  static const OsProfile p{
      .rule_os_name = "linux",
      .natives_classifier = "natives-linux",
      .native_suffix = ".so",
      .runtime_os = "linux",
      .runtime_archive = ArchiveKind::tar_gz,
      .runtime_archive_name = "java21.tar.gz",
      .java_name = "java",
      .java_in_runtime = "bin/java",
      .classpath_separator = ':',
  };
  return p;
}

const OsProfile& host_os_profile() {
#ifdef _WIN32
  return windows_profile();
#else
  return linux_profile();
#endif
}

std::string java_runtime_path(const OsProfile& os) {
  return "/v3/binary/latest/21/ga/" + std::string(os.runtime_os) + "/x64/jre/hotspot/normal/eclipse?project=jdk";
}

}  // namespace qm
