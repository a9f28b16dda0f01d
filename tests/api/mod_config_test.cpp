// The main mod configuration file: read, shallow patch, reset and the one-deep backup, on real
// files in a temporary game folder.
#include "api/mod_config.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <functional>
#include <thread>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;
using test::spit;
using test::TempDir;

constexpr const char* kParsePrefix = "Ошибка чтения config/quillmarrow.json: ";

TEST(ModConfig, Paths) {
  EXPECT_EQ(mod_config_path("/g"), fs::path("/g/config/quillmarrow.json"));
  EXPECT_EQ(mod_config_backup_path("/g"), fs::path("/g/config/quillmarrow.json.launcher-bak"));
}

struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  std::optional<json> config;          // nothing: an error is expected
  std::string error_prefix;
};

TEST(ModConfig, ReadTable) {
  const std::vector<ReadCase> cases = {
      {"absent", std::nullopt, json::object(), ""},
      {"object", R"({"b":1,"a":{"y":2,"x":[true,null]}})", json{{"a", {{"x", {true, nullptr}}, {"y", 2}}}, {"b", 1}}, ""},
      {"key twice keeps the last", R"({"a":1,"a":2})", json{{"a", 2}}, ""},
      {"array", "[1,2]", json::array({1, 2}), ""},
      {"text", "\"x\"", json("x"), ""},
      {"null", " null\r\n", json(nullptr), ""},
      {"invalid JSON", "{\"a\":", std::nullopt, kParsePrefix},
      {"empty file", "", std::nullopt, kParsePrefix},
      {"two values", "{} {}", std::nullopt, kParsePrefix},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, kParsePrefix},
      {"not UTF-8", "{\"a\":\"\xC3\x28\"}", std::nullopt, kNotUtf8Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    if (c.content) spit(mod_config_path(game.path()), *c.content);
    auto r = read_mod_config_json(game.path());
    if (c.config) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (json{{"config", *c.config}, {"exists", c.content.has_value()}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
      if (c.error_prefix == kParsePrefix) {
        // The reader's own message follows, naming the place of the fault.
        EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
      }
    }
  }
  TempDir game;
  (void)read_mod_config_json(game.path());
  EXPECT_FALSE(fs::exists(game.path() / "config")) << "reading never creates a folder";
}

TEST(ModConfig, ReadOfAFolderInPlaceOfTheFileFails) {
  TempDir game;
  fs::create_directories(mod_config_path(game.path()));
  auto r = read_mod_config_json(game.path());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with(kParsePrefix));
}

struct PatchCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  json patch;
  json after;
};

TEST(ModConfig, PatchTable) {
  const std::vector<PatchCase> cases = {
      {"no file: created with the patch", std::nullopt, json{{"safeMode", true}}, json{{"safeMode", true}}},
      {"shallow merge", R"({"keep":1,"hud":{"x":1,"y":2}})", json{{"hud", {{"x", 5}}}, {"new", "n"}},
       json{{"hud", {{"x", 5}}}, {"keep", 1}, {"new", "n"}}},
      {"null is stored", R"({"a":1})", json{{"a", nullptr}}, json{{"a", nullptr}}},
      {"broken file counts as empty", "{broken", json{{"a", 1}}, json{{"a", 1}}},
      {"empty file counts as empty", "", json{{"a", 1}}, json{{"a", 1}}},
      {"array file: nothing merged", "[3,1]", json{{"a", 1}}, json::array({3, 1})},
      {"patch not an object: nothing merged", R"({"z":1,"a":2})", json::array({1}), json{{"a", 2}, {"z", 1}}},
      {"patch not an object, no file", std::nullopt, json("x"), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    if (c.before) spit(mod_config_path(game.path()), *c.before);
    auto r = patch_mod_config_json(game.path(), c.patch);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.after);
    EXPECT_EQ(slurp(mod_config_path(game.path())), qm::json::pretty(c.after));
    // A backup exactly when there was a file: it holds the old text byte for byte.
    EXPECT_EQ(slurp(mod_config_backup_path(game.path())), c.before);
  }
}

