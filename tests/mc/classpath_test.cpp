// The classpath built from the game maker's published description of release 1.21.4 and the loader
// service's launch profile for it, against lists written out by hand from those two files; then the
// identity rules case by case.
#include "mc/launch.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Reads a fixture from tests/mc/fixtures below the source tree. A missing file is recorded as a
// failure, but the test goes on with an empty object, so the later comparisons fail instead of the
// run stopping here.
Json fixture(const std::string& name) {
  auto text = test::slurp(fs::path(QM_SOURCE_DIR) / "tests/mc/fixtures" / name);
  EXPECT_TRUE(text) << name;
  return json::parse(text.value_or("{}")).value();
}

// Fills only what the classpath needs. The game folder is /games/mc, the game version 1.21.4 and
// the loader 0.19.2; these match the fixtures, so the client jar is versions/1.21.4/1.21.4.jar.
// The OS profile is kept by address, so it must outlive the returned input.
GameCommandInput input(Json version, Json profile, const OsProfile& os) {
  GameCommandInput in;
  in.files = VersionFiles{.version = std::move(version), .loader_profile = std::move(profile)};
  in.game_dir = "/games/mc";
  in.paths = version_paths(in.game_dir, "1.21.4").value();
  in.game_version = "1.21.4";
  in.loader_version = "0.19.2";
  in.os = &os;
  return in;
}

// The loader's libraries in the profile's order, where every independent launcher puts them: first.
const char* const kLoaderLibraries[] = {
    "org/ow2/asm/asm/9.9/asm-9.9.jar",
    "org/ow2/asm/asm-analysis/9.9/asm-analysis-9.9.jar",
    "org/ow2/asm/asm-commons/9.9/asm-commons-9.9.jar",
    "org/ow2/asm/asm-tree/9.9/asm-tree-9.9.jar",
    "org/ow2/asm/asm-util/9.9/asm-util-9.9.jar",
    "net/fabricmc/sponge-mixin/0.17.2+mixin.0.8.7/sponge-mixin-0.17.2+mixin.0.8.7.jar",
    "net/fabricmc/intermediary/1.21.4/intermediary-1.21.4.jar",
    "net/fabricmc/fabric-loader/0.19.2/fabric-loader-0.19.2.jar",
};

// The loader's libraries, then the game's given ones, below the libraries folder; then the client jar.
// All relative to the game folder, where the JVM starts.
std::vector<std::string> expected_classpath(std::initializer_list<const char*> game_libraries) {
  // Builds the list in the order the classpath must keep: loader entries first, then the game's
  // given ones, then the client jar, each library prefixed with "libraries/". For example,
  // "a/b.jar" in game_libraries becomes "libraries/a/b.jar" and follows the eight loader entries.
  std::vector<std::string> out;
  for (const char* r : kLoaderLibraries) out.push_back(std::string("libraries/") + r);
  for (const char* r : game_libraries) out.push_back(std::string("libraries/") + r);
  out.push_back("versions/1.21.4/1.21.4.jar");
  return out;
}

TEST(Classpath, PublishedDescriptionAndProfileGiveOneEntryPerLibrary) {
  const Json version = fixture("1.21.4.json");
  const Json profile = fixture("fabric-loader-0.19.2-1.21.4.json");

  // The game's asm 9.6 is left out: the loader's 9.9 stands at the loader's place. Native jars
  // and other classifiers keep their own identity; the macOS-only jars are refused by their rules.
  const auto linux_expected = expected_classpath({
      "com/fasterxml/jackson/core/jackson-annotations/2.13.4/jackson-annotations-2.13.4.jar",
      "com/mojang/jtracy/1.0.29/jtracy-1.0.29.jar",
      "com/mojang/jtracy/1.0.29/jtracy-1.0.29-natives-linux.jar",
      "io/netty/netty-transport-native-epoll/4.1.115.Final/netty-transport-native-epoll-4.1.115.Final-linux-aarch_64.jar",
      "io/netty/netty-transport-native-epoll/4.1.115.Final/netty-transport-native-epoll-4.1.115.Final-linux-x86_64.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
      "org/lz4/lz4-java/1.8.0/lz4-java-1.8.0.jar",
      "org/slf4j/slf4j-api/2.0.16/slf4j-api-2.0.16.jar",
  });
  // On Linux the Windows natives are absent. Both Linux epoll classifiers (aarch_64 and x86_64)
  // stay, since each classifier is its own identity.
  EXPECT_EQ(game_classpath(input(version, profile, linux_profile())), linux_expected);

  const auto windows_expected = expected_classpath({
      "com/fasterxml/jackson/core/jackson-annotations/2.13.4/jackson-annotations-2.13.4.jar",
      "com/mojang/jtracy/1.0.29/jtracy-1.0.29.jar",
      "com/mojang/jtracy/1.0.29/jtracy-1.0.29-natives-windows.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-arm64.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-x86.jar",
      "org/lz4/lz4-java/1.8.0/lz4-java-1.8.0.jar",
      "org/slf4j/slf4j-api/2.0.16/slf4j-api-2.0.16.jar",
  });
  // On Windows the epoll jars drop out and three native classifiers of the same lwjgl version
  // appear instead. The non-native entries keep the same places as on Linux.
  EXPECT_EQ(game_classpath(input(version, profile, windows_profile())), windows_expected);

  // The whole command line carries exactly one copy of the bytecode library.
  const auto args = build_game_command_line(input(version, profile, linux_profile()));
  // The classpath is the single argument after "-cp", joined with the profile's separator, so a
  // substring search on it covers every entry.
  const auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  EXPECT_NE((cp + 1)->find("/asm-9.9.jar"), std::string::npos);
  EXPECT_EQ((cp + 1)->find("/asm-9.6.jar"), std::string::npos);
}

