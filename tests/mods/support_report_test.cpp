/*
 * Checks the support report built from a game folder and the redaction applied to it.
 * build_support_report reads the mods folder, the newest crash report and logs/latest.log, and
 * lays them out under a header that gives the OS, RAM and JVM preset. The tests expect
 * redact_report's rules on every part of the report. Lines holding a secret marker become a marker
 * line, the user name becomes <USER>, CR LF becomes LF, and the final newline is dropped. The user
 * name comes from USERNAME, or from USER when USERNAME is unset or empty, so the fixture clears
 * both and each test sets what it needs.
 */
#include "mods/support_report.hpp"
#include "file_times.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::spit;
using test::TempDir;

// The report's system line on this machine.
std::string os_line() { return "OS: " + report_os_name() + " " + report_arch(); }

class SupportReport : public ::testing::Test {
 protected:
  TempDir game;
  test::ScopedEnv env;
  // Both variables start unset so the host's own user name cannot be redacted out of the expected
  // text.
  void SetUp() override {
    env.unset("USERNAME");
    env.unset("USER");
  }
};

// On an x86-64 build both halves of os_line are pinned; on other builds only the OS name is.
TEST(ReportSystemLine, LinuxNameAndMachineArchitecture) {
  EXPECT_EQ(report_os_name(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(report_arch(), "x86_64");
#endif
}

TEST_F(SupportReport, GoldenFullReport) {
  env.set("USERNAME", "gamer");
  // 12*1024+100 = 12388 bytes shows as 12 KB, and 3000 bytes shows as 2 KB, so sizes are whole
  // kilobytes rounded down.
  spit(game / "mods" / "a.jar", std::string(12 * 1024 + 100, 'a'));
  // A one-byte jar ending in .disabled is listed as 0 KB and OFF.
  spit(game / "mods" / "b.jar.disabled", "b");
  spit(game / "mods" / "quillmarrow-1.1.4.jar", std::string(3000, 'q'));
  // Only jars, enabled or disabled, count as mods, so notes.txt is left out of "Mods (3)".
  spit(game / "mods" / "notes.txt", "not a mod");
  // The crash report's CR LF endings come out as LF, the user folder becomes <USER>, and the
  // access-token line is redacted.
  spit(game / "crash-reports" / "crash-2025-01-01_12.00.00-client.txt",
       "---- Minecraft Crash Report ----\r\n"
       "Description: Rendering overlay\r\n"
       "\tat C:\\Users\\gamer\\AppData\\Roaming\\.minecraft\\mods\r\n"
       "JVM Flags: --accessToken 0123456789abcdef\r\n");
  // "Gamer" differs in case from USERNAME, so only the lowercase folder is replaced. The report
  // ends with the log's last line and no trailing newline.
  spit(game / "logs" / "latest.log",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.21.11 with Fabric Loader 0.18.4\n"
       "[12:00:01] [main/INFO]: Authorization: Bearer eyJhbGciOi\n"
       "[12:00:02] [main/INFO]: -Dquillmarrow.launchToken=secret-token\n"
       "[12:00:03] [main/INFO]: Game folder /home/Gamer/gamer\n");

  const std::string expected =
      "=== QuillMarrow Diagnostic Report (Launcher v1.1.0) ===\n" + os_line() + "\n" +
      "RAM: 6144 MB | JVM Preset: zgc\n"
      "Mods (3): a.jar (12 KB, ON), b.jar.disabled (0 KB, OFF), quillmarrow-1.1.4.jar (2 KB, ON)\n"
      "\n"
      "--- Latest Crash (crash-2025-01-01_12.00.00-client.txt) ---\n"
      "---- Minecraft Crash Report ----\n"
      "Description: Rendering overlay\n"
      "\tat C:\\Users\\<USER>\\AppData\\Roaming\\.minecraft\\mods\n"
      "[REDACTED_SECRET_LINE]\n"
      "\n"
      "--- Latest Log Tail ---\n"
      "[12:00:00] [main/INFO]: Loading Minecraft 1.21.11 with Fabric Loader 0.18.4\n"
      "[REDACTED_SECRET_LINE]\n"
      "[REDACTED_SECRET_LINE]\n"
      "[12:00:03] [main/INFO]: Game folder /home/Gamer/<USER>";
  EXPECT_EQ(build_support_report(game.path(), 6144, "zgc"), expected);
}

TEST_F(SupportReport, NoModsNoCrashEmptyLog) {
  // An empty log still gets its section header. With no crash-reports folder, no crash section
  // appears at all.
  spit(game / "logs" / "latest.log", "");
  EXPECT_EQ(build_support_report(game.path(), 4096, "g1gc"),
            "=== QuillMarrow Diagnostic Report (Launcher v1.1.0) ===\n" + os_line() +
                "\nRAM: 4096 MB | JVM Preset: g1gc\nMods (0): \n\n--- Latest Log Tail ---");
}

// With no latest.log, the log section holds a fixed message instead of log lines.
TEST_F(SupportReport, MissingLogShowsItsFixedText) {
  EXPECT_TRUE(build_support_report(game.path(), 4096, "g1gc")
                  .ends_with("\n\n--- Latest Log Tail ---\nФайл logs/latest.log пока отсутствует."));
}

// Folders that are plain files, and a log with a byte that is not valid UTF-8, each leave their
// part empty rather than failing the report. The RAM value and the empty preset are printed as
// given.
TEST_F(SupportReport, UnreadableInputsAreLeftEmpty) {
  spit(game / "mods", "not a folder");
  spit(game / "crash-reports", "not a folder");
  spit(game / "logs" / "latest.log", "bad \xFF\n");
  EXPECT_EQ(build_support_report(game.path(), 1, ""),
            "=== QuillMarrow Diagnostic Report (Launcher v1.1.0) ===\n" + os_line() +
                "\nRAM: 1 MB | JVM Preset: \nMods (0): \n\n--- Latest Log Tail ---");
}

// The preset is split at its CR LF and each line is checked for secrets, so "Bearer abc" becomes a
// marker line and "abc" appears nowhere.
TEST_F(SupportReport, PresetWithLineBreakIsTestedLineByLine) {
  spit(game / "logs" / "latest.log", "");
  const std::string report = build_support_report(game.path(), 4096, "g1gc\r\nBearer abc");
  EXPECT_NE(report.find("\nRAM: 4096 MB | JVM Preset: g1gc\n[REDACTED_SECRET_LINE]\nMods (0): \n"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("abc"), std::string::npos);
}

TEST_F(SupportReport, UserNameTable) {
  struct Case {
    const char* username;  // nullptr: unset
    const char* user;      // nullptr: unset
    const char* shown;     // how "/home/gamer/x" and "C:\Users\bob" show
  };
  // A name that is not valid UTF-8 replaces nothing. Matching is case-sensitive, so "GAMER" and
  // "Gamer" stay in every case.
  const Case cases[] = {
      {"gamer", nullptr, "/home/<USER>/x C:\\Users\\bob GAMER Gamer"},
      {"gamer", "bob", "/home/<USER>/x C:\\Users\\bob GAMER Gamer"},
      {"", "bob", "/home/gamer/x C:\\Users\\<USER> GAMER Gamer"},
      {nullptr, "bob", "/home/gamer/x C:\\Users\\<USER> GAMER Gamer"},
      {nullptr, nullptr, "/home/gamer/x C:\\Users\\bob GAMER Gamer"},
      {"", "", "/home/gamer/x C:\\Users\\bob GAMER Gamer"},
      {"gam\xFF", nullptr, "/home/gamer/x C:\\Users\\bob GAMER Gamer"},  // not valid Unicode: nothing replaced
  };
  spit(game / "logs" / "latest.log", "/home/gamer/x C:\\Users\\bob GAMER Gamer\n");
  for (const auto& c : cases) {
    // Each case sets or unsets both variables itself, on top of the fixture's cleared ones.
    test::ScopedEnv local;
    if (c.username) local.set("USERNAME", c.username); else local.unset("USERNAME");
    if (c.user) local.set("USER", c.user); else local.unset("USER");
    const std::string report = build_support_report(game.path(), 4096, "g1gc");
    EXPECT_TRUE(report.ends_with(std::string("\n") + c.shown))
        << (c.username ? c.username : "(unset)") << " / " << (c.user ? c.user : "(unset)") << "\n" << report;
  }
}

// Redaction also covers mod file names and the crash report's file name, so the name appears
// nowhere in the report.
TEST_F(SupportReport, UserNameInModNamesAndCrashLines) {
  env.set("USERNAME", "gamer");
  spit(game / "mods" / "gamer-pack.jar", "");
  spit(game / "crash-reports" / "crash-gamer.txt", "at /home/gamer/.minecraft\n");
  spit(game / "logs" / "latest.log", "");
  const std::string report = build_support_report(game.path(), 4096, "g1gc");
  EXPECT_NE(report.find("Mods (1): <USER>-pack.jar (0 KB, ON)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n--- Latest Crash (crash-<USER>.txt) ---\nat /home/<USER>/.minecraft\n\n"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("gamer"), std::string::npos);
}

// Markers are case-sensitive. "Bearer " needs its trailing space, and a tab or the line's end does
// not count. "accessToken" and "launchToken" match anywhere in a line.
TEST(RedactReport, SecretLines) {
  struct Case {
    std::string line;
    bool redacted;
  };
  const Case cases[] = {
      {"Authorization: Bearer abc.def", true},
      {"Bearer ", true},
      {"xBearer y", true},
      {"authorization: bearer abc", false},
      {"BEARER abc", false},
      {"Bearer\tabc", false},
      {"Bearer", false},
      {"--accessToken 0123", true},
      {"accessToken", true},
      {"AccessToken=1", false},
      {"-Dquillmarrow.launchToken=abc", true},
      {"launchtoken=abc", false},
      {"launch Token", false},
      {"ordinary line", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Each line sits between two others to show that only the line holding a marker is replaced.
    EXPECT_EQ(redact_report("before\n" + c.line + "\nafter", ""),
              "before\n" + (c.redacted ? std::string("[REDACTED_SECRET_LINE]") : c.line) + "\nafter")
        << c.line;
  }
}

// Secret lines must be found before the user name is replaced. Replacing "ken" first would turn
// "accessToken" into "accessTo<USER>", and that line would escape redaction.
TEST(RedactReport, UserNameThatIsPartOfAMarkerDoesNotHideTheSecret) {
  // "ken" ends "launchToken" and "accessToken"; "Bear" starts "Bearer ".
  for (const char* user : {"ken", "Token", "launch", "Bear", "er ", "a", "e"}) {
    const std::string out = redact_report(
        "-Dquillmarrow.launchToken=hidden-1\n--accessToken hidden-2\nAuthorization: Bearer hidden-3\nplain", user);
    EXPECT_EQ(out.find("hidden"), std::string::npos) << user << "\n" << out;
    EXPECT_TRUE(out.starts_with("[REDACTED_SECRET_LINE]\n[REDACTED_SECRET_LINE]\n[REDACTED_SECRET_LINE]\n")) << user;
  }
}

// Replacement is case-sensitive, and an empty name replaces nothing. CR LF still becomes LF and
// the last newline is still dropped, as "a\r\nb\r\n" turning into "a\nb" shows.
TEST(RedactReport, UserNameReplacement) {
  struct Case {
    std::string text;
    std::string user;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Users\\gamer\\AppData", "gamer", "C:\\Users\\<USER>\\AppData"},
      {"gamergamer", "gamer", "<USER><USER>"},
      {"aaa", "aa", "<USER>a"},  // left to right, not overlapping
      {"Gamer", "gamer", "Gamer"},
      {"gamer", "", "gamer"},
      {"a\r\nb\r\n", "", "a\nb"},
      {"x\n", "x", "<USER>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_report(c.text, c.user), c.expected) << c.text;
}

}  // namespace
}  // namespace qm::mods
