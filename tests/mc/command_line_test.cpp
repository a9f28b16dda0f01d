// The game command line built from settings, the two descriptions, paths, player name, launch token
// and OS profile: one literal full line, then a table of variations.
#include "mc/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace qm::mc {
namespace {

using json::Json;

// Passed through unchanged as the --uuid value: 32 hex digits with no dashes.
const std::string kUuid = "0123456789abcdef0123456789abcdef";
// The JVM flags that the default settings' preset produces, in this order, between the heap flags
// and the library path.
const std::vector<std::string> kG1gc = {"-XX:+UseG1GC",
                                        "-XX:+ParallelRefProcEnabled",
                                        "-XX:MaxGCPauseMillis=50",
                                        "-XX:+UnlockExperimentalVMOptions",
                                        "-XX:G1NewSizePercent=20",
                                        "-XX:G1ReservePercent=20"};
// The flags for the "pvp" preset. As the variations show, they replace the default list rather
// than being added to it.
const std::vector<std::string> kPvp = {"-XX:+UseG1GC", "-XX:+AlwaysPreTouch", "-XX:MaxGCPauseMillis=25",
                                       "-XX:+DisableExplicitGC"};

// Each library tests one rule, and on Linux only com/a/1/a-1.jar survives. "shared" has an
// unreadable name and the same path as the loader's jar, so it is dropped. OS rules drop the mac,
// windows and "not on linux" entries. A classifier-only entry, a non-text path, a path climbing
// out with "..", a non-object and the repeated a-1 path add nothing. Per both OS expectations, the
// empty "rules" array leaves b-2 out as well.
Json version_description() {
  return json::parse(R"({
    "assetIndex": {"id": "29"},
    "mainClass": "net.minecraft.client.main.Main",
    "libraries": [
      {"name": "com.a:a:1", "downloads": {"artifact": {"path": "com/a/1/a-1.jar"}}},
      {"name": "shared", "downloads": {"artifact": {"path": "net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar"}}},
      {"name": "mac only", "downloads": {"artifact": {"path": "com/mac/1/mac-1.jar"}},
       "rules": [{"action": "allow", "os": {"name": "osx"}}]},
      {"name": "windows only", "downloads": {"artifact": {"path": "com/win/1/win-1.jar"}},
       "rules": [{"action": "allow", "os": {"name": "windows"}}]},
      {"name": "not on linux", "downloads": {"artifact": {"path": "com/nolinux/1/nolinux-1.jar"}},
       "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "linux"}}]},
      {"name": "natives only", "downloads": {"classifiers": {"natives-linux": {"path": "n/n-linux.jar"}}}},
      {"name": "path not text", "downloads": {"artifact": {"path": 5}}},
      {"name": "leaves the folder", "downloads": {"artifact": {"path": "../../evil.jar"}}},
      "not an object",
      {"name": "again", "downloads": {"artifact": {"path": "com/a/1/a-1.jar"}}},
      {"name": "no rules allowed", "downloads": {"artifact": {"path": "com/b/2/b-2.jar"}}, "rules": []}
    ]})")
      .value();
}

// Only the first two entries reach the classpath, in this order. The loader jar's path comes from
// its coordinate regardless of "url". The asm entry appears as asm-9.9.jar despite its "sources"
// classifier. The two-part name, the numeric name and the nameless entry add nothing.
Json loader_profile() {
  return json::parse(R"({
    "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
    "libraries": [
      {"name": "net.fabricmc:fabric-loader:0.18.4", "url": "https://elsewhere.example/"},
      {"name": "org.ow2.asm:asm:9.9:sources"},
      {"name": "too:short"},
      {"name": 5},
      {"url": "https://nameless.example/"}
    ]})")
      .value();
}

// Every case starts from this input and changes only what it tests. The --version value is built
// from the loader and game versions given here.
GameCommandInput base_input() {
  GameCommandInput in;
  in.settings = api::LauncherSettings{};
  in.files = VersionFiles{.version = version_description(), .loader_profile = loader_profile()};
  in.game_dir = "/games/mc";
  in.paths = version_paths(in.game_dir, "1.21.11").value();
  in.game_version = "1.21.11";
  in.loader_version = "0.18.4";
  in.player_name = "Steve";
  in.launch_token = "tok";
  in.client_uuid = kUuid;
  in.os = &linux_profile();
  return in;
}

// Below the game folder, where the JVM starts: written relative to it.
const std::string kLinuxClasspath =
    "libraries/net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar:"
    "libraries/org/ow2/asm/asm/9.9/asm-9.9.jar:"
    "libraries/com/a/1/a-1.jar:"
    "versions/1.21.11/1.21.11.jar";

