// Downloads with retry and digest checks against a loopback server, the temporary file and rename,
// and the file digests.
#include "mc/download.hpp"

#include "platform/digest.hpp"
#include "platform/http.hpp"
#include "support/archive_builder.hpp"
#include "support/fake_http.hpp"
#include "support/framed_http.hpp"
#include "support/private_mounts.hpp"
#include "support/test_env.hpp"
#include "support/test_tls.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <thread>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::Reply;
using test::TempDir;

// A client with user agent "test", up to ten redirects and the given timeout, 5 s by default. The
// stall tests pass 150 ms.
http::Client client_with_timeout(std::chrono::milliseconds timeout = 5s) {
  auto c = http::make_client({.user_agent = "test", .timeout = timeout, .max_redirects = 10});
  return *c;
}

// A 1 ms retry step keeps the waits between the three attempts short.
InstallOptions quick() { return InstallOptions{.retry_step = 1ms}; }

// Every attempt gets 404, and the error reports the last attempt's status and URL. Neither the
// target nor its temporary name (f.jar becomes f.part) is created.
TEST(Download, NotFoundEveryTimeMakesThreeAttemptsAndReportsTheLast) {
  FakeHttpServer server;
  server.reply("GET", "/f.jar", Reply{.status = 404, .body = "no"});
  TempDir dir;
  const std::string url = server.base() + "/f.jar";
  auto r = download_to_file_verified(client_with_timeout(), url, dir / "f.jar", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + url);
  EXPECT_EQ(server.count("GET", "/f.jar"), 3u);
  EXPECT_FALSE(fs::exists(dir / "f.jar"));
  EXPECT_FALSE(fs::exists(dir / "f.part")) << "nothing is written before a body passes its tests";
}

// Only a whole 200 or 203 reply is the file: a 206 to a request that asked for no range, another
// 2xx, or a body in a content coding that compresses it fails its attempt like an error status, is
// retried, and is never written. A coding label that changes nothing ("none", a character set, ...)
// leaves the body the file's bytes, which are written.
TEST(Download, OnlyAWhole200Or203ReplyIsTheFile) {
  const std::string file = "PK the whole file";
  // Builds a 200 reply whose only header is the given Content-Encoding.
  const auto coded = [&](std::string label, std::string body) {
    return Reply{.status = 200, .body = std::move(body), .headers = {{"Content-Encoding", std::move(label)}}};
  };
  // The expected message, with {url} still to be filled in as in the error column.
  const auto compressed_text = [](const std::string& label) {
    return "Ответ {url} пришёл сжатым (Content-Encoding: " + label + "), а сжатие не запрашивалось";
  };
  struct Case {
    Reply reply;
    std::string error;  // after "{url}" is put in; empty: the file is written
  };
  // Refused codings are matched without regard to case within a comma list, so "identity, GZip" is
  // refused because of its gzip item. Accepted labels include list items padded with spaces, as in
  // " identity , none ".
  const Case cases[] = {
      {Reply{.status = 206, .body = file.substr(0, 5), .headers = {{"Content-Range", "bytes 0-4/17"}}},
       "HTTP 206 Partial Content при скачивании {url}"},
      {Reply{.status = 206, .body = file, .headers = {{"Content-Range", "bytes 0-16/17"}}},
       "HTTP 206 Partial Content при скачивании {url}"},
      {Reply{.status = 201, .body = file}, "HTTP 201 Created при скачивании {url}"},
      {Reply{.status = 204}, "HTTP 204 No Content при скачивании {url}"},
      {coded("gzip", test::gzip(file)), compressed_text("gzip")},
      {coded("x-gzip", test::gzip(file)), compressed_text("x-gzip")},
      {coded("deflate", "deflated"), compressed_text("deflate")},
      {coded("br", "brotli"), compressed_text("br")},
      {coded("zstd", "zstandard"), compressed_text("zstd")},
      {coded("compress", "lzw"), compressed_text("compress")},
      {coded("x-compress", "lzw"), compressed_text("x-compress")},
      {coded("identity, GZip", test::gzip(file)), compressed_text("identity, GZip")},
      {Reply{.status = 203, .body = file}, ""},
      {coded("none", file), ""},
      {coded("UTF-8", file), ""},
      {coded("binary", file), ""},
      {coded("Identity", file), ""},
      {coded(" identity , none ", file), ""},
  };
  for (const Case& c : cases) {
    // The trace shows the status and the first header's value, enough to tell the rows apart.
    const std::string what = std::to_string(c.reply.status) + " " +
                             (c.reply.headers.empty() ? std::string() : c.reply.headers.front().second);
    SCOPED_TRACE(what);
    FakeHttpServer server;
    Reply reply = c.reply;
    reply.content_type = "application/java-archive";
    server.reply("GET", "/lib.jar", reply);
    TempDir dir;
    const std::string url = server.base() + "/lib.jar";
    std::string expected = c.error;
    // 5 is the length of "{url}".
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    // Each row runs unchecked and then with the whole file's SHA-1. A 206 carrying the whole file
    // matches that digest, so its refusal can only come from the status.
    for (const bool checked : {false, true}) {
      // The target is rewritten before each pass, so an unwanted write shows up as changed
      // content.
      test::spit(dir / "lib.jar", "the jar before");
      // The log is cleared so that each pass counts only its own requests: one when the file is
      // written, three when it is refused.
      server.clear_log();
      const std::string sha1 = digest::sha1(file);
      auto r = download_to_file_verified(client_with_timeout(), url, dir / "lib.jar",
                                         checked ? std::optional<std::string_view>(sha1) : std::nullopt, quick());
      // Checked before either branch: no temporary file is left in any case.
      EXPECT_FALSE(fs::exists(dir / "lib.part"));
      if (expected.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(server.count("GET", "/lib.jar"), 1u);
        EXPECT_EQ(test::slurp(dir / "lib.jar"), file);
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), expected);
      EXPECT_EQ(server.count("GET", "/lib.jar"), 3u);
      EXPECT_EQ(test::slurp(dir / "lib.jar"), "the jar before");
    }
  }
}

