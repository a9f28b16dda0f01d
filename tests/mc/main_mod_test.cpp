// The main mod kept present and verified against the fake website's manifest: what is downloaded,
// deleted and backed up in each situation, the requests made, the steps sent, and file names from
// the manifest that would leave the mods folder.
#include "mc/main_mod.hpp"

#include "platform/digest.hpp"
#include "support/fake_website.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeWebsite;
using test::Reply;

// The main mod's file name as the fake website gives it; it is the jar's expected name in mods and
// the last part of the download path.
const std::string kName = FakeWebsite::mod_file_name();
// Scripted replies and request counts are keyed on this path, so every case counts the fetches of
// the jar alone.
const std::string kDownload = "/downloads/" + FakeWebsite::mod_file_name();
// Each test writes this config so that whether a backup was made can be read from whether
// quillmarrow.json.launcher-bak exists afterwards.
const std::string kConfig = R"({"safeMode":false})";

// Returns every entry name in dir, with a trailing "/" on folders so a folder at the jar's name
// differs from a file there; a missing dir gives an empty set instead of letting
// directory_iterator throw.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  return out;
}

// One scenario: what stands in mods, how the manifest is changed and what the download endpoint
// replies, then the expected result, request count, progress percents, listing and backup.
struct Case {
  std::string what;
  // The default leaves the fake website's manifest as it is.
  std::function<void(json&)> manifest = [](json&) {};
  std::map<std::string, std::string> files{};  // present in mods; a name ending in "/" is a folder
  std::optional<Reply> download{};             // the download endpoint's reply instead of the jar
  // Outcome.
  std::optional<std::string> digest_of{};  // the digest returned is that of these bytes
  // May hold "{site}", which is replaced by the fake website's base address before comparing,
  // since that address differs between runs.
  std::string error{};                     // else this exact error
  // GETs of the download path; HTTP failures and the gzip reply show 3, while a digest mismatch
  // shows 1, so only the former are retried.
  std::size_t requests = 0;
  // Progress percents sent to the sink: 28 alone when nothing is fetched, 28 then 34 once a
  // download starts.
  std::vector<int> percents{28};
  // The exact listing of mods afterwards, so no partial or temporary download file may remain.
  std::set<std::string> after{};
  // Whether the config backup exists afterwards; an intact jar with nothing else to delete leaves
  // none.
  bool backup = false;
  // Checked byte for byte, because a listing alone would not show that a failed update overwrote
  // the file.
  std::map<std::string, std::string> kept{};  // files of `files` that must hold their bytes after
};

