#include "mods/modrinth_install.hpp"

#include "platform/digest.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_status_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <future>
#include <set>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::CatalogueFile;
using test::CatalogueProject;
using test::FakeCatalogue;
using test::Reply;
using Names = std::vector<std::string>;

class ModrinthInstall : public ::testing::Test {
 protected:
  std::expected<Names, std::string> install(std::string_view id) {
    return modrinth_install(Catalogue{cat.base()}, game.path(), id);
  }
  fs::path mods() const { return game.path() / "mods"; }
  std::set<std::string> mods_folder() const {
    std::set<std::string> out;
    if (!fs::exists(mods())) return out;
    for (const auto& e : fs::directory_iterator(mods())) out.insert(e.path().filename().string());
    return out;
  }
  std::string content_of(const std::string& name) const { return test::slurp(mods() / name).value_or("<missing>"); }

  FakeCatalogue cat;
  test::TempDir game;
};

// --- the walk ---------------------------------------------------------------------------------

TEST_F(ModrinthInstall, WritesTheProjectAndItsRequiredDependenciesDepthFirstInReverse) {
  cat.add_project({.id = "R", .required = {"A", "B"}, .optional = {"O"}});
  cat.add_project({.id = "A"});
  cat.add_project({.id = "B"});
  cat.add_project({.id = "O"});
  auto r = install("R");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Names{"R.jar", "B.jar", "A.jar"}));
  EXPECT_EQ(cat.version_requests(), (Names{"R", "B", "A"}));
  EXPECT_EQ(mods_folder(), (std::set<std::string>{"R.jar", "A.jar", "B.jar"}));
  EXPECT_EQ(content_of("R.jar"), CatalogueFile{}.content);
}

TEST_F(ModrinthInstall, VersionRequestCarriesTheFiltersAndTheCatalogueUserAgent) {
  cat.add_project({.id = "R"});
  ASSERT_TRUE(install("R").has_value());
  auto log = cat.version_request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v2/project/R/version?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D");
  EXPECT_EQ(log[0].query, (std::multimap<std::string, std::string>{{"game_versions", R"(["1.21.11"])"},
                                                                    {"loaders", R"(["fabric"])"}}));
  EXPECT_EQ(log[0].header("User-Agent"), "QuillMarrow-Launcher/1.1.0 (support@quillmarrow.ru)");
}

TEST_F(ModrinthInstall, CycleEndsThroughTheVisitedSet) {
  cat.add_project({.id = "A", .required = {"B"}});
  cat.add_project({.id = "B", .required = {"A"}});
  auto r = install("A");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Names{"A.jar", "B.jar"}));
  EXPECT_EQ(cat.version_requests(), (Names{"A", "B"}));
}

TEST_F(ModrinthInstall, StopsTwoLevelsBelowTheRequestedProject) {
  cat.add_project({.id = "R", .required = {"A"}});
  cat.add_project({.id = "A", .required = {"B"}});
  cat.add_project({.id = "B", .required = {"C"}});
  cat.add_project({.id = "C"});
  auto r = install("R");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Names{"R.jar", "A.jar", "B.jar"}));
  EXPECT_EQ(cat.version_requests(), (Names{"R", "A", "B"}));
}

TEST_F(ModrinthInstall, ProjectFirstMetTooDeepIsNotInstalledLater) {
  // R -> A, B; B -> X -> C; A -> C. B's branch meets C at depth 3 first, so A's C is skipped.
  cat.add_project({.id = "R", .required = {"A", "B"}});
  cat.add_project({.id = "A", .required = {"C"}});
  cat.add_project({.id = "B", .required = {"X"}});
  cat.add_project({.id = "X", .required = {"C"}});
  cat.add_project({.id = "C"});
  auto r = install("R");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Names{"R.jar", "B.jar", "X.jar", "A.jar"}));
  EXPECT_EQ(cat.file_downloads("C", 0), 0u);
}

TEST_F(ModrinthInstall, PresentTargetIsKeptButItsDependenciesAreStillWalked) {
  cat.add_project({.id = "R", .required = {"A"}});
  cat.add_project({.id = "A"});
  test::spit(mods() / "R.jar", "my own build");
  auto r = install("R");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Names{"A.jar"}));
  EXPECT_EQ(content_of("R.jar"), "my own build");
  EXPECT_EQ(cat.file_downloads("R", 0), 0u);

  // A second install writes nothing: the reply is an empty list.
  auto again = install("R");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, Names{});
}

