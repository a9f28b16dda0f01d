// The game version files against the loopback game services: a full install, re-runs, the
// mode × file-state table, the texts of every failure, rules, maven paths and natives.
#include "mc/game_files.hpp"

#include "platform/archive.hpp"
#include "support/archive_builder.hpp"
#include "support/fake_game_services.hpp"
#include "support/framed_http.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using test::FakeGameServices;
using test::GameServicesOptions;
using test::StatusRecorder;
using test::TempDir;

// Builds the context every run in these tests uses. It wires the status recorder as the app sink,
// keeps the given endpoints and mode, and sets retry_step to 1ms, the only option changed here.
// The default sink is null, so a run without a recorder reports its steps to nobody.
InstallContext quick(const Endpoints& endpoints, InstallMode mode = InstallMode::online,
                     const std::shared_ptr<StatusRecorder>& sink = nullptr) {
  return {.app = sink, .endpoints = endpoints, .options = {.retry_step = 1ms}, .mode = mode};
}

// Runs one full install against the fake services. An empty game_version means the version the
// fake was built for; a non-empty one (such as "9.9" or "../outside") asks for a version the
// services do not publish or a name that is not a plain folder. The loader version always comes
// from the fake's options.
std::expected<VersionFiles, std::string> install(FakeGameServices& fake, const fs::path& game_dir, InstallMode mode,
                                                 const std::shared_ptr<StatusRecorder>& sink = nullptr,
                                                 std::string_view game_version = "") {
  const std::string version = game_version.empty() ? fake.options().game_version : std::string(game_version);
  return ensure_vanilla_and_fabric(quick(fake.endpoints(), mode, sink), game_dir, version,
                                   fake.options().loader_version);
}

// Checks that a run left a complete installation. Every served game file must sit at its relative
// path with exactly the served bytes. The natives folder must hold exactly the fake's native
// files, no more and no fewer.
void expect_complete(const FakeGameServices& fake, const fs::path& game_dir) {
  for (const auto& f : fake.game_files()) EXPECT_EQ(test::slurp(game_dir / f.relative), f.body) << f.relative;
  const fs::path natives = game_dir / "versions" / fake.options().game_version / "natives";
  std::map<std::string, std::string> found;
  // Collecting the folder into a filename-to-bytes map makes an extra file, a missing file and a
  // file with other bytes all fail the one comparison below.
  for (const auto& e : fs::directory_iterator(natives)) found[e.path().filename().string()] = *test::slurp(e.path());
  EXPECT_EQ(found, fake.native_files());
}

TEST(GameFiles, FreshInstallThenNothingMore) {
  FakeGameServices fake;
  TempDir dir;
  auto sink = std::make_shared<StatusRecorder>();
  auto r = install(fake, dir.path(), InstallMode::online, sink);
  ASSERT_TRUE(r) << r.error();
  expect_complete(fake, dir.path());
  EXPECT_EQ(r->version, *json::parse(fake.version_json().body));
  EXPECT_EQ(r->loader_profile, *json::parse(fake.loader_profile().body));
  // A fresh install reports these seven progress values in this order. The re-runs below report
  // only 40 and 58, so the steps in between belong to fetching.
  EXPECT_EQ(sink->percents(), (std::vector<int>{40, 46, 52, 58, 64, 68, 88}));
  EXPECT_EQ(sink->steps()[0], "Проверка профиля Minecraft и Fabric...");
  EXPECT_EQ(sink->steps()[1], "Скачивание клиента Minecraft 1.21.11...");
  EXPECT_EQ(sink->steps()[2], "Скачивание профиля Fabric Loader...");
  EXPECT_EQ(sink->steps()[3], "Проверка библиотек Minecraft & Fabric...");
  // The library whose rules refuse it on this host is never requested. The Windows natives jar is
  // not requested in this run either.
  EXPECT_EQ(fake.count(fake.refused_library().url_path), 0u) << "a library refused by its rules is not fetched";
  EXPECT_EQ(fake.count("/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"), 0u);
  // Each served file is requested exactly once: no file is fetched twice in a fresh install.
  for (const auto& f : fake.game_files()) EXPECT_EQ(fake.count(f.url_path), 1u) << f.url_path;

  // Re-runs the complete installation in each mode. The log and the recorder are cleared first, so
  // the counts below belong to that one run.
  for (InstallMode mode : {InstallMode::online, InstallMode::offline, InstallMode::verify}) {
    fake.server().clear_log();
    sink->clear();
    auto again = install(fake, dir.path(), mode, sink);
    ASSERT_TRUE(again) << again.error();
    // A complete installation makes no request; verifying reads the version manifest to compare the
    // description with its digest.
    const bool verify = mode == InstallMode::verify;
    EXPECT_EQ(fake.server().requests().size(), verify ? 1u : 0u);
    EXPECT_EQ(fake.count(fake.version_manifest().url_path), verify ? 1u : 0u);
    EXPECT_EQ(sink->percents(), (std::vector<int>{40, 58}));
  }
}

// Damages three files without changing their sizes, then runs online and verifying against them.
TEST(GameFiles, VerifyRepairsAssetLibraryAndClient) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  auto corrupt = [&](const FakeGameServices::File& f) {
    std::string bytes = f.body;
    // Flipping the lowest bit of the middle byte keeps the size. For a 10-byte body, byte 5
    // changes and the length stays 10.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    test::spit(dir / f.relative, bytes);
  };
  corrupt(fake.assets()[1]);
  corrupt(fake.libraries()[0]);
  corrupt(fake.client_jar());
  fake.server().clear_log();
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // Online, the three same-size files pass without a request. Only the verifying run below
  // re-hashes and fetches them.
  EXPECT_TRUE(fake.server().requests().empty()) << "same sizes: only verify notices";
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::verify));
  EXPECT_EQ(fake.server().requests().size(), 4u) << "the three damaged files and the version manifest";
  expect_complete(fake, dir.path());
}

// The mode × file-state table. Each case starts from a complete installation, changes one file and
// runs one mode.
// corrupt: same size, other bytes (for a description: no longer JSON); altered: a description that
// is still one JSON object but not the published one; cut: a jar's first half only (no longer a
// whole ZIP archive).
enum class State { missing, empty, corrupt, altered, cut };
// downloaded: the file is fetched once and restored to the served bytes. kept: the changed file is
// left as written and nothing is fetched. passed_over: the offline run succeeds without touching
// or fetching the file. error: the run fails and makes no request.
enum class Outcome { downloaded, kept, passed_over, error };

// One row of the table: which file is changed, how, in which mode the run goes, and what must
// follow.
struct TableCase {
  const char* file;
  State state;
  InstallMode mode;
  Outcome outcome;
  // When null, the loop checks only that the run fails; for State::cut it also checks the fixed
  // text that names the file.
  const char* error = nullptr;  // the exact text, when the case has a fixed one
};