// Each case runs in a fresh isolated environment with a fresh fake website, so files, scripts and
// counts never carry over from one case to the next.
TEST(MainMod, Cases) {
  const std::string jar = FakeWebsite::mod_jar();
  // The hex digest in capitals; padded with blanks below, it shows that the manifest's digest is
  // compared after trimming and without regard to case.
  const std::string upper_sha = [&] {
    std::string s = digest::sha256(jar);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Digest cases with a body the fake serves: "tampered" and half of the jar both fail the digest
  // check; with no scripted download the fake serves the whole jar.
  const Case cases[] = {
      {.what = "missing: downloaded",
       .digest_of = jar, .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true},
      {.what = "intact: nothing fetched, nothing backed up",
       .files = {{kName, jar}},
       .digest_of = jar, .requests = 0, .percents = {28}, .after = {kName}, .backup = false},
      {.what = "damaged: downloaded again",
       .files = {{kName, "damaged"}},
       .digest_of = jar, .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true},
      {.what = "an old version is deleted after a backup, the new one downloaded",
       .files = {{"quillmarrow-1.0.0+1.21.11.jar", "old"}},
       .digest_of = jar, .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true},
      {.what = "an old version beside an intact jar: deleted after a backup, nothing fetched",
       .files = {{kName, jar}, {"QuillMarrow-0.9.JAR", "old"}},
       .digest_of = jar, .requests = 0, .percents = {28}, .after = {kName}, .backup = true},
      {.what = "disabled jars, other mods and folders with a main mod name stay",
       .files = {{kName, jar}, {"quillmarrow-0.9.jar.disabled", "x"}, {"sodium.jar", "x"}, {"quillmarrow-dir.jar/", ""}},
       .digest_of = jar, .requests = 0, .percents = {28},
       .after = {kName, "quillmarrow-0.9.jar.disabled", "sodium.jar", "quillmarrow-dir.jar/"}, .backup = true},
      {.what = "digest with blanks and capitals matches",
       .manifest = [&](json& m) { m["modSha256"] = "  " + upper_sha + "\t"; },
       .files = {{kName, jar}},
       .digest_of = jar, .requests = 0, .percents = {28}, .after = {kName}},
      {.what = "no digest: a present jar is kept whatever it holds",
       .manifest = [](json& m) { m.erase("modSha256"); },
       .files = {{kName, "anything"}},
       .digest_of = "anything", .requests = 0, .percents = {28}, .after = {kName}},
      {.what = "a digest that is not text counts as none",
       .manifest = [](json& m) { m["modSha256"] = 5; },
       .files = {{kName, "anything"}},
       .digest_of = "anything", .requests = 0, .percents = {28}, .after = {kName}},
      {.what = "a body with another digest is refused and never takes the jar's name",
       .download = Reply{.status = 200, .body = "tampered", .content_type = "application/java-archive"},
       .error = std::string(kModHashMismatch), .requests = 1, .percents = {28, 34}, .after = {}, .backup = true},
      {.what = "an update served cut leaves the working old version as it was",
       .files = {{"quillmarrow-1.0.0+1.21.11.jar", "the working old version"}},
       .download = Reply{.status = 200, .body = jar.substr(0, jar.size() / 2), .content_type = "application/java-archive"},
       .error = std::string(kModHashMismatch), .requests = 1, .percents = {28, 34},
       .after = {"quillmarrow-1.0.0+1.21.11.jar"}, .backup = true,
       .kept = {{"quillmarrow-1.0.0+1.21.11.jar", "the working old version"}}},
      {.what = "an update served cut leaves a jar of the same name as it was",
       .files = {{kName, "damaged"}},
       .download = Reply{.status = 200, .body = jar.substr(0, jar.size() / 2), .content_type = "application/java-archive"},
       .error = std::string(kModHashMismatch), .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true,
       .kept = {{kName, "damaged"}}},
      {.what = "a 203 from a proxy with the whole jar: downloaded",
       .download = Reply{.status = 203, .body = jar, .content_type = "application/java-archive"},
       .digest_of = jar, .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true},
      {.what = "a content coding label that changes nothing: downloaded",
       .download = Reply{.status = 200, .body = jar, .content_type = "application/java-archive",
                         .headers = {{"Content-Encoding", "none"}}},
       .digest_of = jar, .requests = 1, .percents = {28, 34}, .after = {kName}, .backup = true},
      {.what = "a compressed body is refused and never takes the jar's name",
       .files = {{kName, "damaged"}},
       .download = Reply{.status = 200, .body = jar, .content_type = "application/java-archive",
                         .headers = {{"Content-Encoding", "gzip"}}},
       .error = "Ответ {site}" + kDownload + " пришёл сжатым (Content-Encoding: gzip), а сжатие не запрашивалось",
       .requests = 3, .percents = {28, 34}, .after = {kName}, .backup = true, .kept = {{kName, "damaged"}}},
      {.what = "a failed download leaves the old jar",
       .files = {{kName, "damaged"}},
       .download = Reply{.status = 404, .body = ""},
       .error = "HTTP 404 Not Found при скачивании {site}" + kDownload, .requests = 3, .percents = {28, 34},
       .after = {kName}, .backup = true, .kept = {{kName, "damaged"}}},
      {.what = "a failed download leaves the old version",
       .files = {{"quillmarrow-1.0.0+1.21.11.jar", "the working old version"}},
       .download = Reply{.status = 404, .body = ""},
       .error = "HTTP 404 Not Found при скачивании {site}" + kDownload, .requests = 3, .percents = {28, 34},
       .after = {"quillmarrow-1.0.0+1.21.11.jar"}, .backup = true,
       .kept = {{"quillmarrow-1.0.0+1.21.11.jar", "the working old version"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh isolated environment for each case, so files left by the previous case cannot change
    // the listing.
    test::IsolatedEnv env;
    FakeWebsite site;
    const fs::path game = env.game_dir();
    // The config must exist for a backup of it to be observable at all.
    test::spit(game / "config" / "quillmarrow.json", kConfig);
    for (const auto& [name, content] : c.files) {
      // A name ending in "/" makes an empty folder, e.g. "quillmarrow-dir.jar/", which must
      // survive although it looks like a main mod name.
      if (name.ends_with("/")) {
        fs::create_directories(game / "mods" / name);
      } else {
        test::spit(game / "mods" / name, content);
      }
    }
    // Only cases that override the download script it; the rest get the fake's real jar.
    if (c.download) site.script("GET", kDownload, *c.download);
    json manifest = site.manifest();
    // The case edits a copy of the fake's manifest, which is passed in directly rather than
    // fetched.
    c.manifest(manifest);
    Endpoints endpoints;
    endpoints.site_base = site.base();
    auto sink = std::make_shared<test::StatusRecorder>();

    // retry_step of 1ms keeps the three-attempt failure cases fast.
    auto got =
        ensure_mod_integrity({.app = sink, .endpoints = endpoints, .options = {.retry_step = 1ms}}, game, manifest);
    // On success the returned value is the digest of the jar now in place; in the no-digest cases
    // that is the digest of whatever bytes were already on disk, e.g. "anything".
    if (c.digest_of) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, digest::sha256(*c.digest_of));
    } else {
      ASSERT_FALSE(got);
      std::string expected = c.error;
      // Six is the length of "{site}"; only its first occurrence is replaced.
      if (auto at = expected.find("{site}"); at != std::string::npos) expected.replace(at, 6, site.base());
      EXPECT_EQ(got.error(), expected);
    }
    EXPECT_EQ(site.count("GET", kDownload), c.requests);
    EXPECT_EQ(sink->percents(), c.percents);
    EXPECT_EQ(listing(game / "mods"), c.after) << "and nothing of the download left beside";
    // kept lists only files from c.files, so each must still exist and hold its original bytes.
    for (const auto& [name, bytes] : c.kept) EXPECT_EQ(test::slurp(game / "mods" / name), bytes) << name;
    // slurp returns an empty optional for a missing file, so has_value() tells whether the backup
    // was written.
    EXPECT_EQ(test::slurp(game / "config" / "quillmarrow.json.launcher-bak").has_value(), c.backup);
  }
}

// What stands at the jar's name but is neither a regular file nor a link to one is a wrong file,
// replaced like any other: a link (to a device, a pipe, a folder, nothing) is replaced and never
// followed (what it names stays as it was), a pipe is never waited on, an empty folder goes, a
// folder with something in it is moved aside whole. With or without a digest in the manifest, the
// jar in place afterwards is the served one.
TEST(MainMod, WhatIsNotARegularFileAtTheNameIsReplaced) {
  // The served jar; every kind must end with exactly these bytes at the jar's name.
  const std::string jar = FakeWebsite::mod_jar();
  // Each kind is something that would hang, mislead or lose data if opened, followed or deleted
  // naively: a FIFO blocks a reader with no writer, and /dev/zero never ends.
  enum class Kind { pipe, link_to_zero, link_to_pipe, link_to_folder, dangling_link, socket, empty_folder, full_folder };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::pipe, "a pipe"},
      {Kind::link_to_zero, "a link to /dev/zero"},
      {Kind::link_to_pipe, "a link to a pipe"},
      {Kind::link_to_folder, "a link to a folder"},
      {Kind::dangling_link, "a link to nothing"},
      {Kind::socket, "a socket"},
      {Kind::empty_folder, "an empty folder"},
      {Kind::full_folder, "a folder with a file"},
  };
  // Every kind is tried with and without a digest in the manifest, since without a digest an
  // existing regular jar is kept and these must still be replaced.
  for (const auto& [kind, what] : kinds) {
    for (const bool digest_given : {true, false}) {
      SCOPED_TRACE(std::string(what) + (digest_given ? "" : ", no digest"));
      test::IsolatedEnv env;
      FakeWebsite site;
      const fs::path game = env.game_dir();
      const fs::path mods = game / "mods";
      const fs::path target = mods / kName;
      fs::create_directories(mods);
      // A file outside mods whose bytes must stay unchanged, so nothing outside the mods folder is
      // written.
      const fs::path elsewhere = env.root() / "elsewhere.jar";
      test::spit(elsewhere, "a jar of the player's");
      // -1 means no socket was bound; only the socket kind sets it.
      int socket_fd = -1;
      switch (kind) {
        // Opening this FIFO for reading would block with no writer, so the call finishing at all
        // shows the pipe is never opened for reading.
        case Kind::pipe: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
        case Kind::link_to_zero: fs::create_symlink("/dev/zero", target); break;
        case Kind::link_to_pipe:
          ASSERT_EQ(::mkfifo((env.root() / "pipe").c_str(), 0600), 0);
          fs::create_symlink(env.root() / "pipe", target);
          break;
        case Kind::link_to_folder:
          // The folder holds a file named like the jar, so following the link and writing inside
          // it would be detectable below.
          test::spit(env.root() / "folder" / kName, "a jar of the player's");
          fs::create_symlink(env.root() / "folder", target);
          break;
        // The link points at a path that does not exist.
        case Kind::dangling_link: fs::create_symlink(env.root() / "nothing", target); break;
        case Kind::socket:
          // The socket stays bound during the call and is closed right after it.
          socket_fd = test::bind_unix_socket(target);
          ASSERT_GE(socket_fd, 0);
          break;
        case Kind::empty_folder: fs::create_directories(target); break;
        // spit creates the folder at the jar's name with a file inside.
        case Kind::full_folder: test::spit(target / "notes.txt", "the player's notes"); break;
      }
      json manifest = site.manifest();
      if (!digest_given) manifest.erase("modSha256");
      Endpoints endpoints;
      endpoints.site_base = site.base();
      // No sink: these checks are about files, not progress.
      auto got = ensure_mod_integrity({.endpoints = endpoints, .options = {.retry_step = 1ms}}, game, manifest);
      if (socket_fd >= 0) ::close(socket_fd);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, digest::sha256(jar));
      // symlink_status does not follow links, so a link left at the name fails here even if it
      // leads to the right jar.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(test::slurp(target), jar);
      // Exactly one fetch for every kind, digest given or not.
      EXPECT_EQ(site.count("GET", kDownload), 1u);
      EXPECT_EQ(test::slurp(elsewhere), "a jar of the player's");
      if (kind == Kind::link_to_folder) {
        EXPECT_EQ(listing(env.root() / "folder"), std::set<std::string>{kName}) << "a link is never followed";
        EXPECT_EQ(test::slurp(env.root() / "folder" / kName), "a jar of the player's");
      }
      if (kind == Kind::link_to_pipe) {
        EXPECT_EQ(fs::status(env.root() / "pipe").type(), fs::file_type::fifo);
      }
      std::set<std::string> expected = {kName};
      // The full folder is moved aside under a name beginning kName + ".old-"; its suffix is not
      // fixed, so it is found by scanning for the one entry that is not the jar.
      if (kind == Kind::full_folder) {
        std::string aside;
        for (const auto& e : fs::directory_iterator(mods)) {
          if (e.path().filename() != kName) aside = e.path().filename().string();
        }
        EXPECT_TRUE(aside.starts_with(kName + ".old-")) << aside;
        EXPECT_EQ(test::slurp(mods / aside / "notes.txt"), "the player's notes") << "nothing of the player's is lost";
        expected.insert(aside + "/");
      }
      // Only the jar and, for the full folder, the moved-aside folder may remain.
      EXPECT_EQ(listing(mods), expected);
    }
  }
}

