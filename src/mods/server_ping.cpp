#include "mods/server_ping.hpp"

#include "platform/product.hpp"
#include "platform/tasks.hpp"
#include "platform/text.hpp"

#include <asio.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace qm::mods {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr std::string_view kBadAddress = "Некорректный адрес";
constexpr std::string_view kTimedOut = "Таймаут (3 с)";
constexpr std::string_view kUnreachable = "Недоступен: {}";
constexpr std::string_view kNoAddress = "could not resolve to any address";
constexpr std::string_view kUnexpectedPacket = "Неожиданный пакет ответа";
constexpr std::string_view kBadLength = "Некорректная длина ответа";
constexpr std::string_view kVarIntTooBig = "VarInt too big";

std::string end_of_stream_text() { return asio::error_code(asio::error::eof).message(); }

// The integer when it fits a signed 64-bit value, else 0.
std::int64_t signed_or_zero(const json::Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    auto n = v->get<json::Json::number_unsigned_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n) : 0;
  }
  if (v->is_number_integer()) return v->get<json::Json::number_integer_t>();
  return 0;
}

using json::member;

// A failed exchange: either the deadline ran out or a step failed with its text.
struct Failure {
  bool timed_out = false;
  std::string text;
};

Failure timed_out() { return Failure{true, {}}; }

// One TCP connection whose every operation ends by the shared deadline.
class Connection final : public ByteSource {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() override {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool timed_out() const { return timed_out_; }

  // Tries the addresses in order; the error is the last failure's message.
  std::expected<void, std::string> connect(const std::vector<tcp::endpoint>& endpoints) {
    std::error_code ec;
    asio::async_connect(socket_, endpoints, [&](const std::error_code& e, const tcp::endpoint&) { ec = e; });
    if (!wait()) return std::unexpected(std::string(kTimedOut));
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  std::expected<void, std::string> write(std::string_view bytes) {
    if (timed_out_) return std::unexpected(std::string(kTimedOut));
    std::error_code ec;
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                      [&](const std::error_code& e, std::size_t) { ec = e; });
    if (!wait()) return std::unexpected(std::string(kTimedOut));
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  std::expected<void, std::string> read_exact(std::span<unsigned char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      if (begin_ < end_) {
        std::size_t n = std::min(out.size() - done, end_ - begin_);
        std::memcpy(out.data() + done, buffer_.data() + begin_, n);
        begin_ += n;
        done += n;
        continue;
      }
      if (timed_out_) return std::unexpected(std::string(kTimedOut));
      if (read_failure_) return std::unexpected(*read_failure_);
      std::error_code ec;
      std::size_t got = 0;
      socket_.async_read_some(asio::buffer(buffer_), [&](const std::error_code& e, std::size_t n) {
        ec = e;
        got = n;
      });
      if (!wait()) return std::unexpected(std::string(kTimedOut));
      if (ec) {
        // The end of the stream (or a broken connection) stays: later reads fail the same way
        // at once instead of waiting for readiness that will never be signalled again.
        read_failure_ = ec.message();
        return std::unexpected(*read_failure_);
      }
      begin_ = 0;
      end_ = got;
    }
    return {};
  }

 private:
  // Runs the pending operation to its end; false when the deadline cut it off (the socket is then
  // closed and every later operation fails at once).
  bool wait() {
    io_.restart();
    io_.run_until(deadline_);
    if (io_.stopped()) return true;
    timed_out_ = true;
    std::error_code ignored;
    socket_.close(ignored);
    io_.run();  // lets the aborted handler finish before its captures go out of scope
    return false;
  }