// One online install made before all cases serves as the template. Each case copies it into a
// fresh folder, so every case starts complete and never sees another case's change.
class GameFilesTable : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The objects are created with new because they must outlive
  // every test in the suite; TearDownTestSuite frees them.
  static void SetUpTestSuite() {
    fake_ = new FakeGameServices();
    template_ = new TempDir();
    auto r = install(*fake_, template_->path(), InstallMode::online);
    ASSERT_TRUE(r) << r.error();
  }
  static void TearDownTestSuite() {
    // The template folder goes before the fake services it was installed from.
    delete template_;
    delete fake_;
  }
  // Maps a table key to the served file it names. "natives" is the fourth game library. Any key
  // not matched above, in practice "loader-library", falls through to the third loader library.
  static const FakeGameServices::File& file(const std::string& key) {
    if (key == "version") return fake_->version_json();
    if (key == "client") return fake_->client_jar();
    if (key == "profile") return fake_->loader_profile();
    if (key == "library") return fake_->libraries()[0];
    if (key == "natives") return fake_->libraries()[3];
    return fake_->loader_libraries()[2];  // "loader-library", from the default root
  }
  static FakeGameServices* fake_;
  static TempDir* template_;
};
FakeGameServices* GameFilesTable::fake_ = nullptr;
TempDir* GameFilesTable::template_ = nullptr;

TEST_F(GameFilesTable, ModeByFileState) {
  // Short aliases keep each table row on one line.
  constexpr auto D = Outcome::downloaded, K = Outcome::kept, P = Outcome::passed_over, E = Outcome::error;
  constexpr auto on = InstallMode::online, off = InstallMode::offline, ver = InstallMode::verify;
  const char* no_version = "Профиль Minecraft не найден локально (нужен первый запуск онлайн)";
  const char* no_client = "Файл client.jar повреждён или отсутствует (нужен онлайн)";
  const char* no_profile = "Профиль Fabric Loader не найден локально";
  // Reading the rows: a description that was altered but is still a valid object is kept online,
  // and only verify replaces it. The profile and the loader library are kept even when verifying.
  // A same-size library or client is kept online and offline but fetched when verifying. A missing
  // or empty library is passed over offline, while a missing description, client or profile is an
  // error.
  const TableCase cases[] = {
      {"version", State::missing, on, D},       {"version", State::missing, off, E, no_version},
      {"version", State::missing, ver, D},      {"version", State::empty, on, D},
      {"version", State::empty, off, E},        {"version", State::empty, ver, D},
      {"version", State::corrupt, on, D},       {"version", State::corrupt, off, E},
      {"version", State::corrupt, ver, D},      {"version", State::altered, on, K},
      {"version", State::altered, off, K},      {"version", State::altered, ver, D},
      {"client", State::missing, on, D},        {"client", State::missing, off, E, no_client},
      {"client", State::missing, ver, D},       {"client", State::empty, on, D},
      {"client", State::empty, off, E, no_client}, {"client", State::empty, ver, D},
      {"client", State::corrupt, on, K},        {"client", State::corrupt, off, K},
      {"client", State::corrupt, ver, D},       {"profile", State::missing, on, D},
      {"profile", State::missing, off, E, no_profile}, {"profile", State::missing, ver, D},
      {"profile", State::empty, on, D},         {"profile", State::empty, off, E},
      {"profile", State::empty, ver, D},        {"profile", State::corrupt, on, D},
      {"profile", State::corrupt, off, E},      {"profile", State::corrupt, ver, D},
      {"profile", State::altered, on, K},       {"profile", State::altered, ver, K},
      {"library", State::missing, on, D},       {"library", State::missing, off, P},
      {"library", State::missing, ver, D},      {"library", State::empty, on, D},
      {"library", State::empty, off, P},        {"library", State::empty, ver, D},
      {"library", State::corrupt, on, K},       {"library", State::corrupt, off, K},
      {"library", State::corrupt, ver, D},      {"natives", State::missing, on, D},
      {"natives", State::missing, off, P},      {"natives", State::corrupt, on, K},
      {"natives", State::corrupt, ver, D},      {"loader-library", State::missing, on, D},
      {"loader-library", State::missing, off, P}, {"loader-library", State::missing, ver, D},
      {"loader-library", State::empty, on, D},  {"loader-library", State::empty, off, P},
      {"loader-library", State::empty, ver, D}, {"loader-library", State::corrupt, on, K},
      {"loader-library", State::corrupt, ver, K},
      // A jar that is not a whole ZIP archive counts as missing online and when verifying; offline,
      // nothing can mend it and the error names it.
      {"client", State::cut, on, D},            {"client", State::cut, off, E, no_client},
      {"client", State::cut, ver, D},           {"library", State::cut, on, D},
      {"library", State::cut, off, E},          {"library", State::cut, ver, D},
      {"natives", State::cut, on, D},           {"natives", State::cut, off, E},
      {"natives", State::cut, ver, D},          {"loader-library", State::cut, on, D},
      {"loader-library", State::cut, off, E},   {"loader-library", State::cut, ver, D},
  };
  // Each case gets its own folder and its own run. The trace prints the enum values as numbers;
  // for State, missing is 0 and cut is 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " state=" + std::to_string(static_cast<int>(c.state)) +
                 " mode=" + std::to_string(static_cast<int>(c.mode)));
    TempDir dir;
    // Starts from a full copy of the template so only the one change below differs from a complete
    // install.
    fs::copy(template_->path(), dir.path(), fs::copy_options::recursive);
    const auto& f = file(c.file);
    const fs::path path = dir / f.relative;
    std::string changed;
    switch (c.state) {
      case State::missing: fs::remove(path); break;
      case State::empty: test::spit(path, ""); break;
      case State::corrupt:
        changed = f.body;
        // Flips bit 0x20 of the first byte. For a body that starts with '{' (0x7B) the result is
        // '[' (0x5B), so a description no longer parses as one object, while the size stays the
        // same.
        changed[0] = static_cast<char>(changed[0] ^ 0x20);  // same size, other bytes
        test::spit(path, changed);
        break;
      case State::altered: {
        // Adds a key and writes the object back pretty-printed. It is still one object with the
        // same fields, so only a digest can tell it from the published file.
        Json v = *json::parse(f.body);
        v["altered"] = true;
        changed = json::pretty(v);
        test::spit(path, changed);
        break;
      }
      case State::cut:
        // Keeps the first half. A 1000-byte jar becomes 500 bytes and loses its end, where the ZIP
        // central directory lies.
        changed = f.body.substr(0, f.body.size() / 2);
        test::spit(path, changed);
        break;
    }
    // The fake is shared by all cases, so its log is cleared before each run and the counts below
    // belong to this case alone.
    fake_->server().clear_log();
    auto r = install(*fake_, dir.path(), c.mode);
    const auto requests = fake_->server().requests().size();
    // Verifying reads the version manifest once; so does fetching the description in any mode.
    const bool version_fetched = std::string(c.file) == "version" && c.outcome == Outcome::downloaded;
    // Worked rows: version/missing/online is 1 (fetched), client/missing/online is 0, and any
    // verify row is 1.
    const std::size_t manifest_requests = (c.mode == InstallMode::verify || version_fetched) ? 1 : 0;
    EXPECT_EQ(fake_->count(fake_->version_manifest().url_path), manifest_requests);
    switch (c.outcome) {
      case Outcome::downloaded:
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::slurp(path), f.body);
        EXPECT_EQ(fake_->count(f.url_path), 1u);
        // A download costs exactly one request for the file, plus the manifest request when one is
        // counted above.
        EXPECT_EQ(requests, 1u + manifest_requests);
        break;
      case Outcome::kept:
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::slurp(path), changed);
        EXPECT_EQ(requests, manifest_requests);
        break;
      case Outcome::passed_over:
        ASSERT_TRUE(r) << r.error();
        // An empty file stays in place, and a removed one stays absent: the offline run creates
        // nothing.
        EXPECT_EQ(fs::exists(path), c.state != State::missing);
        EXPECT_EQ(requests, manifest_requests);
        break;
      case Outcome::error:
        ASSERT_FALSE(r);
        if (c.error != nullptr) {
          EXPECT_EQ(r.error(), c.error);
        } else if (c.state == State::cut) {
          EXPECT_EQ(r.error(), "Файл " + path.string() +
                                   " не читается или повреждён (архив ZIP обрезан или повреждён: в нём нет читаемого "
                                   "конца центрального каталога). Запустите игру онлайн или нажмите «Починить»");
          EXPECT_EQ(test::slurp(path), changed) << "offline, nothing is changed";
        }
        // A failing case makes no request in the offline mode it runs in, so the count must be
        // zero.
        EXPECT_EQ(requests, 0u);
        break;
    }
  }
}