TEST_F(ModrinthInstall, PicksThePrimaryFileElseTheFirst) {
  cat.add_project({.id = "P",
                   .files = {{.filename = "first.jar", .content = "1", .primary = false},
                             {.filename = "second.jar", .content = "2", .primary = true}}});
  cat.add_project({.id = "N",
                   .files = {{.filename = "n1.jar", .content = "1", .primary = false},
                             {.filename = "n2.jar", .content = "2", .primary = false}}});
  EXPECT_EQ(install("P"), (Names{"second.jar"}));
  EXPECT_EQ(install("N"), (Names{"n1.jar"}));
  EXPECT_EQ(content_of("second.jar"), "2");
  EXPECT_EQ(content_of("n1.jar"), "1");
}

TEST_F(ModrinthInstall, FileWithoutNameOrHashes) {
  cat.add_project({.id = "P", .files = {{.omit_filename = true, .with_hashes = false}}});
  EXPECT_EQ(install("P"), (Names{"mod.jar"}));
  EXPECT_EQ(content_of("mod.jar"), CatalogueFile{}.content);
}

TEST_F(ModrinthInstall, DigestIsComparedWithoutCaseAndAMismatchWritesNothing) {
  const std::string body = "the jar";
  std::string upper = digest::sha512(body);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  cat.add_project({.id = "U", .files = {{.content = body, .sha512_override = upper}}});
  EXPECT_EQ(install("U"), (Names{"U.jar"}));

  cat.add_project({.id = "R", .required = {"BAD"}});
  cat.add_project({.id = "BAD", .files = {{.content = body, .sha512_override = digest::sha512("other")}}});
  EXPECT_EQ(install("R"), std::unexpected(std::string("Несовпадение SHA-512 при скачивании BAD.jar")));
  // Files of earlier projects of the walk stay; nothing else is left behind.
  EXPECT_EQ(mods_folder(), (std::set<std::string>{"U.jar", "R.jar"}));
}

// Any name the folder can hold installs, up to the longest (255 bytes): the temporary file's name
// does not grow with the target's.
TEST_F(ModrinthInstall, LongValidFileNamesInstall) {
  for (std::size_t length : {200u, 239u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".jar";
    cat.add_project({.id = "L" + std::to_string(length), .files = {{.filename = name, .content = "long"}}});
    EXPECT_EQ(install("L" + std::to_string(length)), (Names{name}));
    EXPECT_EQ(content_of(name), "long");
  }
  EXPECT_EQ(mods_folder().size(), 4u) << "no temporary file is left";
}

TEST_F(ModrinthInstall, HostileFileNamesAreRefusedBeforeAnythingIsWritten) {
  for (const std::string& name : std::vector<std::string>{"../evil.jar", "sub/evil.jar", "..", ".", "", std::string("a\0b.jar", 7),
                           "..\\evil.jar", "/abs/evil.jar", "C:evil.jar"}) {
    cat.add_project({.id = "H", .files = {{.filename = name}}});
    auto r = install("H");
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().starts_with("Недопустимое имя файла")) << r.error();
    EXPECT_EQ(cat.file_downloads("H", 0), 0u) << name;
  }
  EXPECT_EQ(mods_folder(), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(game.path() / "evil.jar"));
}

TEST_F(ModrinthInstall, ProjectIdCannotReshapeTheRequest) {
  cat.add_project({.id = "ok"});
  for (std::string id : {"..", ".", ""}) {
    EXPECT_EQ(install(id), std::unexpected("Некорректный идентификатор проекта Modrinth: " + id)) << id;
  }
  EXPECT_TRUE(cat.version_requests().empty());

  // Anything else goes into one path segment, percent-encoded.
  auto r = install("../../v2/search?x=1#y");
  EXPECT_EQ(r, std::unexpected(std::string("Modrinth вернул HTTP 404 Not Found для ../../v2/search?x=1#y")));
  auto log = cat.version_request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target.substr(0, log[0].target.find('?')), "/v2/project/..%2F..%2Fv2%2Fsearch%3Fx%3D1%23y/version");
  EXPECT_TRUE(cat.search_requests().empty());
}

TEST_F(ModrinthInstall, DependencyEntriesThatAreNotRequiredTextsAreIgnored) {
  auto versions = cat.versions_json({.id = "R"});
  versions[0]["dependencies"] = nlohmann::json::parse(R"([
      {"project_id": "E", "dependency_type": "embedded"},
      {"project_id": "I", "dependency_type": "incompatible"},
      {"project_id": 5, "dependency_type": "required"},
      {"dependency_type": "required", "version_id": "abc"},
      {"project_id": "Q", "dependency_type": "Required"},
      "A",
      {"project_id": "A", "dependency_type": "required"}])");
  cat.set_versions("R", versions);
  cat.add_project({.id = "A"});
  cat.http().reply("GET", cat.file_path("R", 0), Reply{.body = CatalogueFile{}.content});
  EXPECT_EQ(install("R"), (Names{"R.jar", "A.jar"}));
  EXPECT_EQ(cat.version_requests(), (Names{"R", "A"}));
}