// A player who keeps one copy of the main mod and links it into several game folders: a link that
// leads to a regular file is the jar, read through and never written through. One whose bytes are
// right is kept as it is, with the download server down too; one whose bytes are wrong is replaced
// by the new file, the link itself, and what it named keeps its bytes.
TEST(MainMod, ALinkToARegularFileIsTheJar) {
  const std::string jar = FakeWebsite::mod_jar();
  // A 503 reply, so a case that fetches fails, and one that passes shows no fetch was needed.
  const Reply down{.status = 503, .body = ""};
  // A case with a link at the jar's name leading to a shared copy outside mods.
  struct LinkCase {
    std::string what;
    std::string bytes;             // of the shared copy the link leads to
    bool relative = false;         // the link names it by a relative path
    bool chained = false;          // through a second link
    bool digest_given = true;
    std::optional<Reply> download{};
    std::map<std::string, std::string> beside{};  // other files in mods
    // Outcome.
    bool link_kept = true;         // else replaced by a regular file holding the served jar
    // When empty, the call must fail with the 503 download error.
    std::optional<std::string> digest_of{};  // else the download's error
    std::size_t requests = 0;
    std::vector<int> percents{28};
    bool backup = false;
  };
  // The first six cases give the server down and still succeed with no request, so a link to a
  // right jar, or any jar without a digest, is accepted by reading through it.
  const LinkCase cases[] = {
      {.what = "right bytes, the download server down", .bytes = jar, .download = down, .digest_of = jar},
      {.what = "right bytes by a relative path", .bytes = jar, .relative = true, .download = down, .digest_of = jar},
      {.what = "right bytes through a second link", .bytes = jar, .chained = true, .download = down, .digest_of = jar},
      {.what = "right bytes, no digest", .bytes = jar, .digest_given = false, .download = down, .digest_of = jar},
      {.what = "any bytes, no digest: a present jar is kept", .bytes = "the player's own build", .digest_given = false,
       .download = down, .digest_of = "the player's own build"},
      {.what = "right bytes, an old version beside: it goes after a backup, the link stays", .bytes = jar,
       .download = down, .beside = {{"quillmarrow-1.0.0+1.21.11.jar", "old"}}, .digest_of = jar, .backup = true},
      {.what = "wrong bytes: the link is replaced", .bytes = "an older build", .link_kept = false, .digest_of = jar,
       .requests = 1, .percents = {28, 34}, .backup = true},
      {.what = "wrong bytes, the download server down: the link stays as it was", .bytes = "an older build",
       .download = down, .requests = 3, .percents = {28, 34}, .backup = true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::IsolatedEnv env;
    FakeWebsite site;
    const fs::path game = env.game_dir();
    const fs::path mods = game / "mods";
    const fs::path target = mods / kName;
    test::spit(game / "config" / "quillmarrow.json", kConfig);
    // The shared copy lives outside mods; its bytes must never change.
    const fs::path shared = env.root() / "shared" / "quillmarrow.jar";
    test::spit(shared, c.bytes);
    fs::create_directories(mods);
    // The relative form is computed from mods, because a relative link resolves against the folder
    // the link is in.
    fs::path leads_to = c.relative ? fs::relative(shared, mods) : shared;
    // Chained: the jar's name links to current.jar, which links to the shared copy.
    if (c.chained) {
      fs::create_symlink(leads_to, env.root() / "shared" / "current.jar");
      leads_to = env.root() / "shared" / "current.jar";
    }
    fs::create_symlink(leads_to, target);
    for (const auto& [name, bytes] : c.beside) test::spit(mods / name, bytes);
    if (c.download) site.script("GET", kDownload, *c.download);
    json manifest = site.manifest();
    if (!c.digest_given) manifest.erase("modSha256");
    Endpoints endpoints;
    endpoints.site_base = site.base();
    auto sink = std::make_shared<test::StatusRecorder>();

    // The sink is passed here, unlike the previous test, because the percents are checked.
    auto got =
        ensure_mod_integrity({.app = sink, .endpoints = endpoints, .options = {.retry_step = 1ms}}, game, manifest);
    if (c.digest_of) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, digest::sha256(*c.digest_of));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "HTTP 503 Service Unavailable при скачивании " + site.base() + kDownload);
    }
    EXPECT_EQ(site.count("GET", kDownload), c.requests);
    EXPECT_EQ(sink->percents(), c.percents);
    // A kept link must still name exactly the same path, not a resolved or rewritten one.
    if (c.link_kept) {
      ASSERT_TRUE(fs::is_symlink(target));
      EXPECT_EQ(fs::read_symlink(target), leads_to);
    } else {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(test::slurp(target), jar);
    }
    // Even when the link is replaced, the new bytes go to a new file at the link's name, not into
    // the shared copy.
    EXPECT_EQ(test::slurp(shared), c.bytes) << "never written through";
    // Only the jar's name stays in mods: the old version beside is gone, and no download part
    // remains.
    EXPECT_EQ(listing(mods), std::set<std::string>{kName}) << "and nothing of the download left beside";
    EXPECT_EQ(test::slurp(game / "config" / "quillmarrow.json.launcher-bak").has_value(), c.backup);
  }
}