// A description written by the test in place of the served one.
void put_version(const fs::path& game_dir, const std::string& mc, const Json& v) {
  // Writes a description in place of the stored one as compact JSON at versions/<mc>/<mc>.json.
  // Later runs in this file find and read it there.
  test::spit(game_dir / "versions" / mc / (mc + ".json"), json::compact(v));
}

// Both libraries get the same damage and both answer 500. The run must stop at the first in the
// description's order, whatever order the jars were tested in.
TEST(GameFiles, JarsTestedSideBySideStillFailInTheDescriptionsOrder) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // Two damaged libraries that cannot be fetched again: the first of the description names the
  // failure, and the second is never asked for.
  const auto& first = fake.libraries()[0];
  const auto& later = fake.libraries()[2];
  for (const auto* f : {&first, &later}) {
    std::string bytes = f->body;
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    test::spit(dir / f->relative, bytes);
    // Every later request for this jar gets status 500, so verifying cannot mend it.
    fake.fail(f->url_path, 500);
  }
  fake.server().clear_log();
  auto r = install(fake, dir.path(), InstallMode::verify);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error при скачивании " + fake.base() + first.url_path);
  // The later jar is never asked for, because the failure of the first one ends the call.
  EXPECT_EQ(fake.count(later.url_path), 0u);
}

// A description that lists the same library twice must not fetch it twice in one run.
TEST(GameFiles, AJarListedTwiceIsFetchedOnce) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  Json v = *json::parse(fake.version_json().body);
  // Appends a copy of the first library entry, so the same path and url appear twice.
  v["libraries"].push_back(v["libraries"][0]);
  put_version(dir.path(), fake.options().game_version, v);
  const auto& jar = fake.libraries()[0];
  for (InstallMode mode : {InstallMode::online, InstallMode::verify}) {
    // Online, a missing jar makes the run fetch it. When verifying, a same-size jar filled with
    // 'x' is re-hashed and fetched.
    if (mode == InstallMode::online) {
      fs::remove(dir / jar.relative);
    } else {
      test::spit(dir / jar.relative, std::string(jar.body.size(), 'x'));
    }
    fake.server().clear_log();
    ASSERT_TRUE(install(fake, dir.path(), mode));
    // One request per run proves the second entry finds the jar the first one already stored.
    EXPECT_EQ(fake.count(jar.url_path), 1u) << "the second entry finds the jar the first one fetched";
    EXPECT_EQ(test::slurp(dir / jar.relative), jar.body);
  }
}

// The blocks share one fake. Each serve call replaces the manifest for the blocks that follow, and
// the last block restores it.
TEST(GameFiles, VersionManifestFailures) {
  FakeGameServices fake;
  {
    TempDir dir;
    auto r = install(fake, dir.path(), InstallMode::online, nullptr, "9.9");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Версия Minecraft 9.9 не найдена в Mojang API");
  }
  {
    // The first entry with the id has no url: the later one does not count.
    fake.serve(fake.version_manifest().url_path,
               json::compact(Json{{"versions", Json::array({{{"id", "1.21.11"}},
                                                             {{"id", "1.21.11"}, {"url", fake.base() + fake.version_json().url_path}}})}}));
    TempDir dir;
    auto r = install(fake, dir.path(), InstallMode::online);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Версия Minecraft 1.21.11 не найдена в Mojang API");
  }
  {
    // A manifest whose versions field is not a list gives the same "not found" text.
    fake.serve(fake.version_manifest().url_path, json::compact(Json{{"versions", "none"}}));
    TempDir dir;
    EXPECT_EQ(install(fake, dir.path(), InstallMode::online).error(),
              "Версия Minecraft 1.21.11 не найдена в Mojang API");
  }
  {
    // A body that is not JSON fails the run before the description is ever requested.
    fake.serve(fake.version_manifest().url_path, "<html>not json</html>");
    TempDir dir;
    auto r = install(fake, dir.path(), InstallMode::online);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(fake.count(fake.version_json().url_path), 0u);
  }
  {
    // An error status with a JSON body is read like any other reply.
    fake.serve(fake.version_manifest().url_path, fake.version_manifest().body);
    fake.server().handle("GET", fake.version_manifest().url_path,
                         [body = fake.version_manifest().body](const httplib::Request&, httplib::Response& res) {
                           res.status = 503;
                           res.set_content(body, "application/json");
                         });
    TempDir dir;
    auto r = install(fake, dir.path(), InstallMode::online);
    ASSERT_TRUE(r) << r.error();
  }
}