// With default settings the heap is 4096 MB at most and half of that at least. The library path
// and classpath are relative to the game folder, and the token is one system property. The fixed
// --accessToken "0" and --userType "legacy" close the line, and no quick play argument follows.
TEST(CommandLine, FullLineOfTheDefaults) {
  const std::vector<std::string> expected = {
      "-Xmx4096M", "-Xms2048M",
      "-XX:+UseG1GC", "-XX:+ParallelRefProcEnabled", "-XX:MaxGCPauseMillis=50", "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20", "-XX:G1ReservePercent=20",
      "-Djava.library.path=versions/1.21.11/natives",
      "-Dquillmarrow.launchToken=tok",
      "-cp", kLinuxClasspath,
      "net.fabricmc.loader.impl.launch.knot.KnotClient",
      "--username", "Steve",
      "--version", "fabric-loader-0.18.4-1.21.11",
      "--gameDir", "/games/mc",
      "--assetsDir", "/games/mc/assets",
      "--assetIndex", "29",
      "--uuid", kUuid,
      "--accessToken", "0",
      "--userType", "legacy"};
  EXPECT_EQ(build_game_command_line(base_input()), expected);
}

// The line in pieces, so that each case states only what it changes.
struct Line {
  // Every field defaults to its piece of the full line above, so a case overwrites only what it
  // changes.
  std::vector<std::string> heap{"-Xmx4096M", "-Xms2048M"};
  std::vector<std::string> preset = kG1gc;
  std::vector<std::string> custom{};
  std::vector<std::string> token{"-Dquillmarrow.launchToken=tok"};
  std::vector<std::string> safe{};
  std::string classpath = kLinuxClasspath;
  std::string main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  std::string name = "Steve";
  std::string version = "fabric-loader-0.18.4-1.21.11";
  std::string asset_index = "29";
  std::vector<std::string> quick{};
};

// Joins the pieces in the command line's order: heap, preset, custom JVM arguments, library path,
// token, safe mode, then -cp and its value, the main class, the game arguments and finally quick
// play. Any other order in build_game_command_line fails every case, so the order itself is under
// test.
std::vector<std::string> assemble(const Line& l) {
  std::vector<std::string> out = l.heap;
  // Pointers let one loop append both vectors without copying them first.
  for (const auto* part : {&l.preset, &l.custom}) out.insert(out.end(), part->begin(), part->end());
  out.push_back("-Djava.library.path=versions/1.21.11/natives");
  for (const auto* part : {&l.token, &l.safe}) out.insert(out.end(), part->begin(), part->end());
  out.insert(out.end(), {"-cp", l.classpath, l.main_class, "--username", l.name, "--version", l.version, "--gameDir",
                         "/games/mc", "--assetsDir", "/games/mc/assets", "--assetIndex", l.asset_index, "--uuid", kUuid,
                         "--accessToken", "0", "--userType", "legacy"});
  out.insert(out.end(), l.quick.begin(), l.quick.end());
  return out;
}