// --- failures ---------------------------------------------------------------------------------

TEST_F(ModrinthInstall, VersionFailures) {
  auto version_with = [&](const char* files_json) {
    auto v = cat.versions_json({.id = "X"});
    v[0]["files"] = nlohmann::json::parse(files_json);
    return v.dump();
  };
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases{
      {"status 404", {.status = 404, .body = R"({"error":"not_found"})"}, "Modrinth вернул HTTP 404 Not Found для X"},
      {"status 503", {.status = 503, .body = "busy"}, "Modrinth вернул HTTP 503 Service Unavailable для X"},
      {"empty list", {.body = "[]"}, "Нет версии мода X под Fabric 1.21.11"},
      {"not JSON", {.body = "<html>"}, "error decoding response body: " + json::parse("<html>").error()},
      {"not a list", {.body = R"({"files":[]})"}, "error decoding response body: invalid type: map, expected a sequence"},
      {"too deep", {.body = std::string(300, '[') + std::string(300, ']')},
       "error decoding response body: " + json::parse(std::string(300, '[') + std::string(300, ']')).error()},
      {"files not a list", {.body = version_with(R"({"url":"x"})")}, "У версии отсутствуют файлы"},
      {"files missing", {.body = R"([{"id":"v"}])"}, "У версии отсутствуют файлы"},
      {"files empty", {.body = version_with("[]")}, "Не найден .jar файл"},
      {"url missing", {.body = version_with(R"([{"filename":"x.jar","primary":true}])")}, "Не найден URL файла"},
      {"url not text", {.body = version_with(R"([{"filename":"x.jar","url":7}])")}, "Не найден URL файла"},
  };
  for (const auto& c : cases) {
    cat.set_versions_reply("X", c.reply);
    EXPECT_EQ(install("X"), std::unexpected(c.error)) << c.name;
  }
  EXPECT_EQ(mods_folder(), std::set<std::string>{});
}

TEST_F(ModrinthInstall, CutRepliesAreJudgedByTheirStatusFirst) {
  // The version list: a head with a bad status gives the status text, a good one the client's text.
  cat.http().handle("GET", "/v2/project/X/version", FakeCatalogue::cut_reply(404));
  EXPECT_EQ(install("X"), std::unexpected(std::string("Modrinth вернул HTTP 404 Not Found для X")));
  cat.http().handle("GET", "/v2/project/X/version", FakeCatalogue::cut_reply(200));
  auto cut = install("X");
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().starts_with("Ошибка загрузки версии")) << cut.error();
  EXPECT_FALSE(cut.error().starts_with("Modrinth вернул HTTP")) << cut.error();

  // The file: the same, each text naming its address, and nothing is written either way.
  cat.add_project({.id = "F"});
  cat.http().handle("GET", cat.file_path("F", 0), FakeCatalogue::cut_reply(503));
  EXPECT_EQ(install("F"), std::unexpected("Modrinth вернул HTTP 503 Service Unavailable для " + cat.file_url("F", 0)));
  cat.http().handle("GET", cat.file_path("F", 0), FakeCatalogue::cut_reply(200));
  auto cut_file = install("F");
  ASSERT_FALSE(cut_file.has_value());
  EXPECT_TRUE(cut_file.error().starts_with("Ошибка чтения потока " + cat.file_url("F", 0) + ": ")) << cut_file.error();
  EXPECT_EQ(mods_folder(), std::set<std::string>{});
}

TEST_F(ModrinthInstall, VersionRequestThatGetsNoReply) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  auto r = modrinth_install(Catalogue{dead}, game.path(), "X");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Ошибка загрузки версии X: ")) << r.error();

  cat.set_versions_reply("X", Reply{.body = "[]", .delay = std::chrono::milliseconds(1500)});
  auto slow = modrinth_install(Catalogue{cat.base(), std::chrono::milliseconds(200)}, game.path(), "X");
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().starts_with("Ошибка загрузки версии X: ")) << slow.error();
}