// A reply with status 200 that is not the description (a maintenance page, a captive portal, any
// JSON that is not one object) is dropped like a body with the wrong digest: nothing is saved, and
// the next start or repair fetches the file again once the service answers properly.
TEST(GameFiles, AReplyThatIsNotADescriptionIsNeverSaved) {
  // One reply that the service answers with status 200 in place of the description or the profile.
  struct Case {
    const char* file;
    std::string body;
    // With the digest, the game description's reply fails on SHA-1. Without it, the content check
    // alone must refuse it.
    bool manifest_digest;  // whether the manifest gives the description's SHA-1
    InstallMode retry_mode;
  };
  // The retry mode alternates between online and verify, so both must fetch a missing description
  // once the service answers properly.
  const Case cases[] = {
      {"version", "<html>Техническое обслуживание</html>", true, InstallMode::online},
      {"version", "<html>portal</html>", false, InstallMode::online},
      {"version", "[]", false, InstallMode::verify},
      {"version", R"("maintenance")", false, InstallMode::online},
      {"profile", "<html>portal</html>", true, InstallMode::online},
      {"profile", "[1,2]", true, InstallMode::verify},
      {"profile", std::string("\xff\xfe{}", 4), true, InstallMode::online},
      {"profile", "", true, InstallMode::verify},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.body);
    FakeGameServices fake;
    const bool version = std::string(c.file) == "version";
    const auto& f = version ? fake.version_json() : fake.loader_profile();
    // Removes sha1 from every manifest entry, so the run has no digest to test the description
    // against.
    if (!c.manifest_digest) {
      Json manifest = *json::parse(fake.version_manifest().body);
      for (auto& v : manifest["versions"]) v.erase("sha1");
      fake.serve(fake.version_manifest().url_path, json::compact(manifest));
    }
    fake.serve(f.url_path, c.body);
    TempDir dir;
    auto r = install(fake, dir.path(), InstallMode::online);
    ASSERT_FALSE(r);
    const std::string url = fake.base() + f.url_path;
    // Only the game description has a digest in the manifest, so only that pairing fails on SHA-1.
    // Every other pairing fails on its content, with the download prefix.
    if (version && c.manifest_digest) {
      EXPECT_EQ(r.error(), "Несовпадение SHA-1 для " + url);
    } else {
      EXPECT_TRUE(r.error().starts_with("Ошибка скачивания " + url + ": ")) << r.error();
    }
    // Three attempts per run, the same count a body with the wrong digest gets.
    EXPECT_EQ(fake.count(f.url_path), 3u) << "three attempts, as for any bad reply";
    EXPECT_FALSE(fs::exists(dir / f.relative)) << "never saved";
    // replace_extension turns x.json into x.part. No partial file may be left beside the target
    // either.
    EXPECT_FALSE(fs::exists(fs::path(dir / f.relative).replace_extension("part")));

    // Serves the right body again and runs the retry mode on the same folder. The folder must end
    // up complete.
    fake.serve(f.url_path, f.body);
    auto again = install(fake, dir.path(), c.retry_mode);
    ASSERT_TRUE(again) << again.error();
    expect_complete(fake, dir.path());
  }
}

// What an earlier start may have saved in place of a description: the next start and the repair
// fetch it again; offline play reports it as before.
TEST(GameFiles, ASavedReplyThatIsNotADescriptionIsFetchedAgain) {
  // A saved HTML page stands in for each description in each mode, on a fresh folder each time.
  for (const char* file : {"version", "profile"}) {
    for (InstallMode mode : {InstallMode::online, InstallMode::verify, InstallMode::offline}) {
      SCOPED_TRACE(std::string(file) + " mode=" + std::to_string(static_cast<int>(mode)));
      FakeGameServices fake;
      TempDir dir;
      ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
      const auto& f = std::string(file) == "version" ? fake.version_json() : fake.loader_profile();
      test::spit(dir / f.relative, "<html>Сервис временно недоступен</html>");
      auto r = install(fake, dir.path(), mode);
      // Offline, nothing can be fetched: the run fails and the saved page stays as it was.
      if (mode == InstallMode::offline) {
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(test::slurp(dir / f.relative), "<html>Сервис временно недоступен</html>");
        continue;
      }
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::slurp(dir / f.relative), f.body);
      // The log is not cleared after the first install, so its one request is counted together
      // with the one that mends the file.
      EXPECT_EQ(fake.count(f.url_path), 2u) << "once for the install, once to mend it";
    }
  }
}

// Reads a JSON file kept beside the tests in the source tree. If the file is missing, the EXPECT
// fails and "{}" is parsed instead, so the test goes on and fails on content rather than crashing.
Json fixture(const std::string& name) {
  auto text = test::slurp(fs::path(QM_SOURCE_DIR) / "tests/mc/fixtures" / name);
  EXPECT_TRUE(text) << name;
  return json::parse(text.value_or("{}")).value();
}

// What a description must carry, against the game maker's and the loader service's published files
// and the objects a service may answer in their place.
TEST(GameFiles, DescriptionFaultsAcceptThePublishedFilesAndNothingElse) {
  // The published game description and loader profile for 1.21.4 must pass with no fault.
  const Json version = fixture("1.21.4.json");
  const Json profile = fixture("fabric-loader-0.19.2-1.21.4.json");
  // The profile id is "fabric-loader-" followed by the loader version, a dash and the game
  // version, as the assertion below shows.
  const std::string profile_id = loader_profile_id("0.19.2", "1.21.4");
  ASSERT_EQ(profile_id, "fabric-loader-0.19.2-1.21.4");
  EXPECT_EQ(version_description_fault(version, "1.21.4"), std::nullopt);
  EXPECT_EQ(loader_profile_fault(profile, profile_id), std::nullopt);
  FakeGameServices fake;
  EXPECT_EQ(version_description_fault(*json::parse(fake.version_json().body), "1.21.11"), std::nullopt);
  EXPECT_EQ(loader_profile_fault(*json::parse(fake.loader_profile().body), "fabric-loader-0.18.4-1.21.11"),
            std::nullopt);
  // Only what the launch needs is looked at: the client jar's address and digest are not.
  Json bare_client = version;
  // An empty client object still passes: only downloads.client being an object is checked, not its
  // url or sha1.
  bare_client["downloads"]["client"] = Json::object();
  EXPECT_EQ(version_description_fault(bare_client, "1.21.4"), std::nullopt);
  Json no_extras = version;
  // Removing fields the launch does not read leaves a description that still passes.
  for (const char* key : {"assetIndex", "assets", "releaseTime", "time", "type"}) no_extras.erase(key);
  EXPECT_EQ(version_description_fault(no_extras, "1.21.4"), std::nullopt);

  // Takes v by value, so each case changes its own copy and the fixtures stay intact.
  const auto changed = [](Json v, const std::function<void(Json&)>& change) {
    change(v);
    return v;
  };
  const Json error_object = *json::parse(R"({"error":"service unavailable"})");
  struct Case {
    const char* what;
    Json value;
    std::string fault;
  };
  // Against game version 1.21.4.
  const Case version_cases[] = {
      {"a service's error object", error_object, "нет текстового поля id"},
      {"another version's description", changed(version, [](Json& v) { v["id"] = "1.21.5"; }),
       "поле id «1.21.5» вместо «1.21.4»"},
      {"the loader profile", profile, "поле id «fabric-loader-0.19.2-1.21.4» вместо «1.21.4»"},
      {"id of another type", changed(version, [](Json& v) { v["id"] = 1.21; }), "нет текстового поля id"},
      {"no mainClass", changed(version, [](Json& v) { v.erase("mainClass"); }), "нет текстового поля mainClass"},
      {"mainClass not text", changed(version, [](Json& v) { v["mainClass"] = Json::object(); }),
       "нет текстового поля mainClass"},
      {"no libraries", changed(version, [](Json& v) { v.erase("libraries"); }), "нет списка libraries"},
      {"libraries not a list", changed(version, [](Json& v) { v["libraries"] = Json::object(); }),
       "нет списка libraries"},
      {"no downloads", changed(version, [](Json& v) { v.erase("downloads"); }), "нет объекта downloads.client"},
      {"client not an object", changed(version, [](Json& v) { v["downloads"]["client"] = "x"; }),
       "нет объекта downloads.client"},
  };
  // Each case must give exactly its fault text: the id check reports a wrong id as
  // found-versus-expected, and a non-text id counts as missing.
  for (const auto& c : version_cases) EXPECT_EQ(version_description_fault(c.value, "1.21.4"), c.fault) << c.what;
  const Case profile_cases[] = {
      {"a service's error object", error_object, "нет текстового поля id"},
      {"the game's description", version, "поле id «1.21.4» вместо «fabric-loader-0.19.2-1.21.4»"},
      {"another loader version's profile", changed(profile, [](Json& v) { v["id"] = "fabric-loader-0.18.4-1.21.4"; }),
       "поле id «fabric-loader-0.18.4-1.21.4» вместо «fabric-loader-0.19.2-1.21.4»"},
      {"no mainClass", changed(profile, [](Json& v) { v.erase("mainClass"); }), "нет текстового поля mainClass"},
      {"libraries null", changed(profile, [](Json& v) { v["libraries"] = nullptr; }), "нет списка libraries"},
  };
  for (const auto& c : profile_cases) EXPECT_EQ(loader_profile_fault(c.value, profile_id), c.fault) << c.what;
  // Any value that is not an object must give some fault from both checks, whatever the text.
  for (const Json& not_an_object : {Json::array(), Json("text"), Json(nullptr), Json(5)}) {
    EXPECT_TRUE(version_description_fault(not_an_object, "1.21.4").has_value()) << not_an_object.dump();
    EXPECT_TRUE(loader_profile_fault(not_an_object, profile_id).has_value()) << not_an_object.dump();
  }
}