// ramMb is clamped to 1024..32768, and the minimum heap is half the maximum, rounded down. So 0
// and 1023 give 1024/512, and 1025 gives 1025/512 because 1025/2 is 512. 100000 and UINT64_MAX
// both give 32768/16384, so the largest value does not wrap.
TEST(CommandLine, Variations) {
  struct Case {
    // Names the case in the failure output.
    std::string what;
    // Edits to the input. Preset names must match exactly: "G1GC" or " g1gc" add no preset flags,
    // just like "standard". Custom arguments split at any run of white space, including Unicode
    // spaces such as U+3000, U+00A0 and U+2028. Quotes are kept as plain characters, so -Dmsg="a
    // b" becomes two arguments.
    std::function<void(GameCommandInput&)> input;
    // The expected pieces for that edit. The token is used verbatim unless it is empty or only
    // spaces. The player name is trimmed, U+00A0 and tab included, and falls back to a fixed name
    // when blank. Quick play is trimmed and goes last.
    std::function<void(Line&)> line;
  } cases[] = {
      {"defaults", [](auto&) {}, [](auto&) {}},
      {"ramMb 0 is raised", [](auto& in) { in.settings.ram_mb = 0; }, [](auto& l) { l.heap = {"-Xmx1024M", "-Xms512M"}; }},
      {"ramMb 1023 is raised", [](auto& in) { in.settings.ram_mb = 1023; },
       [](auto& l) { l.heap = {"-Xmx1024M", "-Xms512M"}; }},
      {"ramMb 1025 halves down", [](auto& in) { in.settings.ram_mb = 1025; },
       [](auto& l) { l.heap = {"-Xmx1025M", "-Xms512M"}; }},
      {"ramMb 100000 is lowered", [](auto& in) { in.settings.ram_mb = 100000; },
       [](auto& l) { l.heap = {"-Xmx32768M", "-Xms16384M"}; }},
      {"ramMb at the top of u64", [](auto& in) { in.settings.ram_mb = UINT64_MAX; },
       [](auto& l) { l.heap = {"-Xmx32768M", "-Xms16384M"}; }},
      {"pvp preset", [](auto& in) { in.settings.jvm_preset = "pvp"; }, [](auto& l) { l.preset = kPvp; }},
      {"standard preset", [](auto& in) { in.settings.jvm_preset = "standard"; }, [](auto& l) { l.preset = {}; }},
      {"preset in capitals", [](auto& in) { in.settings.jvm_preset = "G1GC"; }, [](auto& l) { l.preset = {}; }},
      {"preset with a leading space", [](auto& in) { in.settings.jvm_preset = " g1gc"; }, [](auto& l) { l.preset = {}; }},
      {"custom arguments split at runs of white space",
       [](auto& in) { in.settings.custom_jvm_args = "\t-Xss2m  -Dfoo=bar\n"; },
       [](auto& l) { l.custom = {"-Xss2m", "-Dfoo=bar"}; }},
      {"quotes mean nothing", [](auto& in) { in.settings.custom_jvm_args = R"(-Dmsg="a b")"; },
       [](auto& l) { l.custom = {"-Dmsg=\"a", "b\""}; }},
      {"Unicode white space separates",
       [](auto& in) { in.settings.custom_jvm_args = "-Da=1\u3000-Db=2\u00a0-Dc=\u00e9"; },
       [](auto& l) { l.custom = {"-Da=1", "-Db=2", "-Dc=\u00e9"}; }},
      {"blank custom arguments add nothing", [](auto& in) { in.settings.custom_jvm_args = " \u2028 "; },
       [](auto&) {}},
      {"token of spaces only", [](auto& in) { in.launch_token = "   "; }, [](auto& l) { l.token = {}; }},
      {"empty token (offline)", [](auto& in) { in.launch_token = ""; }, [](auto& l) { l.token = {}; }},
      {"token passed exactly, trailing space kept", [](auto& in) { in.launch_token = " t k "; },
       [](auto& l) { l.token = {"-Dquillmarrow.launchToken= t k "}; }},
      {"safe mode", [](auto& in) { in.settings.safe_mode = true; },
       [](auto& l) { l.safe = {"-Dquillmarrow.safeMode=true"}; }},
      {"safe mode without token",
       [](auto& in) {
         // The safe-mode property does not depend on the token: with the token cleared it still
         // appears, in its own place after where the token would be.
         in.settings.safe_mode = true;
         in.launch_token.clear();
       },
       [](auto& l) {
         l.safe = {"-Dquillmarrow.safeMode=true"};
         l.token = {};
       }},
      {"player name trimmed", [](auto& in) { in.player_name = " \u00a0Alex\t"; }, [](auto& l) { l.name = "Alex"; }},
      {"blank player name", [](auto& in) { in.player_name = " \u3000"; }, [](auto& l) { l.name = "QuillPlayer"; }},
      {"empty player name", [](auto& in) { in.player_name = ""; }, [](auto& l) { l.name = "QuillPlayer"; }},
      {"quick play trimmed, last", [](auto& in) { in.settings.quick_server = "  mc.example.org:25565 "; },
       [](auto& l) { l.quick = {"--quickPlayMultiplayer", "mc.example.org:25565"}; }},
      {"blank quick play adds nothing", [](auto& in) { in.settings.quick_server = " \t"; }, [](auto&) {}},
      {"no mainClass in the loader profile",
       [](auto& in) { in.files.loader_profile.erase("mainClass"); },
       [](auto&) {}},
      {"mainClass of another type", [](auto& in) { in.files.loader_profile["mainClass"] = 1; }, [](auto&) {}},
      {"own mainClass", [](auto& in) { in.files.loader_profile["mainClass"] = "x.Main"; },
       [](auto& l) { l.main_class = "x.Main"; }},
      {"no assetIndex: the game version", [](auto& in) { in.files.version.erase("assetIndex"); },
       [](auto& l) { l.asset_index = "1.21.11"; }},
      {"assetIndex id not text", [](auto& in) { in.files.version["assetIndex"]["id"] = 29; },
       [](auto& l) { l.asset_index = "1.21.11"; }},
      {"other versions name the profile",
       [](auto& in) {
         // Both versions change together, to show that --version follows each of them.
         in.game_version = "1.20.1";
         in.loader_version = "0.16.0";
       },
       [](auto& l) {
         l.version = "fabric-loader-0.16.0-1.20.1";
       }},
      {"no libraries at all: the client jar alone",
       [](auto& in) {
         // A version description with no libraries and a loader list of the wrong type both count
         // as empty, leaving the client jar alone.
         in.files.version.erase("libraries");
         in.files.loader_profile["libraries"] = "none";
       },
       [](auto& l) { l.classpath = "versions/1.21.11/1.21.11.jar"; }},
      {"Windows rules and separator", [](auto& in) { in.os = &windows_profile(); },
       [](auto& l) {
         // On Windows the separator is ';', and the rules admit win-1 and nolinux-1, placed after
         // a-1 in description order. b-2 stays out because its rules list is empty.
         l.classpath =
             "libraries/net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar;"
             "libraries/org/ow2/asm/asm/9.9/asm-9.9.jar;"
             "libraries/com/a/1/a-1.jar;"
             "libraries/com/win/1/win-1.jar;"
             "libraries/com/nolinux/1/nolinux-1.jar;"
             "versions/1.21.11/1.21.11.jar";
       }},
  };
  for (const auto& c : cases) {
    // A fresh input per case keeps one case's edits out of the next.
    GameCommandInput in = base_input();
    c.input(in);
    // Line starts at the defaults. Cases whose second mutator does nothing (missing or non-text
    // mainClass, blank custom arguments, blank quick play) therefore expect the default line
    // exactly.
    Line expected;
    c.line(expected);
    EXPECT_EQ(build_game_command_line(in), assemble(expected)) << c.what;
  }
}

