#include "platform/http.hpp"

#include "support/fake_http.hpp"
#include "support/archive_builder.hpp"
#include "support/framed_http.hpp"
#include "support/test_tls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace qm::http {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::Reply;

Client client(std::chrono::milliseconds timeout = 5000ms) {
  return *make_client(ClientConfig{.user_agent = "QuillMarrowLauncher/1.1.0", .timeout = timeout});
}

TEST(HttpClient, SendsUserAgentQueryBearerAndJsonBody) {
  FakeHttpServer site;
  site.reply("POST", "/api/v1/x", Reply{.status = 201, .body = R"({"ok":true})"});
  auto r = client().send(Request{.method = "POST",
                                 .url = site.base() + "/api/v1/x",
                                 .query = {{"query", "sodium extra & co"}, {"facets", "[[\"a:b\"]]"}},
                                 .bearer = "tok en",
                                 .json_body = R"({"a":1})"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto req = site.requests().at(0);
  EXPECT_EQ(req.header("User-Agent"), "QuillMarrowLauncher/1.1.0");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok en");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.body, R"({"a":1})");
  EXPECT_EQ(req.target, "/api/v1/x?query=sodium+extra+%26+co&facets=%5B%5B%22a%3Ab%22%5D%5D");
}

TEST(HttpClient, ErrorStatusesAreRepliesNotFailures) {
  FakeHttpServer site;
  site.reply("GET", "/m", Reply{.status = 500, .body = "{}"});
  auto r = client().send(Request{.url = site.base() + "/m"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
}

TEST(HttpClient, NoServerIsASendFailure) {
  int port;
  {
    FakeHttpServer gone;
    port = gone.port();
  }
  auto r = client().send(Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::send);
  // The same failure always reads the same: no connect time in it.
  EXPECT_EQ(r.error().message, "Failed to connect to 127.0.0.1 port " + std::to_string(port) + ": Couldn't connect to server");
}

TEST(HttpClient, RefusesOtherSchemesAlsoOnRedirect) {
  auto direct = client().send(Request{.url = "file:///etc/passwd"});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().stage, Stage::send);

  FakeHttpServer site;
  site.reply("GET", "/r", Reply{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  auto r = client().send(Request{.url = site.base() + "/r"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::send);
}

// A client that trusts the test's own authority in place of the system's store.
Client trusting(const test::TestCertificates& certs) {
  return *make_client(ClientConfig{.user_agent = "QuillMarrowLauncher/1.1.0", .timeout = 5000ms,
                                   .ca_file = certs.ca_file().string()});
}

TEST(HttpClient, TrustsATestAuthorityOnlyWhenGivenItsFile) {
  test::TestCertificates certs;
  FakeHttpServer secure(certs);
  secure.reply("GET", "/f", Reply{.body = "over tls"});
  auto ok = trusting(certs).send(Request{.url = secure.base() + "/f"});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "over tls");
  // The system's store does not know the authority: no request reaches the server.
  auto refused = client().send(Request{.url = secure.base() + "/f"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, Stage::send);
  EXPECT_EQ(secure.count("GET", "/f"), 1u);
}

TEST(HttpClient, NeverFollowsARedirectFromHttpsDownToPlainHttp) {
  test::TestCertificates certs;
  FakeHttpServer secure(certs);
  FakeHttpServer plain;
  const std::string plain_payload = plain.base() + "/payload";
  plain.reply("GET", "/payload", Reply{.body = "taken over plain http"});
  plain.reply("GET", "/up", Reply{.status = 302, .headers = {{"Location", secure.base() + "/payload"}}});
  plain.reply("GET", "/up-and-down", Reply{.status = 302, .headers = {{"Location", secure.base() + "/down-302"}}});
  secure.reply("GET", "/payload", Reply{.body = "over tls"});
  secure.reply("GET", "/same", Reply{.status = 302, .headers = {{"Location", "/payload"}}});
  for (int status : {301, 302, 303, 307, 308}) {
    secure.reply("GET", "/down-" + std::to_string(status),
                 Reply{.status = status, .headers = {{"Location", plain_payload}}});
  }
  // The scheme is read without regard to case.
  secure.reply("GET", "/down-upper",
               Reply{.status = 302, .headers = {{"Location", "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/payload"}}});

  struct Case {
    std::string url;
    std::optional<std::string> body;  // none: refused
  };
  const Case cases[] = {
      {secure.base() + "/down-301", std::nullopt},
      {secure.base() + "/down-302", std::nullopt},
      {secure.base() + "/down-303", std::nullopt},
      {secure.base() + "/down-307", std::nullopt},
      {secure.base() + "/down-308", std::nullopt},
      {secure.base() + "/down-upper", std::nullopt},
      {plain.base() + "/up-and-down", std::nullopt},  // http, then https, then back down
      {plain.base() + "/up", "over tls"},             // up to https is fine
      {secure.base() + "/same", "over tls"},
  };
  for (const auto& c : cases) {
    auto r = trusting(certs).send(Request{.url = c.url});
    if (c.body) {
      ASSERT_TRUE(r) << c.url << ": " << r.error().message;
      EXPECT_EQ(r->body, *c.body) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url << " was followed down to " << r->body;
      EXPECT_EQ(r.error().stage, Stage::send) << c.url;
      EXPECT_EQ(r.error().message, "refused a redirect from https to plain http") << c.url;
    }
  }
  EXPECT_EQ(plain.count("GET", "/payload"), 0u) << "nothing that began on https is asked for over plain http";
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  FakeHttpServer site;
  for (int i = 0; i < 12; ++i) {
    site.reply("GET", "/r" + std::to_string(i),
               Reply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  site.reply("GET", "/r10", Reply{.status = 200, .body = "ten"});
  auto ok = client().send(Request{.url = site.base() + "/r0"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ten");
  site.reply("GET", "/r10", Reply{.status = 302, .headers = {{"Location", "/r11"}}});
  site.reply("GET", "/r11", Reply{.status = 200, .body = "eleven"});
  auto r = client().send(Request{.url = site.base() + "/r0"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::send);
}

TEST(HttpClient, AuthorizationNeverFollowsARedirectToAnotherHost) {
  FakeHttpServer other;
  other.reply("GET", "/landing", Reply{.body = "{}"});
  FakeHttpServer site;
  // "localhost" is another host name than 127.0.0.1, and the port differs as well.
  site.reply("GET", "/go", Reply{.status = 302, .headers = {{"Location", "http://localhost:" +
                                                                            std::to_string(other.port()) + "/landing"}}});
  site.reply("GET", "/same", Reply{.status = 302, .headers = {{"Location", "/here"}}});
  site.reply("GET", "/here", Reply{.body = "{}"});
  ASSERT_TRUE(client().send(Request{.url = site.base() + "/go", .bearer = "secret"}));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));

  ASSERT_TRUE(client().send(Request{.url = site.base() + "/same", .bearer = "secret"}));
  EXPECT_EQ(site.requests().back().header("Authorization"), "Bearer secret");
}

TEST(HttpClient, TokenWithLineBreakOrNulIsNeverSent) {
  FakeHttpServer site;
  site.reply("GET", "/me", Reply{.body = "{}"});
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto r = client().send(Request{.url = site.base() + "/me", .bearer = bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::send);
    EXPECT_EQ(r.error().message.find(bad), std::string::npos);
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST(HttpClient, TimeOutBeforeTheHeadIsASendFailureAndDuringTheBodyAReadFailure) {
  FakeHttpServer site;
  site.reply("GET", "/slow-head", Reply{.body = "{}", .delay = 1500ms});
  site.handle("GET", "/slow-body", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("{\"partial\":", 11);
        return true;
      }
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  auto head = client(300ms).send(Request{.url = site.base() + "/slow-head"});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().stage, Stage::send);
  auto body = client(300ms).send(Request{.url = site.base() + "/slow-body"});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().stage, Stage::read);
}

TEST(HttpClient, StopRequestCancelsATransfer) {
  FakeHttpServer site;
  site.reply("GET", "/slow", Reply{.body = "{}", .delay = 3000ms});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto r = client(10000ms).send(Request{.url = site.base() + "/slow", .stop = stop.get_token()});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the transfer was cancelled");
}

TEST(HttpClient, OneClientServesManyThreads) {
  FakeHttpServer site;
  site.reply("GET", "/f", Reply{.body = "x"});
  Client shared = client();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) ok += shared.send(Request{.url = site.base() + "/f"}).has_value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

TEST(HttpClient, BodyDigestSeesTheFinalReplysBodyOnly) {
  FakeHttpServer site;
  const std::string body(300000, 'b');
  site.reply("GET", "/moved", Reply{.status = 302, .body = "a page about the move", .headers = {{"Location", "/file"}}});
  site.reply("GET", "/file", Reply{.body = body, .content_type = "application/octet-stream"});
  digest::Running sha1(digest::Algorithm::sha1);
  auto r = client().send(Request{.url = site.base() + "/moved", .body_digest = &sha1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, body);
  EXPECT_EQ(sha1.hex(), digest::sha1(body));
}

TEST(HttpClient, BodyMemoryIsReusedAndSizedOnceFromTheAnnouncedLength) {
  FakeHttpServer site;
  const std::string large(3'000'000, 'L');
  site.reply("GET", "/small", Reply{.body = "small body"});
  site.reply("GET", "/large", Reply{.body = large, .content_type = "application/octet-stream"});

  std::string storage;
  storage.reserve(65536);
  const char* memory = storage.data();
  auto small = client().send(Request{.url = site.base() + "/small", .body_storage = &storage});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "small body");
  EXPECT_EQ(small->body.data(), memory) << "the body is received into the memory given";

  auto refused = client().send(Request{.url = test::closed_loopback_base() + "/x", .body_storage = &small->body});
  ASSERT_FALSE(refused);
  EXPECT_EQ(small->body.data(), memory) << "a failed request hands the memory back";

  // Sized once from Content-Length: no growth on the way, so no copy of what had arrived.
  auto big = client().send(Request{.url = site.base() + "/large", .body_storage = &small->body});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, large);
  EXPECT_EQ(big->body.capacity(), large.size());
}

TEST(HttpClient, AnAbsurdAnnouncedLengthIsNotReservedUpFront) {
  FakeHttpServer site;
  site.handle("GET", "/liar", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{1} << 62, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection ends after 10 bytes
                               sink.write("0123456789", 10);
                               return true;
                             });
  });
  auto r = client().send(Request{.url = site.base() + "/liar"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::read);
}

// A body whose length is not announced grows as it arrives: it holds exactly the bytes received,
// the digest has seen exactly those, and its memory stays within twice its size.
TEST(HttpClient, AnUnannouncedBodyHoldsExactlyWhatArrived) {
  const std::string body(3'000'000, 'c');
  test::FramedHttpServer server;
  for (const test::Framing framing : {test::Framing::chunked, test::Framing::close}) {
    for (const bool digested : {false, true}) {
      server.set(framing, body);
      digest::Running sha1(digest::Algorithm::sha1);
      auto r = client().send(Request{.url = server.base() + "/", .body_digest = digested ? &sha1 : nullptr});
      const std::string where = std::string(test::framing_name(framing)) + (digested ? " with digest" : "");
      ASSERT_TRUE(r) << where;
      EXPECT_EQ(r->body.size(), body.size()) << where;
      EXPECT_TRUE(r->body == body) << where;
      EXPECT_LE(r->body.capacity(), 2 * body.size()) << where;
      if (digested) {
        EXPECT_EQ(sha1.size(), body.size()) << where;
        EXPECT_EQ(sha1.hex(), digest::sha1(body)) << where;
      }
    }
  }
}

// The requests ask for no content coding: a reply whose body comes in one that compresses it
// (alone or anywhere in a list, in any letter case and with any blanks) is refused at the read
// stage, whatever its status and framing, with a text that names the address, and never handed
// over as the resource's bytes. Any other label ("identity", "none", "binary", a character set)
// changes nothing: the body is the resource's bytes. A redirect's own coding does not count.
TEST(HttpClient, ABodyInAContentCodingThatCompressesItIsRefused) {
  const std::string body = "the resource's own bytes";
  const std::string gzipped = test::gzip(body);
  test::FramedHttpServer server;
  struct Case {
    std::vector<std::string> lines;
    test::Framing framing;
    std::string refused_as;  // the coding named in the refusal; empty: the body is handed over
  };
  const Case cases[] = {
      {{"Content-Encoding: gzip"}, test::Framing::length, "gzip"},
      {{"content-encoding:  GZIP "}, test::Framing::chunked, "GZIP"},
      {{"Content-Encoding: x-gzip"}, test::Framing::length, "x-gzip"},
      {{"Content-Encoding: deflate"}, test::Framing::chunked, "deflate"},
      {{"Content-Encoding: br"}, test::Framing::close, "br"},
      {{"Content-Encoding: zstd"}, test::Framing::length, "zstd"},
      {{"Content-Encoding: compress"}, test::Framing::length, "compress"},
      {{"Content-Encoding: X-Compress"}, test::Framing::length, "X-Compress"},
      {{"Content-Encoding: identity, gzip"}, test::Framing::length, "identity, gzip"},
      {{"Content-Encoding: none ,\tBr"}, test::Framing::chunked, "none ,\tBr"},
      {{"Content-Encoding: identity", "Content-Encoding: gzip"}, test::Framing::length, "identity, gzip"},
      {{"Content-Encoding: identity"}, test::Framing::length, ""},
      {{"Content-Encoding: Identity"}, test::Framing::chunked, ""},
      {{"Content-Encoding:  identity , IDENTITY "}, test::Framing::close, ""},
      {{"Content-Encoding: none"}, test::Framing::length, ""},
      {{"Content-Encoding: None"}, test::Framing::close, ""},
      {{"Content-Encoding: UTF-8"}, test::Framing::chunked, ""},
      {{"Content-Encoding: binary"}, test::Framing::length, ""},
      {{"Content-Encoding: gzipped"}, test::Framing::length, ""},
      {{"Content-Encoding:"}, test::Framing::length, ""},
      {{}, test::Framing::close, ""},
  };
  for (const Case& c : cases) {
    const bool refused = !c.refused_as.empty();
    const std::string where = (c.lines.empty() ? std::string("none") : c.lines.back()) + " " + test::framing_name(c.framing);
    server.set(c.framing, refused ? gzipped : body, {.lines = c.lines});
    std::string storage;
    const std::string url = server.base() + "/file.jar";
    auto r = client().send(Request{.url = url, .body_storage = &storage});
    if (!refused) {
      ASSERT_TRUE(r) << where << ": " << r.error().message;
      EXPECT_EQ(r->body, body) << where;
      continue;
    }
    ASSERT_FALSE(r) << where;
    EXPECT_EQ(r.error().stage, Stage::read) << where;
    EXPECT_EQ(r.error().status, 200) << where;
    EXPECT_TRUE(r.error().compressed) << where;
    EXPECT_EQ(r.error().message,
              "Ответ " + url + " пришёл сжатым (Content-Encoding: " + c.refused_as + "), а сжатие не запрашивалось")
        << where;
  }
  // Only the final reply's head counts.
  FakeHttpServer fake;
  fake.reply("GET", "/moved",
             Reply{.status = 302, .body = "x", .headers = {{"Location", "/file"}, {"Content-Encoding", "gzip"}}});
  fake.reply("GET", "/file", Reply{.body = body, .content_type = "application/octet-stream"});
  auto followed = client().send(Request{.url = fake.base() + "/moved"});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, body);
}

TEST(HttpStatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(203), "203 Non-Authoritative Information");
  EXPECT_EQ(status_text(599), "599");
}

TEST(HttpEncoding, PathSegmentsAndFormPairs) {
  EXPECT_EQ(percent_encode("AANobbMI"), "AANobbMI");
  EXPECT_EQ(percent_encode("a/b?c d"), "a%2Fb%3Fc%20d");
  EXPECT_EQ(percent_encode("aZ09-._~ :/?=&%é"), "aZ09-._~%20%3A%2F%3F%3D%26%25%C3%A9");
  EXPECT_EQ(form_encode("a b*~"), "a+b*%7E");
}

}  // namespace
}  // namespace qm::http