// A JSON object that is not the description (a service's error object with status 200, another
// version's description) is refused like a body with the wrong digest and never stored; one that an
// earlier build stored is fetched again online and when verifying, and named by the offline error.
TEST(GameFiles, AJsonObjectThatIsNotTheDescriptionIsNeverStoredNorKept) {
  // Two bodies that are JSON objects but the wrong ones: a service's error object, and a
  // description served for another version.
  const std::string error_object = R"({"error":"service unavailable"})";
  for (const char* file : {"version", "profile"}) {
    const bool version = std::string(file) == "version";
    // A second fake set to 1.20.4 and loader 0.16.0 supplies a well-formed description with
    // another id.
    FakeGameServices other(GameServicesOptions{.game_version = "1.20.4", .loader_version = "0.16.0"});
    const std::string foreign = version ? other.version_json().body : other.loader_profile().body;
    for (const std::string& body : {error_object, foreign}) {
      SCOPED_TRACE(std::string(file) + " " + body.substr(0, 40));
      FakeGameServices fake;
      const auto& f = version ? fake.version_json() : fake.loader_profile();
      // Without the manifest's digest, only the content tells the reply from the description.
      Json manifest = *json::parse(fake.version_manifest().body);
      for (auto& v : manifest["versions"]) v.erase("sha1");
      fake.serve(fake.version_manifest().url_path, json::compact(manifest));

      fake.serve(f.url_path, body);
      TempDir dir;
      // The same folder is used for both modes. The online run stores nothing, so the verifying
      // run also has to fetch and is refused the same way.
      for (InstallMode mode : {InstallMode::online, InstallMode::verify}) {
        fake.server().clear_log();
        auto r = install(fake, dir.path(), mode);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Ошибка скачивания " + fake.base() + f.url_path + ": ")) << r.error();
        EXPECT_EQ(fake.count(f.url_path), 3u) << "three attempts, as for a body with the wrong digest";
        EXPECT_FALSE(fs::exists(dir / f.relative)) << "never stored";
      }

      // As an earlier build stored it.
      fake.serve(f.url_path, f.body);
      // Completes the install properly, so the loop below starts each mode with a stored wrong
      // object in an otherwise whole installation.
      ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
      for (InstallMode mode : {InstallMode::offline, InstallMode::online, InstallMode::verify}) {
        // The wrong body is written again before each mode, because the online and verify runs
        // replace it.
        test::spit(dir / f.relative, body);
        fake.server().clear_log();
        auto r = install(fake, dir.path(), mode);
        if (mode == InstallMode::offline) {
          ASSERT_FALSE(r);
          const std::string title = version ? "Профиль Minecraft" : "Профиль Fabric Loader";
          // The offline error names which description it is, the stored path, and the fault in
          // parentheses.
          EXPECT_TRUE(r.error().starts_with(title + " повреждён: " + (dir / f.relative).string() + " (")) << r.error();
          EXPECT_TRUE(r.error().ends_with("). Запустите игру онлайн или нажмите «Починить»")) << r.error();
          EXPECT_EQ(test::slurp(dir / f.relative), body);
          EXPECT_TRUE(fake.server().requests().empty());
          continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::slurp(dir / f.relative), f.body);
        EXPECT_EQ(fake.count(f.url_path), 1u);
        // The result carries the fetched object, not the stored wrong one.
        EXPECT_EQ(version ? r->version : r->loader_profile, *json::parse(f.body));
      }
    }
  }
}

// Online, an intact description is used without asking the manifest. When verifying, the manifest
// is asked, but a service that cannot be reached leaves a readable description standing.
TEST(GameFiles, VerifyWithoutTheManifestKeepsAReadableDescription) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // The manifest now answers 503 to every request.
  fake.fail(fake.version_manifest().url_path, 503);
  fake.server().clear_log();
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // Online, a readable description is used as stored, so the failing manifest is never asked.
  EXPECT_EQ(fake.server().requests().size(), 0u);
  auto r = install(fake, dir.path(), InstallMode::verify);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.count(fake.version_manifest().url_path), 1u);
  // Verifying asks the manifest once, gets 503, and keeps the description without fetching it.
  EXPECT_EQ(fake.count(fake.version_json().url_path), 0u);

  // An unreadable one cannot stand: without the manifest, its error ends the call.
  test::spit(dir / fake.version_json().relative, "<html></html>");
  auto broken = install(fake, dir.path(), InstallMode::verify);
  ASSERT_FALSE(broken);
  EXPECT_EQ(fake.count(fake.version_json().url_path), 0u);
}

TEST(GameFiles, UnreachableMetadataServiceGivesTheClientMessage) {
  FakeGameServices fake;
  TempDir dir;
  Endpoints e = fake.endpoints();
  // Port 1 on the loopback address is used so the request fails at connection level rather than
  // with an HTTP status.
  e.game_meta_base = "http://127.0.0.1:1";
  auto r = ensure_vanilla_and_fabric(quick(e), dir.path(), "1.21.11", "0.18.4");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // The run's error is the HTTP client's own message. It does not carry the download prefix other
  // failures get.
  EXPECT_FALSE(r.error().starts_with("Ошибка")) << "the HTTP client's message comes unchanged: " << r.error();
}

