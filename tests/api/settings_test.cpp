#include "api/settings.hpp"

#include "platform/files.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <thread>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using test::IsolatedEnv;
using test::slurp;
using test::spit;

constexpr const char* kDefaultsPretty =
    "{\n"
    "  \"ramMb\": 4096,\n"
    "  \"jvmPreset\": \"g1gc\",\n"
    "  \"customJvmArgs\": \"\",\n"
    "  \"mcDir\": \"@MC@\",\n"
    "  \"quickServer\": \"\",\n"
    "  \"savedServers\": [],\n"
    "  \"closeOnLaunch\": false,\n"
    "  \"safeMode\": false,\n"
    "  \"offlineNick\": \"QuillPlayer\",\n"
    "  \"customJavaPath\": \"\"\n"
    "}";

std::string with_mc(std::string text, const std::string& mc) {
  text.replace(text.find("@MC@"), 4, mc);
  return text;
}

TEST(SettingsFolders, FollowTheEnvironment) {
  IsolatedEnv env;
  EXPECT_EQ(launcher_data_dir(), env.local_app_data() / "QuillMarrowLauncher");
  EXPECT_EQ(default_minecraft_dir(), env.app_data() / ".minecraft");
  env.env().set("LOCALAPPDATA", "/x/");
  EXPECT_EQ(launcher_data_dir().string(), "/x/QuillMarrowLauncher");

  // Without the Windows variables the Linux folders stand in.
  env.env().unset("LOCALAPPDATA");
  env.env().unset("APPDATA");
  EXPECT_EQ(launcher_data_dir(), env.home() / ".local/share/QuillMarrowLauncher");
  EXPECT_EQ(default_minecraft_dir(), env.home() / ".minecraft");
  env.env().set("XDG_DATA_HOME", (env.root() / "xdg").string());
  EXPECT_EQ(launcher_data_dir(), env.root() / "xdg/QuillMarrowLauncher");

  // A value that is not valid Unicode counts as missing; with nothing known the paths are relative.
  env.env().set("LOCALAPPDATA", "/bad\xff");
  env.env().unset("XDG_DATA_HOME");
  env.env().unset("HOME");
  EXPECT_EQ(launcher_data_dir(), fs::path("QuillMarrowLauncher"));
  EXPECT_EQ(default_minecraft_dir(), fs::path(".minecraft"));
}

TEST(SettingsLoad, MissingFileGivesDefaultsAndCreatesNothing) {
  IsolatedEnv env;
  LauncherSettings s = load_settings();
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(s.mc_dir, (env.app_data() / ".minecraft").string());
  EXPECT_FALSE(fs::exists(env.data_dir()));
}

struct FileCase {
  const char* name;
  std::string text;
  bool defaults;      // the whole default record comes back
  bool rewritten;     // the file is rewritten (blank offlineNick repaired)
};

TEST(SettingsLoad, FileTextsToRecords) {
  const std::vector<FileCase> cases = {
      {"empty object", "{}", true, false},
      {"ramMb as fraction", R"({"ramMb":4096.0})", true, false},
      {"ramMb negative", R"({"ramMb":-1})", true, false},
      {"ramMb minus zero", R"({"ramMb":-0})", true, false},
      {"ramMb as text", R"({"ramMb":"4096"})", true, false},
      {"ramMb too large", R"({"ramMb":18446744073709551616})", true, false},
      {"quickServer null", R"({"quickServer":null})", true, false},
      {"key twice", R"({"ramMb":8192,"ramMb":8192})", true, false},
      {"eleven elements", R"([1,"a","","","",[],false,false,"n","",1])", true, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"ramMb\":8192}", true, false},
      {"text after value", R"({"ramMb":8192} x)", true, false},
      {"second value", R"({"ramMb":8192}{})", true, false},
      {"NUL bytes after the value", std::string("{\"ramMb\":8192}\0\0\0", 17), true, false},
      {"not an object", "\"settings\"", true, false},
      {"null", "null", true, false},
      {"invalid UTF-8", "{\"jvmPreset\":\"\xff\"}", true, false},
      {"list with a number", R"({"savedServers":["a",1]})", true, false},
      {"flag as text", R"({"safeMode":"true"})", true, false},
      {"blank nick repaired", "{\"offlineNick\":\"   \"}", false, true},
      {"unknown key kept until next save", R"({"ramMb":8192,"extra":{"x":[1,2]},"extra":1})", false, false},
  };
  for (const auto& c : cases) {
    IsolatedEnv env;
    const fs::path file = env.data_dir() / "settings.json";
    spit(file, c.text);
    LauncherSettings s = load_settings();
    if (c.defaults) {
      EXPECT_EQ(s, default_settings()) << c.name;
    }
    EXPECT_EQ(slurp(file).value() != c.text, c.rewritten) << c.name;
  }
}

TEST(SettingsLoad, BlankNickIsRepairedAndTheWholeRecordWritten) {
  IsolatedEnv env;
  const fs::path file = env.data_dir() / "settings.json";
  spit(file, "{\"offlineNick\":\"   \",\"unknown\":1}");
  LauncherSettings s = load_settings();
  EXPECT_EQ(s.offline_nick, "QuillPlayer");
  EXPECT_EQ(slurp(file).value(), with_mc(kDefaultsPretty, s.mc_dir));
}