// The value after `key` in an argument list.
std::string value_after(const std::vector<std::string>& args, const std::string& key) {
  // Returns "<absent>" when the key is missing or is the last element, so the comparison fails
  // readably instead of reading past the end.
  const auto at = std::find(args.begin(), args.end(), key);
  return at == args.end() || at + 1 == args.end() ? "<absent>" : *(at + 1);
}

// A text cut at every `separator`, as the JVM cuts its path lists.
std::vector<std::string> cut(const std::string& text, char separator) {
  // Splits at every separator. An empty text gives one empty entry, and adjacent separators give
  // empty entries. A separator inside an entry would split it, which is what the test checks
  // against.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Whatever the game folder's path holds, the JVM's path lists name its files relative to it, the
// folder the JVM starts in; the game arguments name the whole folder.
TEST(CommandLine, GameFolderPathsInThePathListsAreRelativeToIt) {
  // Game folders that hold the separators ':' and ';', one with a trailing slash, and the root.
  struct Case {
    std::string game_dir;
    const OsProfile* os;
  } cases[] = {
      {"/home/p/Minecraft: Java Edition", &linux_profile()},
      {"/home/p/a:b:c/.minecraft", &linux_profile()},
      {"/games/mc/", &linux_profile()},
      {"/games/a;b/mc", &windows_profile()},
      {"/", &linux_profile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_dir);
    GameCommandInput in = base_input();
    in.game_dir = c.game_dir;
    // The paths are rebuilt from the new folder, because base_input computed them for /games/mc.
    in.paths = version_paths(in.game_dir, "1.21.11").value();
    in.os = c.os;
    // The expected list is chosen by the profile's address. Windows adds win-1 and nolinux-1 by
    // the description's rules.
    const std::vector<std::string> expected_entries =
        c.os == &linux_profile()
            ? std::vector<std::string>{"libraries/net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar",
                                       "libraries/org/ow2/asm/asm/9.9/asm-9.9.jar", "libraries/com/a/1/a-1.jar",
                                       "versions/1.21.11/1.21.11.jar"}
            : std::vector<std::string>{"libraries/net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar",
                                       "libraries/org/ow2/asm/asm/9.9/asm-9.9.jar", "libraries/com/a/1/a-1.jar",
                                       "libraries/com/win/1/win-1.jar", "libraries/com/nolinux/1/nolinux-1.jar",
                                       "versions/1.21.11/1.21.11.jar"};
    EXPECT_EQ(game_classpath(in), expected_entries);
    const auto args = build_game_command_line(in);
    // Cutting the -cp value at the profile's separator must give back exactly the entries. That
    // holds because no entry contains the game folder's path.
    EXPECT_EQ(cut(value_after(args, "-cp"), c.os->classpath_separator), expected_entries);
    // The natives folder is given exactly once, relative to the game folder, whatever that folder
    // is called.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-Djava.library.path=versions/1.21.11/natives"), 1);
    // --gameDir gets the folder exactly as given, trailing slash included. --assetsDir is the
    // folder joined with "assets", so "/games/mc/" gives "/games/mc/assets" and "/" gives
    // "/assets".
    EXPECT_EQ(value_after(args, "--gameDir"), c.game_dir);
    EXPECT_EQ(value_after(args, "--assetsDir"), (std::filesystem::path(c.game_dir) / "assets").string());
    // command_line_path_fault finds nothing here, since the folder's own separators appear in no
    // path-list entry.
    EXPECT_EQ(command_line_path_fault(in), std::nullopt);
  }
}

// What a relative entry cannot mend: a separator inside the game version or a library path of the
// descriptions. The launch refuses it, naming the path and the character.
TEST(CommandLine, ASeparatorLeftInAPathListEntryIsRefused) {
  {
    // The version name "1:21" puts ':' into the relative natives path versions/1:21/natives, which
    // a relative entry cannot avoid. The message quotes that path and the character.
    GameCommandInput in = base_input();
    in.game_version = "1:21";
    in.paths = version_paths(in.game_dir, in.game_version).value();
    EXPECT_EQ(command_line_path_fault(in),
              "Путь «versions/1:21/natives» содержит символ «:», которым Java разделяет список путей: с ним игра не "
              "найдёт свои файлы. Уберите «:» из имени папки или файла");
  }
  {
    GameCommandInput in = base_input();
    // A library path holding ':' is reported by its relative classpath entry,
    // libraries/c/d/1:2/d.jar.
    in.files.version["libraries"].push_back(
        Json{{"name", "c:d:1"}, {"downloads", {{"artifact", {{"path", "c/d/1:2/d.jar"}}}}}});
    EXPECT_EQ(command_line_path_fault(in),
              "Путь «libraries/c/d/1:2/d.jar» содержит символ «:», которым Java разделяет список путей: с ним игра не "
              "найдёт свои файлы. Уберите «:» из имени папки или файла");
    in.os = &windows_profile();  // not the separator there
    EXPECT_EQ(command_line_path_fault(in), std::nullopt);
    in.files.version["libraries"].push_back(
        Json{{"name", "e:f:1"}, {"downloads", {{"artifact", {{"path", "e/f/1;2/f.jar"}}}}}});
    ASSERT_TRUE(command_line_path_fault(in).has_value());
    // The check follows the profile's separator: on Windows ':' passes while ';' is refused. The
    // start of the message names the entry and the character.
    EXPECT_TRUE(command_line_path_fault(in)->starts_with("Путь «libraries/e/f/1;2/f.jar» содержит символ «;»"));
  }
}

// The game folder as the install's file calls resolve it.
TEST(CommandLine, AbsoluteGameDir) {
  // Relative folders are joined onto the current directory without normalizing, so "./mc" and
  // "../mc" keep their dots. An empty folder gives the current directory itself, and an absolute
  // one is returned unchanged.
  const std::filesystem::path current = std::filesystem::current_path();
  EXPECT_EQ(absolute_game_dir("/games/mc"), std::filesystem::path("/games/mc"));
  EXPECT_EQ(absolute_game_dir("games/mc"), current / "games/mc");
  EXPECT_EQ(absolute_game_dir("./mc"), current / "./mc");
  EXPECT_EQ(absolute_game_dir("../mc"), current / "../mc");
  EXPECT_EQ(absolute_game_dir(""), current);
}

// A text mcVersion is returned as given, even when empty. A number or a non-object falls back to
// "1.21.11". The loader version comes from its own key and falls back to "0.18.4" when that key is
// absent.
TEST(CommandLine, ManifestVersions) {
  EXPECT_EQ(manifest_game_version(Json{{"mcVersion", "1.20.1"}}), "1.20.1");
  EXPECT_EQ(manifest_game_version(Json{{"mcVersion", ""}}), "");
  EXPECT_EQ(manifest_game_version(Json{{"mcVersion", 1.21}}), "1.21.11");
  EXPECT_EQ(manifest_game_version(Json::array()), "1.21.11");
  EXPECT_EQ(manifest_loader_version(Json{{"mcVersion", "1.20.1"}}), "0.18.4");
  EXPECT_EQ(manifest_loader_version(Json{{"fabricLoaderVersion", "0.16.0"}}), "0.16.0");
}

}  // namespace
}  // namespace qm::mc