// The manifest lacks a usable name and URL, so the defaults decide both the file name and where
// the jar is fetched from.
TEST(MainMod, DefaultNameAndAddressWhenTheManifestHasNone) {
  test::IsolatedEnv env;
  FakeWebsite site;
  Endpoints endpoints;
  // site_base points away from the fake website, so the single counted request below can only come
  // from default_mod_url.
  endpoints.site_base = "http://127.0.0.1:9";
  endpoints.default_mod_url = site.base() + kDownload;
  json manifest = site.manifest();
  manifest.erase("modFileName");
  manifest.erase("modUrl");
  // A name that is not text counts as absent, so kDefaultModFileName is used.
  manifest["modFileName"] = json::array();  // not text: the default name
  auto got = ensure_mod_integrity({.endpoints = endpoints}, env.game_dir(), manifest);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(listing(env.game_dir() / "mods"), std::set<std::string>{std::string(kDefaultModFileName)});
  EXPECT_EQ(site.count("GET", kDownload), 1u);

  // A manifest that is not an object gives every default; without a digest the jar is kept.
  auto again = ensure_mod_integrity({.endpoints = endpoints}, env.game_dir(), json("text"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(site.count("GET", kDownload), 1u);
}

// Each name either leads out of mods or is no file name, and each must be refused before any
// request, deletion or backup.
TEST(MainMod, NamesThatLeaveTheModsFolderAreRefusedBeforeAnythingChanges) {
  // The cases are a parent step, an absolute path, subfolders with either separator, the folder's
  // own names, an empty name, an embedded NUL (its length of 17 keeps the NUL in the string) and a
  // drive-relative Windows name.
  for (const std::string& name : std::vector<std::string>{"../quillmarrow-evil.jar", "/tmp/quillmarrow-evil.jar", "sub/quillmarrow-x.jar",
                           "sub\\quillmarrow-x.jar", "..", ".", "", std::string("quillmarrow-\0.jar", 17),
                           "C:quillmarrow-x.jar"}) {
    SCOPED_TRACE(name);
    test::IsolatedEnv env;
    FakeWebsite site;
    const fs::path game = env.game_dir();
    test::spit(game / "config" / "quillmarrow.json", kConfig);
    // An old version is present, so a deletion before the refusal would show in the listing.
    test::spit(game / "mods" / "quillmarrow-1.0.jar", "old");
    json manifest = site.manifest();
    manifest["modFileName"] = name;
    Endpoints endpoints;
    endpoints.site_base = site.base();
    auto got = ensure_mod_integrity({.endpoints = endpoints}, game, manifest);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Недопустимое имя файла мода в манифесте")) << got.error();
    // No request of any kind reached the fake website.
    EXPECT_EQ(site.requests().size(), 0u);
    EXPECT_EQ(listing(game / "mods"), std::set<std::string>{"quillmarrow-1.0.jar"});
    EXPECT_FALSE(fs::exists(game / "config" / "quillmarrow.json.launcher-bak"));
    // The "../" name would have put the jar in the game folder itself.
    EXPECT_FALSE(fs::exists(game / "quillmarrow-evil.jar"));
  }
}

// Looks in the game folder's mods only, matches by main mod name regardless of case, and gives
// nullopt when mods is missing or holds no match.
TEST(MainMod, FindExistingJar) {
  test::TempDir game;
  EXPECT_EQ(find_existing_mod_jar(game.path()), std::nullopt) << "no mods folder";
  test::spit(game / "mods" / "sodium.jar", "x");
  test::spit(game / "mods" / "quillmarrow-old.jar.disabled", "x");
  // A .disabled file and another mod are not the main mod jar.
  EXPECT_EQ(find_existing_mod_jar(game.path()), std::nullopt);
  test::spit(game / "mods" / "QUILLMARROW-0.1.Jar", "x");
  // Mixed case in both the prefix and the extension still matches, and the full path is returned.
  EXPECT_EQ(find_existing_mod_jar(game.path()), game / "mods" / "QUILLMARROW-0.1.Jar");
}

// A main mod jar name starts with "quillmarrow-" and ends with ".jar", regardless of case; the
// part between may be empty.
TEST(MainMod, JarNames) {
  EXPECT_TRUE(is_main_mod_jar_name("quillmarrow-1.1.4+1.21.11.jar"));
  EXPECT_TRUE(is_main_mod_jar_name("QuillMarrow-X.JAR"));
  EXPECT_TRUE(is_main_mod_jar_name("quillmarrow-.jar"));
  EXPECT_FALSE(is_main_mod_jar_name("quillmarrow-1.jar.disabled"));
  // Without the hyphen after the prefix the name does not match.
  EXPECT_FALSE(is_main_mod_jar_name("quillmarrow.jar"));
  // The prefix must start the name.
  EXPECT_FALSE(is_main_mod_jar_name("my-quillmarrow-1.jar"));
}

}  // namespace
}  // namespace qm::mc
