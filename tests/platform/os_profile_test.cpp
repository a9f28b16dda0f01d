// Both OS rows as data, and the row this build uses.
#include "platform/os_profile.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(OsProfile, WindowsRowAsWritten) {
  const OsProfile& w = windows_profile();
  EXPECT_EQ(w.rule_os_name, "windows");
  EXPECT_EQ(w.natives_classifier, "natives-windows");
  EXPECT_EQ(w.native_suffix, ".dll");
  EXPECT_EQ(w.runtime_archive, ArchiveKind::zip);
  EXPECT_EQ(w.runtime_archive_name, "java21.zip");
  EXPECT_EQ(w.java_name, "java.exe");
  EXPECT_EQ(w.java_in_runtime, "bin/java.exe");
  EXPECT_EQ(w.classpath_separator, ';');
  // The two rows' paths differ only in the OS segment, windows here and linux below, so the path
  // is built from the row's OS name and the rest of the path is fixed.
  EXPECT_EQ(java_runtime_path(w), "/v3/binary/latest/21/ga/windows/x64/jre/hotspot/normal/eclipse?project=jdk");
}

TEST(OsProfile, LinuxRow) {
  const OsProfile& l = linux_profile();
  EXPECT_EQ(l.rule_os_name, "linux");
  EXPECT_EQ(l.natives_classifier, "natives-linux");
  EXPECT_EQ(l.native_suffix, ".so");
  // The archive kind has to agree with the archive name's suffix: tar_gz with java21.tar.gz here,
  // zip with java21.zip above.
  EXPECT_EQ(l.runtime_archive, ArchiveKind::tar_gz);
  EXPECT_EQ(l.runtime_archive_name, "java21.tar.gz");
  EXPECT_EQ(l.java_name, "java");
  EXPECT_EQ(l.java_in_runtime, "bin/java");
  EXPECT_EQ(l.classpath_separator, ':');
  EXPECT_EQ(java_runtime_path(l), "/v3/binary/latest/21/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk");
}

// Compares addresses, not fields: host_os_profile must return the very object linux_profile
// returns, not an equal copy.
TEST(OsProfile, ThisBuildUsesItsOwnRow) { EXPECT_EQ(&host_os_profile(), &linux_profile()); }

}  // namespace
}  // namespace qm
