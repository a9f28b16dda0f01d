#include "lib/dispatcher.hpp"

#include "lib/system_info.hpp"
#include "support/fake_http.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool ok = false;
  std::string text;
  std::thread::id thread;
};

// Records the one answer of a call, and how many answers came.
struct Record {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Outcome> answers;

  Outcome wait() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !answers.empty(); }));
    return answers.empty() ? Outcome{} : answers.front();
  }
};

class RecordingResponder final : public Responder {
 public:
  explicit RecordingResponder(std::shared_ptr<Record> r) : record_(std::move(r)) {}
  void resolve(std::string json_text) override { add(true, std::move(json_text)); }
  void reject(std::string error_text) override { add(false, std::move(error_text)); }

 private:
  void add(bool ok, std::string text) {
    std::lock_guard lock(record_->mutex);
    record_->answers.push_back({ok, std::move(text), std::this_thread::get_id()});
    record_->cv.notify_all();
  }
  std::shared_ptr<Record> record_;
};


struct Call {
  bool handled;
  std::shared_ptr<Record> record;
};

Call dispatch(const std::string& name, json::Json args = json::Json::object(), bool bytes = false) {
  CommandDispatcher dispatcher(test::closed_endpoints());
  auto record = std::make_shared<Record>();
  PageCall call;
  call.name = name;
  call.args = std::move(args);
  call.bytes_payload = bytes;
  call.reply = std::make_unique<RecordingResponder>(record);
  bool handled = dispatcher(call);
  if (!handled) {
    EXPECT_NE(call.reply, nullptr) << "an unmatched call stays with the shell";
  }
  return {handled, record};
}

TEST(CommandTable, TwentyNineNamesSeventeenRunOnTheCallingThread) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : kCommands) {
    names.insert(c.name);
    sync += c.kind == CommandKind::sync ? 1 : 0;
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(sync, 17);
  for (std::string_view async_name : {"restore_session", "auth_submit", "auth_browser_login", "fetch_manifest",
                                      "play_minecraft", "play_minecraft_offline", "verify_game_files",
                                      "search_modrinth_mods", "install_modrinth_mod", "ping_mc_server",
                                      "backup_config", "restore_config"}) {
    ASSERT_NE(find_command(async_name), nullptr) << async_name;
    EXPECT_EQ(find_command(async_name)->kind, CommandKind::async) << async_name;
  }
}

TEST(CommandTable, LookupIsByExactNameOfAnyLength) {
  constexpr auto run = [](CommandContext&) { return reply_null(); };
  const Command table[] = {{"a", CommandKind::sync, run},
                           {"ping", CommandKind::sync, run},
                           {"a_command_name_longer_than_twenty_three_bytes", CommandKind::async, run}};
  for (const auto& c : table) EXPECT_EQ(find_command(table, c.name), &c) << c.name;
  for (std::string_view other : {"", "pin", "ping ", "A", "a_command_name_longer_than_twenty_three_byte"}) {
    EXPECT_EQ(find_command(table, other), nullptr) << other;
  }
}

TEST(CommandTable, OnlyExactNamesMatch) {
  for (std::string name : std::initializer_list<std::string>{"Get_mods", "get_mods ", " get_mods", "getmods", "GET_MODS", "get_mod", "",
                           "plugin:event|listen", std::string("get_mods\0", 9), "get_modsx"}) {
    Call c = dispatch(name);
    EXPECT_FALSE(c.handled) << name;
    EXPECT_TRUE(c.record->answers.empty()) << name;
  }
  EXPECT_EQ(command_not_found_text("Get_mods"), "Command Get_mods not found");
}

TEST(ArgumentDecoding, RejectionTexts) {
  test::IsolatedEnv env;
  struct Case {
    std::string name;
    json::Json args;
    std::string error;
  } cases[] = {
      {"set_mod_enabled", json::Json::object(),
       "invalid args `fileName` for command `set_mod_enabled`: command set_mod_enabled missing required key fileName"},
      {"set_mod_enabled", {{"fileName", 5}},
       "invalid args `fileName` for command `set_mod_enabled`: invalid type: integer `5`, expected a string"},
      {"set_mod_enabled", {{"FileName", "a.jar"}},
       "invalid args `fileName` for command `set_mod_enabled`: command set_mod_enabled missing required key fileName"},
      {"set_settings", {{"settings", 5}},
       "invalid args `settings` for command `set_settings`: invalid type: integer `5`, expected struct LauncherSettings"},
      {"set_settings", {{"settings", {{"ramMb", -1}}}},
       "invalid args `settings` for command `set_settings`: invalid value: integer `-1`, expected u64"},
      {"auth_submit", {{"mode", "login"}, {"username", "u"}, {"password", "p"}},
       "invalid args `mcNick` for command `auth_submit`: command auth_submit missing required key mcNick"},
      {"auth_submit", {{"mode", nullptr}, {"username", "u"}, {"password", "p"}, {"mcNick", ""}},
       "invalid args `mode` for command `auth_submit`: invalid type: null, expected a string"},
      {"play_minecraft_offline", {{"nick", 5}},
       "invalid args `nick` for command `play_minecraft_offline`: invalid type: integer `5`, expected a string"},
      {"search_modrinth_mods", {{"query", "x"}, {"offset", -1}},
       "invalid args `offset` for command `search_modrinth_mods`: invalid value: integer `-1`, expected u32"},
      {"search_modrinth_mods", {{"query", "x"}, {"offset", 1.5}},
       "invalid args `offset` for command `search_modrinth_mods`: invalid type: floating point `1.5`, expected u32"},
      {"search_modrinth_mods", {{"query", "x"}, {"offset", 4294967296}},
       "invalid args `offset` for command `search_modrinth_mods`: invalid value: integer `4294967296`, expected u32"},
      {"write_mod_config_patch", json::Json::object(),
       "invalid args `patch` for command `write_mod_config_patch`: command write_mod_config_patch missing required key "
       "patch"},
  };
  for (const auto& c : cases) {
    Call call = dispatch(c.name, c.args);
    ASSERT_TRUE(call.handled) << c.name;
    Outcome o = call.record->wait();
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.text, c.error) << c.name;
  }
}