// Identity is group:artifact plus the classifier when there is one; the version and an "@jar"
// extension are dropped. For "a.b:c:1.0:natives@jar" that leaves "a.b:c:natives". Fewer than three
// parts, any empty part, an empty classifier before "@" or five parts give no identity.
TEST(Classpath, MavenIdentityTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm"},
      {"org.ow2.asm:asm:9.9", "org.ow2.asm:asm"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org.lwjgl:lwjgl:natives-linux"},
      {"io.netty:netty-transport-native-epoll:4.1.115.Final:linux-x86_64",
       "io.netty:netty-transport-native-epoll:linux-x86_64"},
      {"net.fabricmc:sponge-mixin:0.17.2+mixin.0.8.7", "net.fabricmc:sponge-mixin"},
      {"org.ow2.asm:asm:9.9@jar", "org.ow2.asm:asm"},
      {"a.b:c:1.0:natives@jar", "a.b:c:natives"},
      {"a:b", std::nullopt},
      {"", std::nullopt},
      {"::", std::nullopt},
      {"a::1", std::nullopt},
      {":b:1", std::nullopt},
      {"a:b:", std::nullopt},
      {"a:b:1:", std::nullopt},
      {"a:b:1:@jar", std::nullopt},
      {"a:b:jar:natives:1", std::nullopt},
      {"shared", std::nullopt},
  };
  // The coordinate is streamed into the failure message so that a failing row names itself.
  for (const auto& [coordinate, identity] : cases) EXPECT_EQ(maven_identity(coordinate), identity) << coordinate;
}

TEST(Classpath, IdentityCases) {
  // Game library entries carry an explicit downloads.artifact.path. Passing nullptr leaves out
  // "name", to model a nameless entry.
  const auto lib = [](const char* name, const char* path) {
    Json l = {{"downloads", {{"artifact", {{"path", path}}}}}};
    if (name != nullptr) l["name"] = name;
    return l;
  };
  // Loader entries carry only a name. As the expected lists show, their path comes from the
  // coordinate: "g:x:2" gives "g/x/2/x-2.jar".
  struct Case {
    const char* what;
    Json loader_libraries;
    Json game_libraries;
    std::vector<std::string> expected;  // below the libraries folder, the client jar left out
  };
  // Both identity and path deduplicate: the first holder keeps its place, and loader entries come
  // first, so they win. In "the same path twice", the second g:x:1, the game's other:name:1 at
  // that path and the second p/q.jar are dropped although their names differ. In "an unreadable
  // name", the nameless asm 9.6 path stays because it has no identity, while the later named asm
  // 9.6 is dropped by identity.
  const Case cases[] = {
      {"same artifact in another version: the loader's stands",
       Json::array({{{"name", "g:x:2"}}}),
       Json::array({lib("g:x:1", "g/x/1/x-1.jar"), lib("g:y:1", "g/y/1/y-1.jar")}),
       {"g/x/2/x-2.jar", "g/y/1/y-1.jar"}},
      {"the game's own two versions: the first stands",
       Json::array(),
       Json::array({lib("g:x:1", "g/x/1/x-1.jar"), lib("g:x:2", "g/x/2/x-2.jar")}),
       {"g/x/1/x-1.jar"}},
      {"another classifier is another library",
       Json::array(),
       Json::array({lib("g:lib:1", "g/lib/1/lib-1.jar"), lib("g:lib:1:natives-linux", "g/lib/1/lib-1-natives-linux.jar"),
                    lib("g:lib:1:natives-linux", "g/lib/1/lib-1-natives-linux-copy.jar")}),
       {"g/lib/1/lib-1.jar", "g/lib/1/lib-1-natives-linux.jar"}},
      {"a loader coordinate with a classifier keeps it in its identity",
       Json::array({{{"name", "g:x:2:extra"}}}),
       Json::array({lib("g:x:1", "g/x/1/x-1.jar")}),
       {"g/x/2/x-2.jar", "g/x/1/x-1.jar"}},
      {"the same path twice",
       Json::array({{{"name", "g:x:1"}}, {{"name", "g:x:1"}}}),
       Json::array({lib("other:name:1", "g/x/1/x-1.jar"), lib(nullptr, "p/q.jar"), lib("unreadable", "p/q.jar")}),
       {"g/x/1/x-1.jar", "p/q.jar"}},
      {"an unreadable name is compared by its path only",
       Json::array({{{"name", "org.ow2.asm:asm:9.9"}}}),
       Json::array({lib(nullptr, "org/ow2/asm/asm/9.6/asm-9.6.jar"), lib("shared", "o/s.jar"),
                    lib("org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6-again.jar")}),
       {"org/ow2/asm/asm/9.9/asm-9.9.jar", "org/ow2/asm/asm/9.6/asm-9.6.jar", "o/s.jar"}},
      {"a name of another type counts as unreadable",
       Json::array(),
       Json::array({{{"name", 5}, {"downloads", {{"artifact", {{"path", "a/1.jar"}}}}}},
                    {{"name", 5}, {"downloads", {{"artifact", {{"path", "a/2.jar"}}}}}}}),
       {"a/1.jar", "a/2.jar"}},
  };
  // Each case's descriptions hold only "libraries" and are read on Linux. The client jar is always
  // appended last to the expected list.
  for (const auto& c : cases) {
    GameCommandInput in = input(Json{{"libraries", c.game_libraries}}, Json{{"libraries", c.loader_libraries}},
                                linux_profile());
    std::vector<std::string> expected;
    for (const auto& e : c.expected) expected.push_back("libraries/" + e);
    expected.push_back("versions/1.21.4/1.21.4.jar");
    EXPECT_EQ(game_classpath(in), expected) << c.what;
  }
}

}  // namespace
}  // namespace qm::mc