// The first request goes over TLS to a server trusted through the test CA. Its redirect to plain
// http is refused on each of the three attempts, the plain server never sees a request, and
// nothing is written.
TEST(Download, AnHttpsAddressIsNeverTakenOverPlainHttp) {
  test::TestCertificates certs;
  FakeHttpServer secure(certs);
  FakeHttpServer plain;
  plain.reply("GET", "/java21.tar.gz", Reply{.body = "a runtime from anyone on the way"});
  secure.reply("GET", "/java21.tar.gz", Reply{.status = 302, .headers = {{"Location", plain.base() + "/java21.tar.gz"}}});
  auto client = http::make_client({.user_agent = "test", .timeout = 5s, .ca_file = certs.ca_file().string()});
  ASSERT_TRUE(client);
  TempDir dir;
  const std::string url = secure.base() + "/java21.tar.gz";
  auto r = download_to_file_verified(*client, url, dir / "java21.tar.gz", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Ошибка скачивания " + url + ": refused a redirect from https to plain http");
  EXPECT_EQ(secure.count("GET", "/java21.tar.gz"), 3u);
  EXPECT_EQ(plain.count("GET", "/java21.tar.gz"), 0u);
  EXPECT_FALSE(fs::exists(dir / "java21.tar.gz"));
}

TEST(Download, WaitsOneStepThenTwoStepsBetweenAttempts) {
  FakeHttpServer server;
  // The handler runs on the server's thread, so the list of arrival times is guarded.
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::mutex m;
  server.handle("GET", "/f", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m);
    arrivals.push_back(std::chrono::steady_clock::now());
    res.status = 503;
  });
  TempDir dir;
  // 120 ms keeps the waits measurable against timer and scheduling noise.
  const auto step = 120ms;
  auto r = download_to_file_verified(client_with_timeout(), server.base() + "/f", dir / "f", std::nullopt,
                                     InstallOptions{.retry_step = step});
  ASSERT_FALSE(r);
  ASSERT_EQ(arrivals.size(), 3u);
  // Lower bounds only: the pauses are at least one step and two steps long.
  EXPECT_GE(arrivals[1] - arrivals[0], step);
  EXPECT_GE(arrivals[2] - arrivals[1], 2 * step);
}

