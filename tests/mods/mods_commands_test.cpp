// The mods folder, log, crash, report and screenshot commands through the real dispatcher.
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;
using test::spit;

class ModsCommands : public ::testing::Test {
 protected:
  test::IsolatedEnv env;
  fs::path game = env.game_dir();

  // Points mcDir at `dir` through settings.json.
  void use_game_dir(const fs::path& dir) {
    spit(env.data_dir() / "settings.json", json{{"mcDir", dir.string()}}.dump());
    game = dir;
  }
};

TEST_F(ModsCommands, GetModsListsTheConfiguredGameFolder) {
  test::TempDir other;
  use_game_dir(other.path() / "game");
  spit(game / "mods" / "b.jar", std::string(2048, 'b'));
  spit(game / "mods" / "quillmarrow-1.0.jar.disabled", "");
  spit(env.game_dir() / "mods" / "default.jar", "");  // the default folder is not the configured one

  test::Harness h;
  auto r = h.invoke("get_mods");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_text,
            R"([{"fileName":"b.jar","enabled":true,"sizeKb":2,"protected":false},)"
            R"({"fileName":"quillmarrow-1.0.jar.disabled","enabled":false,"sizeKb":0,"protected":true}])");
}

TEST_F(ModsCommands, GetModsWithoutModsFolderIsEmpty) {
  test::Harness h;
  auto r = h.invoke("get_mods");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::array());
  EXPECT_FALSE(fs::exists(game / "mods"));
}

TEST_F(ModsCommands, SetModEnabledToggles) {
  spit(game / "mods" / "Foo.jar", "foo");
  test::Harness h;
  auto off = h.invoke("set_mod_enabled", {{"fileName", "Foo.jar"}});
  ASSERT_TRUE(off.ok) << off.error;
  EXPECT_EQ(off.value, false);
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar.disabled"), "foo");
  auto on = h.invoke("set_mod_enabled", {{"fileName", "Foo.jar.disabled"}});
  ASSERT_TRUE(on.ok) << on.error;
  EXPECT_EQ(on.value, true);
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar"), "foo");
}

TEST_F(ModsCommands, SetModEnabledErrorsAreTheFunctionTexts) {
  test::Harness h;
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `fileName` for command `set_mod_enabled`: command set_mod_enabled missing required key fileName"},
      {{{"fileName", 5}}, "invalid args `fileName` for command `set_mod_enabled`: invalid type: integer `5`, expected a string"},
      {{{"fileName", "quillmarrow-x.jar"}}, "Нельзя отключить основной мод QuillMarrow"},
      {{{"fileName", "../x.jar"}}, "Некорректное имя файла"},
      {{{"fileName", "none.jar"}}, "Файл мода не найден"},
  };
  for (const auto& c : cases) {
    auto r = h.invoke("set_mod_enabled", c.args);
    ASSERT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.error, c.error) << c.args.dump();
  }
  // A rejected call reads no settings: nothing was written to the data folder.
  EXPECT_FALSE(fs::exists(env.data_dir() / "settings.json"));
}

}  // namespace
}  // namespace qm
