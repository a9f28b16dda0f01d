#include "mods/installed_mods.hpp"
#include "support/private_mounts.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test::TempDir;

void make_file(const fs::path& p, std::size_t size = 0) { spit(p, std::string(size, 'x')); }

std::vector<std::string> names_of(const std::vector<ModEntry>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.file_name);
  return out;
}

// The order in which the folder listing yields these names.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(ListMods, MissingFolderIsEmptyAndNotCreated) {
  TempDir game;
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(fs::exists(game / "mods"));
}

TEST(ListMods, OnlyJarAndDisabledJarFilesAreListed) {
  TempDir game;
  const fs::path mods = game / "mods";
  for (const char* n : {"Mod.JAR", "mod.zip", "mod.jar.DISABLED", "mod.jar.bak", "jar", "x.disabled", "a.jar.disabled.x"}) {
    make_file(mods / n);
  }
  fs::create_directories(mods / "x.jar");
  fs::create_directories(mods / "y.jar.disabled");
  make_file(mods / ".jar");
  make_file(mods / "ok.jar.disabled");
  make_file(game / "target.bin", 4096);
  fs::create_symlink(game / "target.bin", mods / "linked.jar");
  fs::create_symlink(game / "missing.bin", mods / "dangling.jar");

  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (ModEntry{".jar", true, 0, false}));
  // A link is followed: its size is the target's.
  EXPECT_EQ((*list)[1], (ModEntry{"linked.jar", true, 4, false}));
  EXPECT_EQ((*list)[2], (ModEntry{"ok.jar.disabled", false, 0, false}));
}

TEST(ListMods, SizeIsWholeKibibytesRoundedDown) {
  struct Case {
    std::size_t bytes;
    std::uint64_t kb;
  };
  const Case cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {1048576, 1024}};
  for (const auto& c : cases) {
    TempDir game;
    make_file(game / "mods" / "m.jar", c.bytes);
    auto list = list_mods(game.path());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].size_kb, c.kb) << c.bytes << " bytes";
  }
}

TEST(ListMods, MainModJarsAreProtectedInEitherState) {
  TempDir game;
  make_file(game / "mods" / "QuillMarrow-Client.jar.disabled");
  make_file(game / "mods" / "quillmarrow-1.1.4.jar");
  make_file(game / "mods" / "quillmarrow.jar");       // no dash: not the prefix
  make_file(game / "mods" / "my-quillmarrow-x.jar");  // prefix not at the start
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0], (ModEntry{"my-quillmarrow-x.jar", true, 0, false}));
  EXPECT_EQ((*list)[1], (ModEntry{"quillmarrow-1.1.4.jar", true, 0, true}));
  EXPECT_EQ((*list)[2], (ModEntry{"QuillMarrow-Client.jar.disabled", false, 0, true}));
  EXPECT_EQ((*list)[3], (ModEntry{"quillmarrow.jar", true, 0, false}));
}

TEST(ListMods, SortedByLowerCasedNameAsBytes) {
  TempDir game;
  for (const char* n : {"b.jar", "A.jar", "a.jar.disabled", "\xC3\x84rger.jar", "z.jar", "_.jar", "\xC3\xA4pfel.jar"}) {
    make_file(game / "mods" / n);
  }
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value());
  // "a.jar" is a prefix of "a.jar.disabled"; "_" (0x5F) sorts before "a"; "Ä" lower-cases to "ä"
  // (0xC3 0xA4), which sorts after every ASCII letter.
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"_.jar", "A.jar", "a.jar.disabled", "b.jar", "z.jar",
                                                       "\xC3\xA4pfel.jar", "\xC3\x84rger.jar"}));
}

TEST(ListMods, EqualKeysKeepTheListingOrder) {
  TempDir game;
  for (const char* n : {"Same.jar", "same.jar", "SAME.jar", "sAmE.jar"}) make_file(game / "mods" / n);
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(names_of(*list), listing_order(game / "mods"));
}

TEST(ListMods, NameThatIsNotUtf8BecomesLossyText) {
  TempDir game;
  make_file(game / "mods" / "bad\xFF.jar", 2048);
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (ModEntry{"bad\xEF\xBF\xBD.jar", true, 2, false}));
  EXPECT_EQ(json::compact(to_json(*list)), "[{\"fileName\":\"bad\xEF\xBF\xBD.jar\",\"enabled\":true,\"sizeKb\":2,\"protected\":false}]");
}

TEST(ListMods, UnreadableFolderGivesTheSystemText) {
  TempDir game;
  fs::create_directories(game / "mods");
  ::chmod(game.path().c_str(), 0755);
  ::chmod((game / "mods").c_str(), 0);
  const auto unreadable = [&] {
    // the folder is reached, only not read
    struct stat st{};
    if (::stat((game / "mods").c_str(), &st) != 0) return false;
    auto list = list_mods(game.path());
    return !list.has_value() && list.error() == "Permission denied";
  };
  // root reads any folder: the player is an unprivileged user
  const bool refused = ::geteuid() == 0 ? test::as_unprivileged_user(unreadable) : unreadable();
  ::chmod((game / "mods").c_str(), 0755);
  EXPECT_TRUE(refused);
}