// A 500 and then a 200: the second attempt succeeds, the missing "sub" folder is created, and the
// temporary file is gone after the rename.
TEST(Download, AFailedFirstAttemptThenSuccessLeavesTheBody) {
  FakeHttpServer server;
  server.reply_sequence("GET", "/f.jar", {Reply{.status = 500}, Reply{.status = 200, .body = "payload"}});
  TempDir dir;
  auto r = download_to_file_verified(client_with_timeout(), server.base() + "/f.jar", dir / "sub" / "f.jar",
                                     std::nullopt, quick());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::slurp(dir / "sub" / "f.jar"), "payload");
  EXPECT_EQ(server.count("GET", "/f.jar"), 2u);
  EXPECT_FALSE(fs::exists(dir / "sub" / "f.part"));
}

// The expected digest is compared without regard to case but is not trimmed, and an absent or
// empty one disables the check. A mismatch is retried like a failed request: three requests, then
// an error naming the URL.
TEST(Download, ExpectedDigestTable) {
  const std::string body = "asset bytes";
  const std::string sha = digest::sha1(body);
  std::string upper = sha;
  // The cast to unsigned char keeps std::toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> expected;
    bool ok;
    std::size_t requests;
  };
  const Case cases[] = {
      {std::nullopt, true, 1}, {"", true, 1},           {sha, true, 1},           {upper, true, 1},
      {sha + " ", false, 3},   {sha + "\n", false, 3},  {std::string(40, '0'), false, 3},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.reply("GET", "/o", Reply{.body = body});
    TempDir dir;
    const std::string url = server.base() + "/o";
    std::optional<std::string_view> expected;
    if (c.expected) expected = *c.expected;
    auto r = download_to_file_verified(client_with_timeout(), url, dir / "o", expected, quick());
    EXPECT_EQ(r.has_value(), c.ok) << (c.expected ? "'" + *c.expected + "'" : "none");
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Несовпадение SHA-1 для " + url);
      EXPECT_FALSE(fs::exists(dir / "o")) << "a body that fails its digest is never written";
    }
    EXPECT_EQ(server.count("GET", "/o"), c.requests);
  }
}

// The empty download succeeds, but file_matches_sha1 treats an empty file as absent, so it would
// be fetched again on the next install.
TEST(Download, EmptyBodyWritesAnEmptyFileThatDoesNotCountAsPresent) {
  FakeHttpServer server;
  server.reply("GET", "/e", Reply{.body = ""});
  TempDir dir;
  ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/e", dir / "e.bin", std::nullopt, quick()));
  EXPECT_EQ(test::slurp(dir / "e.bin"), "");
  EXPECT_FALSE(file_matches_sha1(dir / "e.bin", std::nullopt, InstallMode::online));
}

// The reply announces 1000 bytes. The provider sends 10, and its next call returns false, ending
// the connection mid-body.
TEST(Download, AShortBodyIsAReadFailure) {
  FakeHttpServer server;
  server.handle("GET", "/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection ends after 10 of 1000 bytes
      sink.write("0123456789", 10);
      return true;
    });
  });
  TempDir dir;
  const std::string url = server.base() + "/short";
  auto r = download_to_file_verified(client_with_timeout(), url, dir / "s", std::nullopt, quick());
  ASSERT_FALSE(r);
  // The prefix names the stream read and the URL; the library's reason follows it.
  EXPECT_TRUE(r.error().starts_with("Ошибка чтения потока " + url + ": ")) << r.error();
  EXPECT_EQ(server.count("GET", "/short"), 3u);
  EXPECT_FALSE(fs::exists(dir / "s"));
}

// A 404 whose error page breaks off is reported by its status, as if the body had arrived whole,
// not as a read failure.
TEST(Download, ARefusalWhoseBodyBreaksOffIsReportedByItsStatus) {
  FakeHttpServer server;
  server.handle("GET", "/gone.jar", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content_provider(1000, "text/html", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the error page breaks off after its first bytes
      sink.write("<html>", 6);
      return true;
    });
  });
  TempDir dir;
  const std::string url = server.base() + "/gone.jar";
  auto r = download_to_file_verified(client_with_timeout(), url, dir / "gone.jar", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + url);
  EXPECT_EQ(server.count("GET", "/gone.jar"), 3u);
}