TEST(ModConfig, PatchWritesTheGoldenPrettyForm) {
  TempDir game;
  spit(mod_config_path(game.path()), R"({"z":{"b":[],"a":{}},"a":[1,{"y":"é","x":"a/b\"c"}],"m":1.5})");
  auto r = patch_mod_config_json(game.path(), json{{"k", "\x01"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(mod_config_path(game.path())),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": \"a/b\\\"c\",\n"
            "      \"y\": \"é\"\n"
            "    }\n"
            "  ],\n"
            "  \"k\": \"\\u0001\",\n"
            "  \"m\": 1.5,\n"
            "  \"z\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
}

TEST(ModConfig, PatchOfAFileThatIsNotUtf8ChangesNothing) {
  TempDir game;
  const std::string bytes = "{\"a\":\"\xFF\"}";
  spit(mod_config_path(game.path()), bytes);
  EXPECT_EQ(patch_mod_config_json(game.path(), json{{"a", 1}}), std::unexpected(std::string(kNotUtf8Text)));
  EXPECT_EQ(slurp(mod_config_path(game.path())), bytes);
  EXPECT_FALSE(fs::exists(mod_config_backup_path(game.path())));
}

TEST(ModConfig, PatchWithoutAPossibleBackupLeavesTheFile) {
  TempDir game;
  spit(mod_config_path(game.path()), R"({"a":1})");
  // A non-empty folder where the backup should go: the copy fails.
  spit(mod_config_backup_path(game.path()) / "x", "");
  auto r = patch_mod_config_json(game.path(), json{{"a", 2}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(slurp(mod_config_path(game.path())), R"({"a":1})");
}

TEST(ModConfig, PatchWhenTheConfigFolderCannotBeMade) {
  TempDir game;
  spit(game.path() / "config", "a file");
  auto r = patch_mod_config_json(game.path(), json{{"a", 1}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(ModConfig, ResetTable) {
  {
    TempDir game;
    EXPECT_EQ(reset_mod_config_file(game.path()), std::string("Файл config/quillmarrow.json ещё не создан"));
    EXPECT_FALSE(fs::exists(game.path() / "config"));
  }
  {
    TempDir game;
    spit(mod_config_path(game.path()), "{ \"old\": true }");
    spit(mod_config_backup_path(game.path()), "earlier backup");
    EXPECT_EQ(reset_mod_config_file(game.path()),
              std::string("Конфиг мода сброшен (создана резервная копия quillmarrow.json.launcher-bak)"));
    EXPECT_FALSE(fs::exists(mod_config_path(game.path())));
    EXPECT_EQ(slurp(mod_config_backup_path(game.path())), "{ \"old\": true }");
    EXPECT_EQ(read_mod_config_json(game.path()), (json{{"config", json::object()}, {"exists", false}}));
  }
  {
    // The backup cannot be made: the file stays and the error is given, not the success message.
    TempDir game;
    spit(mod_config_path(game.path()), "{}");
    spit(mod_config_backup_path(game.path()) / "x", "");
    auto r = reset_mod_config_file(game.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(mod_config_path(game.path())));
  }
}

// The game folder is shared (modpacks are unpacked into it): links planted at the file's or the
// backup's name are replaced by the launcher's own files, never written through.
TEST(ModConfig, LinksAtTheFileOrTheBackupAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool link_at_file;  // else at the backup's name
    std::function<bool(const fs::path& game)> change;
  };
  const std::vector<Case> cases = {
      {"patch, link at the backup", false,
       [](auto& g) {
         return patch_mod_config_json(g, json{{"b", 2}}).has_value();
       }},
      {"reset, link at the backup", false, [](auto& g) { return reset_mod_config_file(g).has_value(); }},
      {"backup, link at the backup", false, [](auto& g) { return local_backup_mod_config(g) == true; }},
      {"patch, link at the file", true,
       [](auto& g) {
         return patch_mod_config_json(g, json{{"b", 2}}).has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    const fs::path victim = game.path() / "victim.json";
    spit(victim, R"({"victim":1})");
    if (c.link_at_file) {
      fs::create_directories(mod_config_path(game.path()).parent_path());
      fs::create_symlink(victim, mod_config_path(game.path()));
    } else {
      spit(mod_config_path(game.path()), R"({"a":1})");
      fs::create_symlink(victim, mod_config_backup_path(game.path()));
    }
    ASSERT_TRUE(c.change(game.path()));
    EXPECT_EQ(slurp(victim), R"({"victim":1})");
    for (const fs::path& p : {mod_config_path(game.path()), mod_config_backup_path(game.path())}) {
      EXPECT_FALSE(fs::is_symlink(p)) << p;
    }
  }
}

// Something other than a file at the backup's name is left alone, and the error names it; the
// configuration stays as it was.
TEST(ModConfig, SomethingElseAtTheBackupsNameIsNamedInTheError) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> blockers = {
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a folder with a file", [](const fs::path& p) { spit(p / "x", "kept"); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& [name, block] : blockers) {
    SCOPED_TRACE(name);
    TempDir game;
    spit(mod_config_path(game.path()), R"({"a":1})");
    block(mod_config_backup_path(game.path()));
    const std::string expected = "Не удалось сделать резервную копию конфига: на месте файла " +
                                 mod_config_backup_path(game.path()).string() +
                                 " находится папка или другой объект. Уберите его и повторите";
    const auto error_of = [](const auto& r) { return r ? std::string("<no error>") : r.error(); };
    EXPECT_EQ(error_of(local_backup_mod_config(game.path())), expected);
    EXPECT_EQ(error_of(patch_mod_config_json(game.path(), json{{"a", 2}})), expected);
    EXPECT_EQ(error_of(reset_mod_config_file(game.path())), expected);
    EXPECT_EQ(slurp(mod_config_path(game.path())), R"({"a":1})");
    EXPECT_FALSE(fs::is_regular_file(mod_config_backup_path(game.path())));
  }
}

// Changes that overlap (patches from the page, backups before a main mod update) follow one
// another: every patch reads the result of the one before it, so no key is lost.
TEST(ModConfig, OverlappingChangesLoseNothing) {
  TempDir game;
  constexpr int kPatches = 40;
  {
    std::barrier start(3);
    auto patcher = [&](char prefix) {
      start.arrive_and_wait();
      for (int i = 0; i < kPatches; ++i) {
        ASSERT_TRUE(patch_mod_config_json(game.path(), json{{std::string(1, prefix) + std::to_string(i), i}}));
      }
    };
    std::jthread a(patcher, 'a');
    std::jthread b(patcher, 'b');
    std::jthread backups([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kPatches; ++i) (void)local_backup_mod_config(game.path());
    });
  }
  auto state = read_mod_config_json(game.path());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["config"].size(), 2u * kPatches);
  auto backup = qm::json::parse(slurp(mod_config_backup_path(game.path())).value_or(""));
  ASSERT_TRUE(backup) << "the backup is a whole copy";
}

TEST(ModConfig, BackupIsOneDeep) {
  TempDir game;
  EXPECT_EQ(local_backup_mod_config(game.path()), false);
  EXPECT_FALSE(fs::exists(mod_config_backup_path(game.path())));
  spit(mod_config_path(game.path()), "first");
  EXPECT_EQ(local_backup_mod_config(game.path()), true);
  spit(mod_config_path(game.path()), "second");
  EXPECT_EQ(local_backup_mod_config(game.path()), true);
  EXPECT_EQ(slurp(mod_config_backup_path(game.path())), "second");
  fs::remove(mod_config_path(game.path()));
  EXPECT_EQ(local_backup_mod_config(game.path()), false);
  EXPECT_EQ(slurp(mod_config_backup_path(game.path())), "second") << "an earlier backup stays";
}

}  // namespace
}  // namespace qm::api
