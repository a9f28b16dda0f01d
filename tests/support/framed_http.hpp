// A loopback HTTP/1.1 server that frames its one reply per connection exactly as a test asks, down
// to the bytes on the wire: a true, a larger or a smaller Content-Length, chunked transfer coding,
// or a body that ends when the connection closes. The general fake (fake_http.hpp) frames every
// reply correctly; this one exists for the servers that do not.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::test {

enum class Framing {
  length,          // Content-Length: the body's size
  length_larger,   // Content-Length: one byte more than is sent, then the connection closes
  length_smaller,  // Content-Length: one byte less than is sent (the last byte is surplus)
  length_absurd,   // Content-Length: 2^63 - 1, then the connection closes after the body
  chunked,         // Transfer-Encoding: chunked, chunks of uneven sizes, no Content-Length
  close,           // neither: the body ends when the connection closes
};

const char* framing_name(Framing f);

// The bytes the server sends after the status line: the framing's head, a blank line and the body.
std::string framed_reply(Framing f, std::string_view body);

// What a reply's head carries besides its framing.
struct ReplyHead {
  std::string status = "200 OK";   // the status line's code and reason phrase
  std::vector<std::string> lines{};  // more head lines, e.g. "Content-Encoding: gzip"
};

// Answers every request with `body` in one framing, by default as `200 OK`; the connection is
// closed after each reply. Change the reply between requests with set(); not while a request is
// in progress.
class FramedHttpServer {
 public:
  FramedHttpServer();
  ~FramedHttpServer();
  FramedHttpServer(const FramedHttpServer&) = delete;
  FramedHttpServer& operator=(const FramedHttpServer&) = delete;

  void set(Framing framing, std::string body, ReplyHead head = {});
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::size_t requests() const { return requests_.load(); }

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  Framing framing_ = Framing::length;
  std::string body_;
  ReplyHead head_;
  std::atomic<std::size_t> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qm::test