TEST(ArgumentDecoding, BytesPayloadIsRejectedForEachKeyedArgument) {
  test::IsolatedEnv env;
  Outcome o = dispatch("open_screenshot", json::Json::object(), true).record->wait();
  EXPECT_EQ(o.text,
            "invalid args `fileName` for command `open_screenshot`: command open_screenshot expected a value for key "
            "fileName but the IPC call used a bytes payload");
  // A command without arguments never looks at the payload.
  EXPECT_TRUE(dispatch("get_settings", json::Json::object(), true).record->wait().ok);
}

TEST(ArgumentDecoding, SettingsAreNotReadAfterARejection) {
  test::IsolatedEnv env;
  // Reading this file would repair the blank nick and rewrite it.
  const fs::path file = env.data_dir() / "settings.json";
  test::spit(file, R"({"offlineNick":" "})");
  for (const char* name : {"set_mod_enabled", "open_screenshot", "remove_screenshot"}) {
    Outcome o = dispatch(name).record->wait();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(test::slurp(file).value(), R"({"offlineNick":" "})") << name;
  }
}

TEST(ArgumentDecoding, OptionalArgumentsMayBeMissingOrNull) {
  test::IsolatedEnv env;
  for (json::Json args : {json::Json::object(), json::Json{{"nick", nullptr}}}) {
    Outcome o = dispatch("play_minecraft_offline", args).record->wait();
    EXPECT_FALSE(o.text.starts_with("invalid args")) << o.text;
  }
  for (json::Json args : {json::Json{{"query", "sodium"}}, json::Json{{"query", "sodium"}, {"offset", nullptr}}}) {
    Outcome o = dispatch("search_modrinth_mods", args).record->wait();
    EXPECT_FALSE(o.text.starts_with("invalid args")) << o.text;
  }
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturningAsynchronousOnesFromTheirTask) {
  test::IsolatedEnv env;
  Call sync = dispatch("get_settings");
  ASSERT_EQ(sync.record->answers.size(), 1u) << "answered before the dispatcher returned";
  EXPECT_EQ(sync.record->answers[0].thread, std::this_thread::get_id());

  // The bad offset is found by the task, after the dispatcher has returned.
  Call async = dispatch("search_modrinth_mods", {{"query", "x"}, {"offset", "1"}});
  ASSERT_TRUE(async.handled);
  Outcome o = async.record->wait();
  EXPECT_NE(o.thread, std::this_thread::get_id());
  EXPECT_TRUE(o.text.starts_with("invalid args `offset`"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(async.record->answers.size(), 1u) << "answered exactly once";
}

TEST(Dispatch, SettingsRoundTripThroughTheCommands) {
  test::IsolatedEnv env;
  Outcome saved = dispatch("set_settings", {{"settings", {{"ramMb", 6144u}, {"savedServers", {"a", "b"}}}}}).record->wait();
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  Outcome got = dispatch("get_settings").record->wait();
  ASSERT_TRUE(got.ok);
  const std::string mc = (env.app_data() / ".minecraft").string();
  EXPECT_EQ(got.text, "{\"ramMb\":6144,\"jvmPreset\":\"g1gc\",\"customJvmArgs\":\"\",\"mcDir\":\"" + mc +
                          "\",\"quickServer\":\"\",\"savedServers\":[\"a\",\"b\"],\"closeOnLaunch\":false,"
                          "\"safeMode\":false,\"offlineNick\":\"QuillPlayer\",\"customJavaPath\":\"\"}");
  // The file holds every key, the missing ones with their defaults.
  auto file = test::slurp(env.data_dir() / "settings.json").value();
  EXPECT_NE(file.find("\"customJavaPath\": \"\""), std::string::npos);
}

TEST(SystemInfo, ReplyKeepsTheDefaultGameFolderAndTheVersion) {
  test::IsolatedEnv env;
  test::spit(env.data_dir() / "settings.json", R"({"mcDir":"/elsewhere"})");
  Outcome o = dispatch("get_system_info").record->wait();
  ASSERT_TRUE(o.ok);
  auto v = json::parse(o.text).value();
  EXPECT_EQ(o.text.find("{\"totalRamMb\":"), 0u);
  EXPECT_LT(o.text.find("\"defaultMcDir\""), o.text.find("\"launcherVersion\""));
  EXPECT_GE(v["totalRamMb"].get<std::uint64_t>(), 4096u);
  EXPECT_EQ(v["defaultMcDir"], (env.app_data() / ".minecraft").string());
  EXPECT_EQ(v["launcherVersion"], "1.1.0");
}

}  // namespace
}  // namespace qm