  asio::io_context io_{1};
  tcp::socket socket_{io_};
  Clock::time_point deadline_;
  bool timed_out_ = false;
  std::optional<std::string> read_failure_;
  std::array<unsigned char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::expected<std::vector<tcp::endpoint>, std::string> lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    int err = errno;
    return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(err) : ::gai_strerror(rc)));
  }
  std::vector<tcp::endpoint> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      sockaddr_in sin{};
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      out.emplace_back(asio::ip::address_v4(ntohl(sin.sin_addr.s_addr)), port);
    } else if (ai->ai_family == AF_INET6) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), sin6.sin6_addr.s6_addr, bytes.size());
      out.emplace_back(asio::ip::address_v6(bytes, sin6.sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(list);
  return out;
}

// An address literal is used as it is; any other host goes through the system's resolver on a pool
// thread, waited for until the deadline (a resolution still running then is left to finish alone).
std::expected<std::vector<tcp::endpoint>, Failure> resolve(const ServerAddress& target, Clock::time_point deadline) {
  // A name with a NUL in it names no host; the C interfaces below would read only the part before
  // it and reach another machine.
  if (target.host.find('\0') != std::string::npos) {
    return std::unexpected(Failure{false, text::format(kUnreachable, ::gai_strerror(EAI_NONAME))});
  }
  std::error_code ec;
  auto literal = asio::ip::make_address(target.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, target.port)};

  using Outcome = std::expected<std::vector<tcp::endpoint>, std::string>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  tasks::spawn([promise, host = target.host, port = target.port] { promise->set_value(lookup(host, port)); });
  if (future.wait_until(deadline) != std::future_status::ready) return std::unexpected(timed_out());
  auto found = future.get();
  if (!found) return std::unexpected(Failure{false, text::format(kUnreachable, found.error())});
  return std::move(*found);
}

struct Exchange {
  json::Json status;
  std::uint64_t latency_ms = 0;
};

std::expected<Exchange, Failure> exchange(const ServerAddress& target, Clock::time_point deadline) {
  auto endpoints = resolve(target, deadline);
  if (!endpoints) return std::unexpected(endpoints.error());
  if (endpoints->empty()) return std::unexpected(Failure{false, text::format(kUnreachable, kNoAddress)});

  Connection conn(deadline);
  auto fail = [&](std::string text) { return conn.timed_out() ? timed_out() : Failure{false, std::move(text)}; };

  if (auto c = conn.connect(*endpoints); !c) {
    return std::unexpected(conn.timed_out() ? timed_out() : Failure{false, text::format(kUnreachable, c.error())});
  }
  if (auto w = conn.write(handshake_packet(target.host, target.port) + status_request_packet()); !w) {
    return std::unexpected(fail(w.error()));
  }
  auto status = read_status_response(conn);
  if (!status) return std::unexpected(fail(status.error()));

  const auto start = Clock::now();
  (void)conn.write(ping_packet());
  (void)read_pong(conn);
  if (conn.timed_out()) return std::unexpected(timed_out());
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return Exchange{std::move(*status), std::max<std::uint64_t>(1, static_cast<std::uint64_t>(elapsed))};
}

}  // namespace

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<ServerPingResult>>({
    json::field<&ServerPingResult::address>("address"),
    json::field<&ServerPingResult::online>("online"),
    json::field<&ServerPingResult::latency_ms>("latencyMs"),
    json::field<&ServerPingResult::players_online>("playersOnline"),
    json::field<&ServerPingResult::players_max>("playersMax"),
    json::field<&ServerPingResult::version>("version"),
    json::field<&ServerPingResult::motd>("motd"),
    json::field<&ServerPingResult::error>("error"),
});

json::OrderedJson to_json(const ServerPingResult& r) { return json::write_record(r, kFields); }

ServerAddress split_server_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return ServerAddress{std::string(address), kDefaultServerPort};
  ServerAddress out{std::string(address.substr(0, colon)), kDefaultServerPort};
  std::string_view digits = address.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return out;
  std::uint32_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return out;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    if (value > 65535) return out;
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

ServerPingResult ping_mc_server(std::string_view address, std::chrono::milliseconds deadline) {
  ServerPingResult r;
  r.address = std::string(text::trim(address));
  if (r.address.empty()) {
    r.error = std::string(kBadAddress);
    return r;
  }
  const auto target = split_server_address(r.address);
  auto done = exchange(target, Clock::now() + deadline);
  if (!done) {
    r.error = done.error().timed_out ? std::string(kTimedOut) : std::move(done.error().text);
    return r;
  }
  r.online = true;
  r.latency_ms = done->latency_ms;
  apply_status(r, done->status);
  return r;
}