// A 1500 ms delay against a 150 ms timeout, so each of the three attempts times out.
TEST(Download, AStallEndsWithTheTimeOutOnEveryAttempt) {
  FakeHttpServer server;
  server.reply("GET", "/slow", Reply{.body = "late", .delay = 1500ms});
  TempDir dir;
  const std::string url = server.base() + "/slow";
  auto r = download_to_file_verified(client_with_timeout(150ms), url, dir / "slow", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Ошибка скачивания " + url + ": ")) << r.error();
  EXPECT_EQ(server.count("GET", "/slow"), 3u);
}

// download_to_file builds its own client, and the 150 ms timeout from the options has to reach
// that client for this call to fail.
TEST(Download, DownloadToFileUsesTheOptionsTimeOut) {
  FakeHttpServer server;
  server.reply("GET", "/slow", Reply{.body = "late", .delay = 1500ms});
  TempDir dir;
  InstallOptions o = quick();
  o.timeout = 150ms;
  auto r = download_to_file(server.base() + "/slow", dir / "slow", o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Ошибка скачивания ")) << r.error();
}

// The address is reported exactly as it was given.
TEST(Download, AnAddressThatIsNotAUrlFailsToSend) {
  TempDir dir;
  auto r = download_to_file_verified(client_with_timeout(), "not a url", dir / "x", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Ошибка скачивания not a url: ")) << r.error();
}

// A Location with a file: scheme is refused and nothing is written. A relative Location such as
// "/real" is resolved against the same server and followed.
TEST(Download, RedirectsOnlyToHttpAndHttps) {
  FakeHttpServer server;
  server.reply("GET", "/moved", Reply{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  server.reply("GET", "/hop", Reply{.status = 302, .headers = {{"Location", "/real"}}});
  server.reply("GET", "/real", Reply{.body = "real body"});
  TempDir dir;
  auto refused = download_to_file_verified(client_with_timeout(), server.base() + "/moved", dir / "m", std::nullopt, quick());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Ошибка скачивания ")) << refused.error();
  EXPECT_FALSE(fs::exists(dir / "m"));
  ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/hop", dir / "h", std::nullopt, quick()));
  EXPECT_EQ(test::slurp(dir / "h"), "real body");
}

// A 5000-byte target is replaced by the two-byte body, with no old bytes left past its end. A
// stale temporary file is overwritten and then removed.
TEST(Download, ReplacesAnExistingTargetWhole) {
  FakeHttpServer server;
  server.reply("GET", "/v.json", Reply{.body = "{}"});
  TempDir dir;
  test::spit(dir / "v.json", std::string(5000, 'x'));
  test::spit(dir / "v.part", "stale temporary file");
  ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/v.json", dir / "v.json", std::nullopt, quick()));
  EXPECT_EQ(test::slurp(dir / "v.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "v.part"));
}

// The game folder is shared (modpacks are unpacked into it): a link planted at the temporary name
// or at the target is replaced, and the file it points to is never written.
TEST(Download, LinksPlantedAtTheTemporaryNameOrTheTargetAreNeverWrittenThrough) {
  // The first pass plants a link at the temporary name (the target's extension replaced by .part),
  // the second pass at the target itself.
  for (const char* planted : {"quillmarrow-1.2.3+1.21.11.part", "quillmarrow-1.2.3+1.21.11.jar"}) {
    SCOPED_TRACE(planted);
    FakeHttpServer server;
    server.reply("GET", "/mod.jar", Reply{.body = "PK jar"});
    TempDir dir;
    const fs::path victim = dir / "victim";
    test::spit(victim, "the user's own");
    const fs::path mods = dir / "mods";
    fs::create_directories(mods);
    fs::create_symlink(victim, mods / planted);
    ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/mod.jar",
                                          mods / "quillmarrow-1.2.3+1.21.11.jar", std::nullopt, quick()));
    EXPECT_EQ(test::slurp(victim), "the user's own");
    // The target becomes a regular file holding the body.
    EXPECT_FALSE(fs::is_symlink(mods / "quillmarrow-1.2.3+1.21.11.jar"));
    EXPECT_EQ(test::slurp(mods / "quillmarrow-1.2.3+1.21.11.jar"), "PK jar");
    // symlink_status looks at the link itself, so even a dangling link left at the temporary name
    // would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mods / "quillmarrow-1.2.3+1.21.11.part")));
  }
}

// A regular file stands where a folder must be created. The download stops before any request,
// with an error naming that folder and the system's reason.
TEST(Download, AFolderThatCannotBeCreatedStopsBeforeAnyRequest) {
  FakeHttpServer server;
  server.reply("GET", "/f", Reply{.body = "x"});
  TempDir dir;
  test::spit(dir / "blocker", "a file where a folder should be");
  auto r = download_to_file_verified(client_with_timeout(), server.base() + "/f", dir / "blocker" / "f", std::nullopt, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(server.count("GET", "/f"), 0u);
  EXPECT_EQ(r.error(), "Не удалось создать папку " + (dir / "blocker").string() + ": Not a directory")
      << "the folder is named";
}

TEST(Download, AFailedRenameKeepsTheTemporaryFileAndIsNotRetried) {
  // Mounting needs root and mount namespaces, so the test is skipped without them.
  if (!test::private_mounts_possible()) GTEST_SKIP() << "needs root and mount namespaces";
  TempDir dir;
  // A folder with something in it that is a mount point can be neither replaced nor moved aside.
  fs::create_directories(dir / "f.jar" / "inside");
  // The server runs in the child: the test forks while it is its process's one thread.
  const bool refused = test::in_private_mounts({.mount_points = {dir / "f.jar"}}, [&] {
    // Inside the child, the whole body arrives, but the rename onto f.jar fails because that
    // folder holds a mount point. After one request the error must name the target.
    FakeHttpServer server;
    server.reply("GET", "/f.jar", Reply{.body = "whole body"});
    auto r = download_to_file_verified(client_with_timeout(), server.base() + "/f.jar", dir / "f.jar", std::nullopt,
                                       quick());
    const bool named = !r && r.error().starts_with("Не удалось записать файл " + (dir / "f.jar").string() + ": ");
    const auto asked = server.count("GET", "/f.jar");
    // Only the returned bool reaches the test, so a wrong outcome is printed to stderr together
    // with the request count.
    if (!named || asked != 1) std::fprintf(stderr, "%s (asked %zu times)\n", r ? "written" : r.error().c_str(), asked);
    return named && asked == 1;
  });
  EXPECT_TRUE(refused) << "refused once, with the file named";
  // After the failed rename the temporary file still holds the whole body.
  EXPECT_EQ(test::slurp(dir / "f.part"), "whole body");
  EXPECT_TRUE(fs::exists(dir / "f.jar" / "inside"));
}

// An empty folder at the target name is simply replaced. A folder with content is renamed to a
// name starting "g.jar.old-", with its files intact. The final listing must hold exactly f.jar,
// g.jar and that one old folder.
TEST(Download, AFolderAtTheNameIsClearedOutOfTheWayWithNothingLost) {
  FakeHttpServer server;
  server.reply("GET", "/f.jar", Reply{.body = "whole body"});
  server.reply("GET", "/g.jar", Reply{.body = "other body"});
  TempDir dir;
  fs::create_directories(dir / "f.jar");
  test::spit(dir / "g.jar" / "kept.txt", "the player's");
  ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/f.jar", dir / "f.jar", std::nullopt,
                                        quick()));
  ASSERT_TRUE(download_to_file_verified(client_with_timeout(), server.base() + "/g.jar", dir / "g.jar", std::nullopt,
                                        quick()));
  EXPECT_EQ(test::slurp(dir / "f.jar"), "whole body");
  EXPECT_EQ(test::slurp(dir / "g.jar"), "other body");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 3u);
  std::erase(names, "f.jar");
  std::erase(names, "g.jar");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("g.jar.old-")) << names[0];
  EXPECT_EQ(test::slurp(dir / names[0] / "kept.txt"), "the player's");
}

// With one-hour steps, the download must return right after the stop request instead of sleeping
// before its second attempt.
TEST(Download, AStopRequestEndsTheWaitingAtOnce) {
  FakeHttpServer server;
  server.reply("GET", "/f", Reply{.status = 500});
  TempDir dir;
  std::stop_source stop;
  InstallOptions o{.retry_step = std::chrono::hours(1)};
  o.stop = stop.get_token();
  // The canceller polls until the first request has arrived, so the stop lands during the wait
  // rather than before the first attempt. The jthread joins when the test ends.
  std::jthread canceller([&] {
    while (server.count("GET", "/f") == 0) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  auto r = download_to_file_verified(client_with_timeout(), server.base() + "/f", dir / "f", std::nullopt, o);
  ASSERT_FALSE(r);  // reaching this line at all shows the hour-long pause was cut short
  // One request only: no second attempt follows the stop.
  EXPECT_EQ(server.count("GET", "/f"), 1u);
}

// A worker's scratch body keeps its memory across downloads only while the body is small. 100 000
// bytes are kept and reused at the same address. 3 000 000 bytes are released down to an empty
// string's capacity, also when the download fails with a large error body.
TEST(Download, AWorkersBodyMemoryIsKeptOnlyWhileSmall) {
  FakeHttpServer server;
  const std::string small(100'000, 's'), large(3'000'000, 'L');
  server.reply("GET", "/small", Reply{.body = small, .content_type = "application/octet-stream"});
  server.reply("GET", "/large", Reply{.body = large, .content_type = "application/octet-stream"});
  server.reply("GET", "/gone", Reply{.status = 404, .body = large});
  TempDir dir;
  DownloadScratch scratch;
  const auto client = client_with_timeout();
  // Every call writes the same file through the same client and scratch; the digest is optional.
  const auto get = [&](const std::string& path, std::optional<std::string_view> sha1 = std::nullopt) {
    return download_to_file_verified(client, server.base() + path, dir / "f", sha1, quick(), {}, &scratch);
  };

  ASSERT_TRUE(get("/small", digest::sha1(small)));
  EXPECT_EQ(test::slurp(dir / "f"), small);
  EXPECT_TRUE(scratch.body.empty());
  EXPECT_GE(scratch.body.capacity(), small.size()) << "a small body's memory serves the next file";
  // The buffer's address is recorded before the next small download, to show that the memory is
  // reused rather than reallocated.
  const char* kept = scratch.body.data();
  ASSERT_TRUE(get("/small"));
  EXPECT_EQ(scratch.body.data(), kept);

  ASSERT_TRUE(get("/large", digest::sha1(large)));
  EXPECT_EQ(test::slurp(dir / "f"), large);
  EXPECT_EQ(scratch.body.capacity(), std::string().capacity()) << "a large body's memory goes back at once";
  ASSERT_FALSE(get("/gone"));
  EXPECT_EQ(scratch.body.capacity(), std::string().capacity()) << "also when the download fails";
}

// Bodies of uneven bytes: a fill that reached the file shows as a mismatch, not as more of the same.
std::string uneven_bytes(std::size_t n) {
  // xorshift32 with a fixed seed, so every run serves the same bytes.
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Every way a server may frame a body, with and without an expected digest, at each size given:
// the file holds exactly the bytes the framing serves, or the download fails and the file is
// untouched; no case reports success over other bytes. The client reserves at most kReserved bytes
// from an announced length. `worker`: the memory one download worker carries from file to file,
// as in the asset stage (none: each download has memory of its own).
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
// Passed as the client's max_reserved_body. The sizes around it test bodies that outgrow the
// reservation.
constexpr std::size_t kReserved = 3 * MiB;

// Each size and framing runs checked, then unchecked. length_larger and length_absurd announce
// more bytes than arrive, so both fail. length_smaller with n > 0 serves n - 1 bytes: unchecked,
// that prefix is stored and reported as success; checked, it fails the digest. For n = 1 nothing
// is served: unchecked stores an empty file, while checked leaves "before". With n = 0 nothing can
// be cut, so length_smaller behaves like length.
void expect_every_framing_exact(std::span<const std::size_t> sizes, DownloadScratch* worker) {
  const test::Framing framings[] = {test::Framing::length,        test::Framing::length_larger,
                                    test::Framing::length_smaller, test::Framing::length_absurd,
                                    test::Framing::chunked,       test::Framing::close};
  // One buffer of the largest size. Each body is a prefix of it, so the sizes share their first
  // bytes.
  const std::string all = uneven_bytes(*std::max_element(sizes.begin(), sizes.end()));
  const auto client =
      *http::make_client(http::ClientConfig{.user_agent = "test", .timeout = 20s, .max_reserved_body = kReserved});
  test::FramedHttpServer server;
  TempDir dir;
  // The target sits two folders deep; the first download creates them.
  const fs::path target = dir / "objects" / "ab" / "object";
  for (const std::size_t n : sizes) {
    const std::string_view body(all.data(), n);
    const std::string sha1 = digest::sha1(body);
    for (const test::Framing framing : framings) {
      const bool truncated = framing == test::Framing::length_smaller && n > 0;
      const bool broken = framing == test::Framing::length_larger || framing == test::Framing::length_absurd;
      const std::string_view served = truncated ? body.substr(0, n - 1) : body;
      // The server is given the whole body, and the framing decides how much is announced and
      // sent.
      server.set(framing, std::string(body));
      // The checked download first: after an unchecked one of the same body, the memory it lands in
      // would already be large enough.
      for (const bool checked : {true, false}) {
        test::spit(target, "before");
        // The expected size is set before each download, as an index would list it.
        if (worker != nullptr) worker->next_size = n;  // the size the index lists
        auto r = download_to_file_verified(client, server.base() + "/o", target,
                                           checked ? std::optional<std::string_view>(sha1) : std::nullopt, quick(),
                                           {}, worker);
        // Success needs a framing that is not broken and, when checked, a served body equal to the
        // full one.
        const bool ok = !broken && (!checked || served == body);
        const auto stored = test::slurp(target);
        const std::string where = std::string(test::framing_name(framing)) + " size " + std::to_string(n) +
                                  (checked ? " with digest" : "");
        ASSERT_EQ(r.has_value(), ok) << where << (r ? "" : ": " + r.error());
        ASSERT_TRUE(stored) << where;
        if (ok) {
          // The size is compared first for a readable failure. The content is then compared with
          // == inside ASSERT_TRUE, so a mismatch does not print megabytes.
          ASSERT_EQ(stored->size(), served.size()) << where;
          ASSERT_TRUE(*stored == served) << where;
        } else {
          // A failed download leaves the earlier content in place.
          ASSERT_EQ(*stored, "before") << where;
        }
      }
    }
  }
}

// Sizes around the client's receive buffer (256 KiB), a worker's kept memory and the pool's
// threshold (1 MiB), the most a pooled buffer keeps (here 2 MiB) and the reservation. One worker's
// memory goes through every case in turn, so each body lands in what the one before left.
TEST(Download, EveryFramingStoresExactlyTheServedBytesInAWorkersMemory) {
  // The pool keeps buffers of up to 2 MiB. The sizes sit one below, at and one above each
  // boundary.
  constexpr std::size_t kPoolKeeps = 2 * MiB;
  const std::size_t sizes[] = {0,       1,       256 * KiB - 1,  256 * KiB,  256 * KiB + 1,
                               MiB - 1, MiB,     MiB + 1,        kPoolKeeps - 1, kPoolKeeps,
                               kPoolKeeps + 1,   kReserved - 1,  kReserved,  kReserved + 1};
  BodyPool pool(2, kPoolKeeps);
  // The worker hands large bodies to the pool.
  DownloadScratch worker{.large_bodies = &pool};
  expect_every_framing_exact(sizes, &worker);
}

// The same with memory of its own for each download.
TEST(Download, EveryFramingStoresExactlyTheServedBytesInFreshMemory) {
  const std::size_t sizes[] = {0,       1,   256 * KiB - 1, 256 * KiB,     256 * KiB + 1, MiB - 1,
                               MiB,     MiB + 1,            kReserved - 1, kReserved,     kReserved + 1};
  expect_every_framing_exact(sizes, nullptr);
}

// The reservation's own default, passed by a body that announces its length: the body grows past
// it and the file holds exactly the served bytes.
TEST(Download, BodiesPastTheDefaultReservationAreStoredExactly) {
  // The reservation of a default ClientConfig. The body is one byte longer, so it must grow past
  // what was reserved.
  const std::size_t reserved = http::ClientConfig{}.max_reserved_body;
  std::string body(reserved + 1, '\0');
  // One byte in every 4096 is marked with its block number, and the last byte is 'z'. A block that
  // is misplaced or dropped while the body grows then changes the digest.
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
  body.back() = 'z';
  const std::string sha1 = digest::sha1(body);
  test::FramedHttpServer server;
  TempDir dir;
  for (const test::Framing framing : {test::Framing::length}) {
    server.set(framing, body);
    // A 30 s timeout covers a body this large.
    auto r = download_to_file_verified(client_with_timeout(30s), server.base() + "/big", dir / "big", sha1, quick());
    ASSERT_TRUE(r) << test::framing_name(framing) << ": " << r.error();
    EXPECT_EQ(fs::file_size(dir / "big"), body.size()) << test::framing_name(framing);
    // The stored file's size and digest are checked instead of reading it back into a string.
    EXPECT_EQ(*digest::of_file(digest::Algorithm::sha1, dir / "big"), sha1) << test::framing_name(framing);
  }
}

// The last extension is replaced by ".part". "1.21.11.jar" keeps its inner dots, "java21.tar.gz"
// loses only ".gz", and a name with no extension gets ".part" appended. A .jar and a .json with
// the same stem share one temporary name.
TEST(Download, PartPathTable) {
  const std::pair<fs::path, fs::path> cases[] = {
      {"/v/1.21.11/1.21.11.jar", "/v/1.21.11/1.21.11.part"},
      {"/v/1.21.11/1.21.11.json", "/v/1.21.11/1.21.11.part"},
      {"/r/java21.zip", "/r/java21.part"},
      {"/r/java21.tar.gz", "/r/java21.tar.part"},
      {"/m/quillmarrow-1.1.4+1.21.11.jar", "/m/quillmarrow-1.1.4+1.21.11.part"},
      {"/o/ab/ab12cd", "/o/ab/ab12cd.part"},
  };
  for (const auto& [target, part] : cases) EXPECT_EQ(part_path(target), part) << target;
}

// The standard SHA-1 and SHA-256 test vectors for "abc". A missing file gives the system's error
// text.
TEST(FileDigests, Sha1AndSha256OfAFile) {
  TempDir dir;
  test::spit(dir / "f", "abc");
  EXPECT_EQ(sha1_file(dir / "f"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_file(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = sha1_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(FileDigests, FileMatchesSha1Table) {
  TempDir dir;
  test::spit(dir / "good", "abc");
  test::spit(dir / "empty", "");
  test::spit(dir / "unreadable", "abc");
  ::chmod((dir / "unreadable").c_str(), 0);
  fs::create_directories(dir / "folder");
  const std::string sha = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string wrong(40, 'f');
  struct Case {
    const char* file;
    std::optional<std::string> expected;
    InstallMode mode;
    bool result;
  };
  // Outside verify mode, a present non-empty regular file matches whatever the digest. In verify
  // mode the digest is compared without regard to case and is not trimmed, and an absent or empty
  // digest passes. Missing files, empty files and folders never match.
  constexpr auto on = InstallMode::online, off = InstallMode::offline, ver = InstallMode::verify;
  // Root reads the file despite mode 0, so the expected result for that row depends on this.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"missing", sha, on, false},
      {"missing", std::nullopt, ver, false},
      {"empty", std::nullopt, on, false},
      {"empty", "da39a3ee5e6b4b0d3255bfef95601890afd80709", ver, false},
      {"good", wrong, on, true},  // outside verify: present and not empty is enough
      {"good", wrong, off, true},
      {"good", std::nullopt, ver, true},
      {"good", "", ver, true},
      {"good", sha, ver, true},
      {"good", "A9993E364706816ABA3E25717850C26C9CD0D89D", ver, true},
      {"good", wrong, ver, false},
      {"good", sha + " ", ver, false},
      {"unreadable", sha, ver, root},  // cannot be hashed: false (root reads it anyway)
      {"folder", std::nullopt, on, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> expected;
    if (c.expected) expected = *c.expected;
    EXPECT_EQ(file_matches_sha1(dir / c.file, expected, c.mode), c.result)
        << c.file << " expected=" << c.expected.value_or("none") << " mode=" << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace qm::mc