TEST(ListMods, FolderThatCannotBeListedGivesTheSystemText) {
  TempDir game;
  spit(game / "mods", "a file, not a folder");
  auto list = list_mods(game.path());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "Not a directory");
}

TEST(ModEntryJson, KeysInDeclaredOrder) {
  EXPECT_EQ(json::compact(to_json(ModEntry{"a.jar", false, 12, true})),
            "{\"fileName\":\"a.jar\",\"enabled\":false,\"sizeKb\":12,\"protected\":true}");
  EXPECT_EQ(json::compact(to_json(std::vector<ModEntry>{})), "[]");
}

TEST(ToggleMod, RoundTripKeepsTheContent) {
  TempDir game;
  spit(game / "mods" / "Foo.jar", "jar bytes");
  auto off = toggle_mod(game.path(), "Foo.jar");
  ASSERT_TRUE(off.has_value()) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_FALSE(fs::exists(game / "mods" / "Foo.jar"));
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar.disabled"), "jar bytes");

  auto on = toggle_mod(game.path(), "Foo.jar.disabled");
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_FALSE(fs::exists(game / "mods" / "Foo.jar.disabled"));
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar"), "jar bytes");
}

TEST(ToggleMod, Refusals) {
  struct Case {
    const char* name;
    bool create;  // whether a file of that name is put in the mods folder first
    const char* error;
  };
  const Case cases[] = {
      {"QuillMarrow-Client.jar.disabled", false, "Нельзя отключить основной мод QuillMarrow"},
      {"quillmarrow-1.1.4.jar", true, "Нельзя отключить основной мод QuillMarrow"},
      {"x.zip", true, "Неизвестный формат файла"},
      {"x.zip", false, "Файл мода не найден"},
      {"Mod.JAR", true, "Неизвестный формат файла"},
      {"mod.jar.DISABLED", true, "Неизвестный формат файла"},
      {"gone.jar", false, "Файл мода не найден"},
      {"", false, "Неизвестный формат файла"},  // the mods folder itself: present, but no jar
      {"../outside.jar", false, "Некорректное имя файла"},
      {"sub/inner.jar", false, "Некорректное имя файла"},
      {"sub\\inner.jar", false, "Некорректное имя файла"},
      {"a..b.jar", true, "Некорректное имя файла"},
  };
  for (const auto& c : cases) {
    TempDir game;
    fs::create_directories(game / "mods");
    if (c.create) spit(game / "mods" / c.name, "keep");
    spit(game / "outside.jar", "outside");
    spit(game / "mods" / "sub" / "inner.jar", "inner");
    auto r = toggle_mod(game.path(), c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Nothing was renamed.
    if (c.create) {
      EXPECT_EQ(slurp(game / "mods" / c.name), "keep") << c.name;
    }
    EXPECT_EQ(slurp(game / "outside.jar"), "outside");
    EXPECT_EQ(slurp(game / "mods" / "sub" / "inner.jar"), "inner");
    EXPECT_FALSE(fs::exists(game / "outside.jar.disabled"));
    EXPECT_FALSE(fs::exists(game / "mods" / "sub" / "inner.jar.disabled"));
  }
}

TEST(ToggleMod, NameWithNulIsRefused) {
  TempDir game;
  spit(game / "mods" / "a.jar", "a");
  auto r = toggle_mod(game.path(), std::string_view("a.jar\0x.jar", 11));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Некорректное имя файла");
  EXPECT_EQ(slurp(game / "mods" / "a.jar"), "a");
}

TEST(ToggleMod, NeverRenamesOverAnExistingFile) {
  for (const auto& [from, to] : {std::pair{"x.jar", "x.jar.disabled"}, std::pair{"x.jar.disabled", "x.jar"}}) {
    TempDir game;
    spit(game / "mods" / from, "from");
    spit(game / "mods" / to, "to");
    auto r = toggle_mod(game.path(), from);
    ASSERT_FALSE(r.has_value()) << from;
    EXPECT_EQ(r.error(), std::string("Нельзя переименовать: файл ") + to + " уже существует");
    EXPECT_EQ(slurp(game / "mods" / from), "from");
    EXPECT_EQ(slurp(game / "mods" / to), "to");
  }
}

TEST(ToggleMod, DanglingLinkOfTheNewNameIsNotReplaced) {
  TempDir game;
  spit(game / "mods" / "x.jar", "x");
  fs::create_symlink(game / "nowhere", game / "mods" / "x.jar.disabled");
  auto r = toggle_mod(game.path(), "x.jar");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(slurp(game / "mods" / "x.jar"), "x");
  EXPECT_TRUE(fs::is_symlink(game / "mods" / "x.jar.disabled"));
}

TEST(ToggleMod, ListedAfterToggle) {
  TempDir game;
  make_file(game / "mods" / "a.jar", 3000);
  ASSERT_TRUE(toggle_mod(game.path(), "a.jar").has_value());
  auto list = list_mods(game.path());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (ModEntry{"a.jar.disabled", false, 2, false}));
}

}  // namespace
}  // namespace qm::mods