TEST_F(ModrinthInstall, FileDownloadFailures) {
  // An error page is not saved as a jar.
  cat.add_project({.id = "E"});
  cat.http().reply("GET", cat.file_path("E", 0), Reply{.status = 404, .body = "<h1>Not Found</h1>"});
  EXPECT_EQ(install("E"), std::unexpected("Modrinth вернул HTTP 404 Not Found для " + cat.file_url("E", 0)));

  // Only http and https are followed.
  cat.add_project({.id = "F", .files = {{.url_override = "file:///etc/hostname"}}});
  auto r = install("F");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("\"file\""), std::string::npos) << r.error();

  cat.add_project({.id = "G"});
  cat.http().reply("GET", cat.file_path("G", 0),
                   Reply{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
  auto redirected = install("G");
  ASSERT_FALSE(redirected.has_value());
  EXPECT_NE(redirected.error().find("\"file\""), std::string::npos) << redirected.error();

  EXPECT_EQ(mods_folder(), std::set<std::string>{});
}

// A file reply is the mod's file when it is a 200 or a 203 (passed on by a proxy) whose body is in
// no content coding that compresses it; any other coding label leaves the bytes as they are. A part,
// no content, or a compressed body is not saved as a jar, and the text names the address. The
// digest is checked as always.
TEST_F(ModrinthInstall, AFileIsSavedOnlyFromAReplyThatHoldsItsBytesWhole) {
  const std::string jar = CatalogueFile{}.content;
  const auto coded = [&](std::string label) {
    return Reply{.status = 200, .body = jar, .headers = {{"Content-Encoding", std::move(label)}}};
  };
  const auto compressed_text = [](const std::string& label) {
    return "Ответ {url} пришёл сжатым (Content-Encoding: " + label + "), а сжатие не запрашивалось";
  };
  struct Case {
    std::string id;
    Reply reply;
    std::string error;  // after "{url}" is put in; empty: the file is saved
  };
  const Case cases[] = {
      {"partial", Reply{.status = 206, .body = "PK\x03\x04", .headers = {{"Content-Range", "bytes 0-3/100"}}},
       "Modrinth вернул HTTP 206 Partial Content для {url}"},
      {"empty", Reply{.status = 204}, "Modrinth вернул HTTP 204 No Content для {url}"},
      {"gzip", coded("gzip"), compressed_text("gzip")},
      {"xgzip", coded("x-gzip"), compressed_text("x-gzip")},
      {"deflate", coded("Deflate"), compressed_text("Deflate")},
      {"br", coded("br"), compressed_text("br")},
      {"zstd", coded("zstd"), compressed_text("zstd")},
      {"compress", coded("compress"), compressed_text("compress")},
      {"xcompress", coded("x-compress"), compressed_text("x-compress")},
      {"listed", coded("identity, gzip"), compressed_text("identity, gzip")},
      {"proxied", Reply{.status = 203, .body = jar}, ""},
      {"none", coded("none"), ""},
      {"charset", coded("UTF-8"), ""},
      {"binary", coded("binary"), ""},
      {"identity", coded(" Identity "), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    cat.add_project({.id = c.id});
    Reply reply = c.reply;
    reply.content_type = "application/java-archive";
    cat.http().reply("GET", cat.file_path(c.id, 0), reply);
    std::string expected = c.error;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, cat.file_url(c.id, 0));
    auto r = install(c.id);
    if (expected.empty()) {
      EXPECT_EQ(r, (Names{c.id + ".jar"}));
      EXPECT_EQ(content_of(c.id + ".jar"), jar);
    } else {
      EXPECT_EQ(r, std::unexpected(expected));
      EXPECT_FALSE(fs::exists(mods() / (c.id + ".jar")));
    }
  }
}

TEST_F(ModrinthInstall, MissingModsFolderIsCreatedAndAnUncreatableOneFails) {
  cat.add_project({.id = "R"});
  const auto nested = game.path() / "deep" / "game";
  EXPECT_EQ(modrinth_install(Catalogue{cat.base()}, nested, "R"), (Names{"R.jar"}));
  EXPECT_TRUE(fs::exists(nested / "mods" / "R.jar"));

  test::spit(game.path() / "file", "x");
  auto r = modrinth_install(Catalogue{cat.base()}, game.path() / "file", "R");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(cat.version_requests().size() == 1u) << "nothing asked once the folder failed";
}

TEST_F(ModrinthInstall, ConcurrentInstallsLeaveOneWholeFile) {
  const std::string body(4 << 20, 'j');
  cat.add_project({.id = "R", .files = {{.content = body}}});
  // Both downloads are held until both have been asked for, so both installs write the file.
  auto both = std::make_shared<std::barrier<>>(2);
  cat.http().handle("GET", cat.file_path("R", 0), [both, body](const httplib::Request&, httplib::Response& res) {
    both->arrive_and_wait();
    res.set_content(body, "application/java-archive");
  });
  auto a = std::async(std::launch::async, [&] { return install("R"); });
  auto b = std::async(std::launch::async, [&] { return install("R"); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.has_value()) << ra.error();
  ASSERT_TRUE(rb.has_value()) << rb.error();
  EXPECT_EQ(*ra, (Names{"R.jar"}));
  EXPECT_EQ(*rb, (Names{"R.jar"}));
  EXPECT_EQ(content_of("R.jar"), body);
  EXPECT_EQ(mods_folder(), (std::set<std::string>{"R.jar"}));
}

}  // namespace
}  // namespace qm::mods