TEST(GameFiles, ClientWithoutAddress) {
  FakeGameServices fake;
  TempDir dir;
  Json v = *json::parse(fake.version_json().body);
  // Removes the client url from a description stored before any install. The online run uses the
  // stored description as it is.
  v["downloads"]["client"].erase("url");
  put_version(dir.path(), "1.21.11", v);
  auto sink = std::make_shared<StatusRecorder>();
  auto r = install(fake, dir.path(), InstallMode::online, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не найден URL client.jar");
  // Progress stops after 46, the step that would download the client.
  EXPECT_EQ(sink->percents(), (std::vector<int>{40, 46}));
}

// The step text is fixed and names 1.21.11 even though 1.20.4 is installed, while the files
// themselves go under the 1.20.4 folders.
TEST(GameFiles, OtherGameVersionStillNamesTheDefaultInItsStep) {
  FakeGameServices fake(GameServicesOptions{.game_version = "1.20.4", .asset_count = 1});
  TempDir dir;
  auto sink = std::make_shared<StatusRecorder>();
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online, sink));
  EXPECT_EQ(sink->steps()[1], "Скачивание клиента Minecraft 1.21.11...");
  EXPECT_TRUE(fs::exists(dir / "versions/1.20.4/1.20.4.jar"));
  EXPECT_TRUE(fs::exists(dir / "versions/fabric-loader-0.18.4-1.20.4/fabric-loader-0.18.4-1.20.4.json"));
}

TEST(GameFiles, PathsFromDescriptionsNeverLeaveTheirFolder) {
  FakeGameServices fake;
  // Each path either climbs out of the libraries folder, is absolute, or has an empty part
  // ("a//b.jar"). All four must be refused before any request is made.
  for (const char* bad : {"../../escaped.jar", "/tmp/absolute.jar", "a/../../escaped.jar", "a//b.jar"}) {
    TempDir dir;
    const fs::path game = dir / "game";
    Json v = *json::parse(fake.version_json().body);
    v["libraries"] = Json::array({{{"downloads", {{"artifact", {{"path", bad}, {"url", fake.base() + fake.libraries()[0].url_path}}}}}}});
    put_version(game, "1.21.11", v);
    auto r = install(fake, game, InstallMode::online);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("Недопустимый путь")) << r.error();
    // Checks the folder above game, where "../../escaped.jar" would point if it were joined under
    // libraries.
    EXPECT_FALSE(fs::exists(dir / "escaped.jar"));
    EXPECT_EQ(fake.count(fake.libraries()[0].url_path), 0u);
  }
  TempDir dir;
  // A game version that climbs out of the folder must fail and create nothing beside it.
  auto r = install(fake, dir.path(), InstallMode::online, nullptr, "../outside");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside"));
}

// Overwrites the loader profile with one whose first library has a url without a trailing slash.
TEST(GameFiles, LoaderLibraryAddressIsItsUrlFollowedByThePath) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // A profile whose element url lacks the final slash: nothing is added between the two.
  const std::string id = "fabric-loader-0.18.4-1.21.11";
  test::spit(dir / "versions" / id / (id + ".json"),
             json::compact(
                 Json{{"id", id},
                      {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                      {"libraries", Json::array({{{"name", "com.example:extra:1.0"}, {"url", fake.base() + "/maven2"}},
                                                 {{"name", "not-a-coordinate"}},
                                                 {{"url", "no name"}}})}}));
  auto r = install(fake, dir.path(), InstallMode::online);
  ASSERT_FALSE(r);
  // The url and the maven path are joined as they stand: "/maven2" plus
  // "com/example/extra/1.0/extra-1.0.jar" gives "/maven2com/example/...". The fake serves nothing
  // there, hence the 404, and the error shows the address that was built.
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + fake.base() + "/maven2com/example/extra/1.0/extra-1.0.jar");
}

// A loader profile element that gives the jar's `sha1` (as the loader service's profiles do for
// newer loaders): the jar is downloaded against it and re-hashed when verifying, as a game library
// is; without one, a jar with other bytes that is still a whole archive stands (see the table).
TEST(GameFiles, LoaderLibrariesWithDigestsAreCheckedAsTheGamesLibrariesAre) {
  // With loader_library_digests, the served profile gives a sha1 for each loader library.
  FakeGameServices fake(GameServicesOptions{.asset_count = 2, .loader_library_digests = true});
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  expect_complete(fake, dir.path());
  const auto& loader = fake.loader_libraries()[0];  // the loader's own jar, with the main class
  const auto& asm_jar = fake.loader_libraries()[2];
  // Another whole jar of the same size in place of each: online it stands, verifying mends it.
  for (const auto* f : {&loader, &asm_jar}) {
    std::string other = f->body;
    // Byte 10 lies inside the first local header, so the central directory is untouched and the
    // jar still reads as a whole archive, at the same size.
    other[10] = static_cast<char>(other[10] ^ 1);  // inside the first local header: still whole
    test::spit(dir / f->relative, other);
  }
  fake.server().clear_log();
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // Online, a whole jar of the right size is not re-hashed, so no request is made.
  EXPECT_EQ(fake.count(asm_jar.url_path), 0u);
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::verify));
  // Verifying re-hashes against the profile's digest and fetches both jars once each.
  EXPECT_EQ(fake.count(loader.url_path), 1u);
  EXPECT_EQ(fake.count(asm_jar.url_path), 1u);
  expect_complete(fake, dir.path());

  // A served jar with other bytes than the profile's digest is never stored.
  fake.serve(asm_jar.url_path, test::build_zip({{.name = "org/objectweb/asm/Other.class", .data = "other"}}));
  fs::remove(dir / asm_jar.relative);
  fake.server().clear_log();
  auto r = install(fake, dir.path(), InstallMode::online);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Несовпадение SHA-1 для " + fake.base() + asm_jar.url_path);
  // Three refused attempts, and nothing stored at the jar's path.
  EXPECT_EQ(fake.count(asm_jar.url_path), 3u);
  EXPECT_FALSE(fs::exists(dir / asm_jar.relative));
}

// A game library whose described digest is that of a jar cut short (what an earlier build could
// store from a cut reply of a service that published it so): verifying judges it as a launch does,
// so no mode takes it. Online and when verifying it is fetched again and every attempt is refused;
// offline the error names it. A jar that the verifying run confirms is thus one that a launch takes.
TEST(GameFiles, AJarNotWholeIsRefusedInEveryModeThoughItsDigestMatches) {
  // The fake publishes, with its digest, a jar one byte short of a whole archive. So the digest
  // matches the cut bytes.
  const std::string path = "com/example/alpha/1.0/alpha-1.0.jar";
  const std::string whole = test::build_zip({{.name = "a/A.class", .data = "alpha"}});
  const std::string cut = whole.substr(0, whole.size() - 1);
  FakeGameServices fake(GameServicesOptions{.asset_count = 2, .library_bodies = {{path, cut}}});
  const auto& alpha = fake.libraries()[0];
  ASSERT_EQ(alpha.relative, "libraries/" + path);
  TempDir dir;
  // Online, the cut reply is refused, so the test writes the cut jar itself, as an earlier run
  // might have stored it.
  ASSERT_FALSE(install(fake, dir.path(), InstallMode::online)) << "a cut body is never stored";
  test::spit(dir / alpha.relative, cut);
  const std::string refused = "Ошибка скачивания " + fake.base() + alpha.url_path +
                              ": архив ZIP обрезан или повреждён: в нём нет читаемого конца центрального каталога";
  // Online and verify fetch again and refuse every attempt, while offline names the file. No mode
  // accepts the cut jar.
  for (InstallMode mode : {InstallMode::online, InstallMode::verify, InstallMode::offline}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fake.server().clear_log();
    auto r = install(fake, dir.path(), mode);
    ASSERT_FALSE(r) << "the cut jar was taken";
    if (mode == InstallMode::offline) {
      EXPECT_EQ(r.error(), "Файл " + (dir / alpha.relative).string() +
                               " не читается или повреждён (архив ZIP обрезан или повреждён: в нём нет читаемого "
                               "конца центрального каталога). Запустите игру онлайн или нажмите «Починить»");
      EXPECT_EQ(fake.server().requests().size(), 0u);
    } else {
      EXPECT_EQ(r.error(), refused);
      EXPECT_EQ(fake.count(alpha.url_path), 3u);
    }
    // The stored cut jar is left as it was in every mode.
    EXPECT_EQ(test::slurp(dir / alpha.relative), cut);
  }
}