TEST(SettingsLoad, ValuesAreTakenAsTheyStand) {
  IsolatedEnv env;
  const fs::path file = env.data_dir() / "settings.json";
  spit(file, R"({"ramMb":0,"RAMMB":5,"mcDir":"  /games/mc  ","savedServers":["a","b:25566"],"safeMode":true})");
  LauncherSettings s = load_settings();
  EXPECT_EQ(s.ram_mb, 0u);
  EXPECT_EQ(s.mc_dir, "  /games/mc  ");
  EXPECT_EQ(s.saved_servers, (std::vector<std::string>{"a", "b:25566"}));
  EXPECT_TRUE(s.safe_mode);
  EXPECT_EQ(s.jvm_preset, "g1gc");

  spit(file, R"([8192,"pvp"])");
  s = load_settings();
  EXPECT_EQ(s.ram_mb, 8192u);
  EXPECT_EQ(s.jvm_preset, "pvp");
  EXPECT_EQ(s.offline_nick, "QuillPlayer");

  spit(file, R"({"ramMb":18446744073709551615})");
  EXPECT_EQ(load_settings().ram_mb, 18446744073709551615u);
}

TEST(SettingsSave, GoldenPrettyAndCompactForms) {
  IsolatedEnv env;
  LauncherSettings s = default_settings();
  ASSERT_TRUE(save_settings(s));
  const std::string text = slurp(env.data_dir() / "settings.json").value();
  EXPECT_EQ(text, with_mc(kDefaultsPretty, s.mc_dir));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);

  s.ram_mb = 1000000;
  s.saved_servers = {"play.example:25565", "Сервер \"№1\"\t"};
  s.custom_jvm_args = "-Dx=\\y";
  EXPECT_EQ(settings_compact(s),
            "{\"ramMb\":1000000,\"jvmPreset\":\"g1gc\",\"customJvmArgs\":\"-Dx=\\\\y\",\"mcDir\":\"" + s.mc_dir +
                "\",\"quickServer\":\"\",\"savedServers\":[\"play.example:25565\",\"Сервер \\\"№1\\\"\\t\"],"
                "\"closeOnLaunch\":false,\"safeMode\":false,\"offlineNick\":\"QuillPlayer\",\"customJavaPath\":\"\"}");
  ASSERT_TRUE(save_settings(s));
  const std::string pretty = slurp(env.data_dir() / "settings.json").value();
  EXPECT_NE(pretty.find("  \"savedServers\": [\n    \"play.example:25565\",\n    \"Сервер \\\"№1\\\"\\t\"\n  ],\n"),
            std::string::npos);
  EXPECT_EQ(load_settings(), s);
}

TEST(SettingsSave, RelativeFolderWhenNoDataFolderIsKnown) {
  IsolatedEnv env;
  env.env().unset("LOCALAPPDATA");
  env.env().unset("HOME");
  const fs::path old = fs::current_path();
  fs::current_path(env.root());
  auto r = save_settings(default_settings());
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::exists(env.root() / "QuillMarrowLauncher" / "settings.json"));
}

// A player who made the file private keeps it private: a save takes the mode of the file it replaces.
TEST(SettingsSave, KeepsTheModeOfTheFileItReplaces) {
  IsolatedEnv env;
  ASSERT_TRUE(save_settings(default_settings()));
  for (mode_t mode : {0600u, 0640u}) {
    ASSERT_EQ(::chmod(settings_file_path().c_str(), mode), 0);
    LauncherSettings s = default_settings();
    s.ram_mb = 1000 + mode;
    ASSERT_TRUE(save_settings(s));
    struct stat st{};
    ASSERT_EQ(::stat(settings_file_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(load_settings(), s);
  }
}

// The game folder is the text of mc_dir as it is, unless the text holds NUL: then it names none.
TEST(SettingsGameDir, ATextHoldingNulNamesNoFolder) {
  LauncherSettings s;
  s.mc_dir = "/home/u/.minecraft";
  EXPECT_EQ(game_dir_of(s), std::filesystem::path("/home/u/.minecraft"));
  s.mc_dir = std::string("/home/u/notes.txt\0", 18);
  EXPECT_EQ(game_dir_of(s), std::nullopt);
}

TEST(SettingsSave, FailureGivesTheFileSystemText) {
  IsolatedEnv env;
  // A file where the data folder should be.
  spit(env.data_dir(), "not a folder");
  auto r = save_settings(default_settings());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// A save and a load that repairs a blank nick, at the same moment: the repair never writes back the
// older values it read before the save, so the file ends with the saved record.
TEST(SettingsSave, AConcurrentRepairNeverUndoesASave) {
  IsolatedEnv env;
  LauncherSettings s = default_settings();
  s.offline_nick = "";
  ASSERT_TRUE(save_settings(s));
  for (std::uint64_t round = 1; round <= 80; ++round) {
    s.ram_mb = 2048 + round;
    std::barrier start(2);
    std::thread saver([&] {
      start.arrive_and_wait();
      ASSERT_TRUE(save_settings(s));
    });
    std::thread loader([&] {
      start.arrive_and_wait();
      (void)load_settings();
    });
    saver.join();
    loader.join();
    auto stored = settings_from_text(*slurp(settings_file_path()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->ram_mb, s.ram_mb) << "round " << round;
  }
}

// Only a regular file is read as the settings: a pipe or a device at its name gives the defaults at
// once instead of waiting for a writer or reading without end.
TEST(SettingsLoad, APipeOrDeviceAtTheNameGivesTheDefaults) {
  IsolatedEnv env;
  fs::create_directories(settings_file_path().parent_path());
  ASSERT_EQ(::mkfifo(settings_file_path().c_str(), 0600), 0);
  EXPECT_EQ(load_settings().ram_mb, default_settings().ram_mb);
  fs::remove(settings_file_path());
  fs::create_symlink("/dev/zero", settings_file_path());
  EXPECT_EQ(load_settings().ram_mb, default_settings().ram_mb);
}

}  // namespace
}  // namespace qm::api