std::string strip_mc_colors(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = text::utf8_char_at(text, i).length;
    if (text.substr(i, n) == "\u00A7") {
      i += n;
      if (i < text.size()) i += text::utf8_char_at(text, i).length;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return std::string(text::trim(out));
}

std::string extract_motd(const json::Json& description) {
  if (description.is_string()) return strip_mc_colors(description.get_ref<const std::string&>());
  std::string whole;
  if (const auto* t = member(description, "text"); t != nullptr && t->is_string()) {
    whole = t->get_ref<const std::string&>();
  }
  if (const auto* extra = member(description, "extra"); extra != nullptr && extra->is_array()) {
    for (const auto& part : *extra) whole += extract_motd(part);
  }
  return strip_mc_colors(whole);
}

void write_varint(std::string& buffer, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (;;) {
    if (v < 0x80) {
      buffer.push_back(static_cast<char>(v));
      return;
    }
    buffer.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
}

std::expected<void, std::string> MemorySource::read_exact(std::span<unsigned char> out) {
  if (bytes_.size() - pos_ < out.size()) {
    pos_ = bytes_.size();
    return std::unexpected(end_of_stream_text());
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
  pos_ += out.size();
  return {};
}

std::expected<std::int32_t, std::string> read_varint(ByteSource& in) {
  std::uint32_t value = 0;
  int count = 0;
  for (;;) {
    unsigned char byte = 0;
    if (auto r = in.read_exact(std::span(&byte, 1)); !r) return std::unexpected(r.error());
    if (count < 5) value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * count);
    ++count;
    if (count > 5) return std::unexpected(std::string(kVarIntTooBig));
    if ((byte & 0x80) == 0) return static_cast<std::int32_t>(value);
  }
}

std::string handshake_packet(std::string_view host, std::uint16_t port) {
  std::string body;
  write_varint(body, 0);
  write_varint(body, kStatusProtocolVersion);
  write_varint(body, static_cast<std::int32_t>(host.size()));
  body.append(host);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  write_varint(body, 1);
  std::string packet;
  write_varint(packet, static_cast<std::int32_t>(body.size()));
  return packet + body;
}

std::string status_request_packet() { return std::string("\x01\x00", 2); }

std::string ping_packet() {
  std::string packet("\x09\x01", 2);
  const auto payload = static_cast<std::uint64_t>(kPingPayload);
  for (int shift = 56; shift >= 0; shift -= 8) packet.push_back(static_cast<char>((payload >> shift) & 0xFF));
  return packet;
}

std::expected<json::Json, std::string> read_status_response(ByteSource& in) {
  if (auto length = read_varint(in); !length) return std::unexpected(length.error());
  auto id = read_varint(in);
  if (!id) return std::unexpected(id.error());
  if (*id != 0) return std::unexpected(std::string(kUnexpectedPacket));
  auto size = read_varint(in);
  if (!size) return std::unexpected(size.error());
  if (*size < 1 || *size > kMaxStatusLength) return std::unexpected(std::string(kBadLength));
  std::string text(static_cast<std::size_t>(*size), '\0');
  if (auto r = in.read_exact(std::span(reinterpret_cast<unsigned char*>(text.data()), text.size())); !r) {
    return std::unexpected(r.error());
  }
  return json::parse(text);
}

std::expected<void, std::string> read_pong(ByteSource& in) {
  // Each step is tried even when the one before failed, as the pong is never checked.
  std::optional<std::string> first;
  if (auto r = read_varint(in); !r) first = r.error();
  if (auto r = read_varint(in); !r && !first) first = r.error();
  std::array<unsigned char, 8> payload{};
  if (auto r = in.read_exact(payload); !r && !first) first = r.error();
  if (first) return std::unexpected(*first);
  return {};
}

void apply_status(ServerPingResult& result, const json::Json& status) {
  const json::Json* players = member(status, "players");
  result.players_online = players != nullptr ? signed_or_zero(member(*players, "online")) : 0;
  result.players_max = players != nullptr ? signed_or_zero(member(*players, "max")) : 0;
  const json::Json* version = member(status, "version");
  const json::Json* name = version != nullptr ? member(*version, "name") : nullptr;
  result.version = name != nullptr && name->is_string() ? name->get<std::string>() : std::string(kGameVersion);
  const json::Json* description = member(status, "description");
  result.motd = description != nullptr ? extract_motd(*description) : std::string();
}

}  // namespace qm::mods