// A loader library from a server that frames it wrongly: cut short on a closed connection (a
// Content-Length longer than what came), a Content-Length one byte short (the jar cut where the
// transfer cannot tell), a 206 to a request that asked for no range, or gzip-encoded though the
// request asked for no coding. Every attempt fails, nothing is stored, and the error says why;
// once the server answers properly the jar is installed whole.
TEST(GameFiles, ALoaderLibraryServedCutPartialOrEncodedIsNeverStored) {
  FakeGameServices fake(GameServicesOptions{.asset_count = 2});
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  // This jar's url is built from loader_maven_root, so pointing that root at the framed server
  // below moves only such jars there.
  const auto& asm_jar = fake.loader_libraries()[2];  // fetched from the default repository root
  const fs::path stored = dir / asm_jar.relative;
  // A server whose reply framing each case sets, to serve lengths, statuses and encodings that an
  // ordinary server would not send.
  test::FramedHttpServer repository;
  Endpoints endpoints = fake.endpoints();
  endpoints.loader_maven_root = repository.base() + "/maven/";
  const std::string url = repository.base() + asm_jar.url_path;
  const std::string& body = asm_jar.body;
  struct Case {
    const char* what;
    test::Framing framing;
    std::string served;
    test::ReplyHead head;
    std::string error_start;
  };
  const Case cases[] = {
      {"cut on a closed connection", test::Framing::length_larger, body, {}, "Ошибка чтения потока " + url + ": "},
      {"a Content-Length one byte short", test::Framing::length_smaller, body, {},
       "Ошибка скачивания " + url + ": архив ZIP обрезан или повреждён"},
      {"a 206 with the first half", test::Framing::length, body.substr(0, body.size() / 2),
       {.status = "206 Partial Content",
        .lines = {"Content-Range: bytes 0-" + std::to_string(body.size() / 2 - 1) + "/" + std::to_string(body.size())}},
       "HTTP 206 Partial Content при скачивании " + url},
      {"gzip-encoded", test::Framing::chunked, test::gzip(body), {.lines = {"Content-Encoding: gzip"}},
       "Ответ " + url + " пришёл сжатым (Content-Encoding: gzip), а сжатие не запрашивалось"},
  };
  // Each framing is tried online and when verifying, with the stored jar removed first so the run
  // must fetch it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (InstallMode mode : {InstallMode::online, InstallMode::verify}) {
      fs::remove(stored);
      repository.set(c.framing, c.served, c.head);
      // The server's request count is cumulative, so the difference from before gives this run's
      // attempts.
      const std::size_t before = repository.requests();
      auto r = ensure_vanilla_and_fabric(quick(endpoints, mode), dir.path(), "1.21.11", "0.18.4");
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
      // Three requests per run: each misframed reply counts as a failed attempt and is retried.
      EXPECT_EQ(repository.requests() - before, 3u) << "retried like any failed attempt";
      EXPECT_FALSE(fs::exists(stored)) << "never stored";
    }
  }
  // A correctly framed reply makes the same run install the jar byte for byte.
  repository.set(test::Framing::length, body);
  ASSERT_TRUE(ensure_vanilla_and_fabric(quick(endpoints), dir.path(), "1.21.11", "0.18.4"));
  EXPECT_EQ(test::slurp(stored), body);
}

// The loader profile must name a main class that is in a jar of the classpath. A stored profile
// that does not (or whose main class is blank, or whose library list is empty) is fetched again
// online and when verifying; offline, the error names the class or the profile's fault. A served
// profile whose class is in no jar starts nothing: the error names the class.
TEST(GameFiles, ALoaderProfileWhoseMainClassIsInNoJarIsFetchedAgainOrNamed) {
  FakeGameServices fake(GameServicesOptions{.asset_count = 2});
  const auto& f = fake.loader_profile();
  const Json published = *json::parse(f.body);
  // Serialises a changed copy of the published profile, so each case differs from it in one place.
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json v = published;
    change(v);
    return json::pretty(v);
  };
  // offline_error holds the expected offline text with "{path}" where the profile's path goes; a
  // blank mainClass of spaces and a tab counts as empty.
  struct Case {
    const char* what;
    std::string stored;
    std::string offline_error;  // "{path}" stands for the profile's path
  };
  const std::string missing_class =
      "Главный класс com.example.Missing из профиля Fabric Loader {path} не найден ни в одной библиотеке игры. "
      "Запустите игру онлайн или нажмите «Починить»";
  const Case cases[] = {
      {"an empty mainClass", changed([](Json& v) { v["mainClass"] = ""; }),
       "Профиль Fabric Loader повреждён: {path} (пустое поле mainClass). Запустите игру онлайн или нажмите «Починить»"},
      {"a blank mainClass", changed([](Json& v) { v["mainClass"] = " \t"; }),
       "Профиль Fabric Loader повреждён: {path} (пустое поле mainClass). Запустите игру онлайн или нажмите «Починить»"},
      {"an empty libraries list", changed([](Json& v) { v["libraries"] = Json::array(); }),
       "Профиль Fabric Loader повреждён: {path} (пустой список libraries). Запустите игру онлайн или нажмите «Починить»"},
      {"a main class in no jar", changed([](Json& v) { v["mainClass"] = "com.example.Missing"; }), missing_class},
      {"the loader's own jar left out",
       changed([](Json& v) {
         // Drops the first library, the loader's own jar, and names a class that no remaining jar
         // holds.
         v["libraries"].erase(0);
         v["mainClass"] = "com.example.Missing";
       }),
       missing_class},
  };
  // Each case starts from a fresh complete install. The profile is then rewritten before each
  // mode, because online and verify replace it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
    const fs::path path = dir / f.relative;
    for (InstallMode mode : {InstallMode::offline, InstallMode::online, InstallMode::verify}) {
      test::spit(path, c.stored);
      fake.server().clear_log();
      auto r = install(fake, dir.path(), mode);
      if (mode == InstallMode::offline) {
        ASSERT_FALSE(r);
        std::string expected = c.offline_error;
        // Replaces the six characters of "{path}" with the profile's path.
        expected.replace(expected.find("{path}"), 6, path.string());
        EXPECT_EQ(r.error(), expected);
        EXPECT_EQ(test::slurp(path), c.stored) << "offline, nothing is fetched";
        EXPECT_TRUE(fake.server().requests().empty());
        continue;
      }
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::slurp(path), f.body) << "fetched again";
      EXPECT_EQ(fake.count(f.url_path), 1u);
      EXPECT_EQ(r->loader_profile, published);
    }
  }

  // The service itself serves a profile whose class is in no jar: no game can start from it.
  fake.serve(f.url_path, changed([](Json& v) { v["mainClass"] = "com.example.Missing"; }));
  // The served profile's class is in no jar. The run must fail whether or not another bad profile
  // was stored first, and the error names the served class.
  for (const bool stored_first : {false, true}) {
    TempDir dir;
    if (stored_first) test::spit(dir / f.relative, changed([](Json& v) { v["mainClass"] = "com.example.Gone"; }));
    auto r = install(fake, dir.path(), InstallMode::online);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Главный класс com.example.Missing из профиля Fabric Loader " + (dir / f.relative).string() +
                             " не найден ни в одной библиотеке игры: игра не запустится");
  }
}

TEST(GameFiles, NativesAreExtractedOnEveryRunButNeverOverwritten) {
  FakeGameServices fake;
  TempDir dir;
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::online));
  const fs::path natives = dir / "versions/1.21.11/natives";
  // A native the player changed is left as it is, while one that was removed is extracted again,
  // even offline.
  test::spit(natives / "liblwjgl.so", "kept by the player");
  fs::remove(natives / "liblwjgl_opengl.so");
  ASSERT_TRUE(install(fake, dir.path(), InstallMode::offline));
  EXPECT_EQ(test::slurp(natives / "liblwjgl.so"), "kept by the player");
  EXPECT_EQ(test::slurp(natives / "liblwjgl_opengl.so"), fake.native_files().at("liblwjgl_opengl.so"));
}

// Worked cases: group dots become slashes; a classifier after the version is dropped; "@jar" stays
// part of the version; fewer than three parts give no path. "::" gives three empty parts, so "" +
// "/" + "" + "/" + "" + "/" + "-.jar" gives "///-.jar".
TEST(GameFiles, MavenToPathTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"net.fabricmc:fabric-loader:0.18.4", "net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar"},
      {"a.b:c:1.0:natives", "a/b/c/1.0/c-1.0.jar"},
      {"org.ow2.asm:asm:9.9@jar", "org/ow2/asm/asm/9.9@jar/asm-9.9@jar.jar"},
      {"a:b", std::nullopt},
      {"", std::nullopt},
      {"::", "///-.jar"},
  };
  for (const auto& [coordinate, path] : cases) EXPECT_EQ(maven_to_path(coordinate), path) << coordinate;
}

TEST(GameFiles, RuleTable) {
  // Builds a rule with the given action and, when os is not null, an os name condition.
  const auto allow = [](const char* os) {
    Json r = {{"action", "allow"}};
    if (os != nullptr) r["os"] = {{"name", os}};
    return r;
  };
  const auto disallow = [](const char* os) {
    Json r = {{"action", "disallow"}};
    if (os != nullptr) r["os"] = {{"name", os}};
    return r;
  };
  struct Case {
    Json library;
    bool windows;
    bool linux;
  };
  // As the table pins them: no rules, or rules that are not a list, allow the library; an empty
  // list refuses it; actions are matched case-sensitively ("Allow" refuses); a rule whose action
  // is not text leaves the library allowed; and os.arch is not looked at.
  const Case cases[] = {
      {Json::object(), true, true},
      {Json{{"rules", "x"}}, true, true},
      {Json{{"rules", Json::array()}}, false, false},
      {Json{{"rules", Json::array({allow(nullptr), disallow("osx")})}}, true, true},
      {Json{{"rules", Json::array({allow("osx")})}}, false, false},
      {Json{{"rules", Json::array({Json::object()})}}, true, true},
      {Json{{"rules", Json::array({disallow("windows")})}}, false, false},
      {Json{{"rules", Json::array({allow(nullptr), disallow("windows")})}}, false, true},
      {Json{{"rules", Json::array({allow("windows")})}}, true, false},
      {Json{{"rules", Json::array({allow("linux")})}}, false, true},
      {Json{{"rules", Json::array({{{"action", "Allow"}}})}}, false, false},
      {Json{{"rules", Json::array({{{"action", 1}}})}}, true, true},
      {Json{{"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "windows"}, {"arch", "x86"}}}}})}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_allows_os(c.library, windows_profile()), c.windows) << c.library.dump();
    EXPECT_EQ(rule_allows_os(c.library, linux_profile()), c.linux) << c.library.dump();
  }
}

// On the Windows profile, only a ".dll" entry outside META-INF is taken, and it lands under its
// bare file name. The uppercase ".DLL" and the folder entry "c.dll/" are not extracted.
TEST(GameFiles, ExtractNativesWindowsRowAsWritten) {
  TempDir dir;
  const fs::path jar = dir / "n.jar";
  test::spit(jar, test::build_zip({
                      {.name = "META-INF/x.dll", .data = "meta"},
                      {.name = "win/x64/a.dll", .data = "a"},
                      {.name = "b.DLL", .data = "b"},
                      {.name = "c.dll/", .data = ""},
                  }));
  const fs::path natives = dir / "natives";
  fs::create_directories(natives);
  extract_natives(jar, natives, windows_profile());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(natives)) names.push_back(e.path().filename().string());
  // win/x64/a.dll lands as a.dll directly in the natives folder, with its directory parts dropped.
  EXPECT_EQ(names, std::vector<std::string>{"a.dll"});
  EXPECT_EQ(test::slurp(natives / "a.dll"), "a");
}

// A jar mixing entries that climb out, an absolute path, a symbolic link, an entry with a wrong
// CRC and one good file.
TEST(GameFiles, ExtractNativesSkipsHostileAndBrokenEntries) {
  TempDir dir;
  const fs::path jar = dir / "n.jar";
  test::spit(jar, test::build_zip({
                      {.name = "../../evil.so", .data = "evil"},
                      {.name = "/abs/evil2.so", .data = "evil"},
                      {.name = "link.so", .data = "/etc/passwd", .unix_mode = 0120777},
                      {.name = "bad.so", .data = std::string(4000, 'x'), .bad_crc = true},
                      {.name = "ok/good.so", .data = "good"},
                  }));
  // The natives folder is two levels down, so an escape through "../../" would show up in the
  // checks below.
  const fs::path natives = dir / "deep" / "natives";
  fs::create_directories(natives);
  extract_natives(jar, natives, linux_profile());
  EXPECT_FALSE(fs::exists(dir / "evil.so"));
  EXPECT_FALSE(fs::exists(dir / "deep" / "evil.so"));
  EXPECT_FALSE(fs::exists(natives / "link.so"));
  EXPECT_FALSE(fs::exists(natives / "bad.so")) << "a failed copy leaves no half file";
  EXPECT_EQ(test::slurp(natives / "good.so"), "good");
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(natives)) ++count;
  // Only good.so is written, under its bare name, and no other file appears.
  EXPECT_EQ(count, 1u);
  // A missing jar and a file that is not an archive are both passed over without an exception.
  extract_natives(dir / "missing.jar", natives, linux_profile());  // never fails
  test::spit(dir / "not.jar", "not an archive");
  extract_natives(dir / "not.jar", natives, linux_profile());
}

}  // namespace
}  // namespace qm::mc
