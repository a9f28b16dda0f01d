// Game-server status ping: the Java-edition status protocol over TCP (handshake, status request,
// status response, ping and pong), the message-of-the-day text and the record sent to the page.
// The protocol reader works on a ByteSource, so it runs the same over a socket and over memory.
#pragma once

#include "platform/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qm::mods {

// The whole exchange (resolution, connect, writes and reads) must end within this time.
inline constexpr std::chrono::milliseconds kPingDeadline{3000};
inline constexpr std::uint16_t kDefaultServerPort = 25565;
inline constexpr std::int32_t kStatusProtocolVersion = 769;
// The payload of the ping packet; the pong is not compared with it.
inline constexpr std::int64_t kPingPayload = 123456789;
// Accepted byte lengths of the status JSON text.
inline constexpr std::int32_t kMaxStatusLength = 65536;

// The outcome of one ping, sent to the page with its keys in this order. A failure has `online`
// false, zeros, empty texts and the failure in `error`.
struct ServerPingResult {
  std::string address{};
  bool online = false;
  std::uint64_t latency_ms = 0;
  std::int64_t players_online = 0;
  std::int64_t players_max = 0;
  std::string version{};
  std::string motd{};
  std::string error{};

  bool operator==(const ServerPingResult&) const = default;
};

json::OrderedJson to_json(const ServerPingResult& r);

// Where to connect: the text before the last ':' and the port after it.
struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;

  bool operator==(const ServerAddress&) const = default;
};

// Splits an already trimmed address at its last ':'. The port is a decimal number up to 65535
// with one optional leading '+'; no ':', an empty port, any other character or a larger value
// give the default port. Brackets around an IPv6 literal get no special treatment.
ServerAddress split_server_address(std::string_view address);

// Asks one server for its status. Never fails as a call: every failure is inside the result.
// `deadline` bounds everything from name resolution to the pong.
ServerPingResult ping_mc_server(std::string_view address, std::chrono::milliseconds deadline = kPingDeadline);

// The message of the day of a status `description`: a text, or a chat component with `text` and
// a list `extra` of further components; colour codes stripped, blanks trimmed.
std::string extract_motd(const json::Json& description);
// Drops every '§' together with the one character after it, then trims white space.
std::string strip_mc_colors(std::string_view text);

// Appends the value as a VarInt (taken as unsigned 32-bit, so a negative value takes 5 bytes).
void write_varint(std::string& buffer, std::int32_t value);

// Where the protocol reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` whole, or fails with the source's own message (end of stream included).
  virtual std::expected<void, std::string> read_exact(std::span<unsigned char> out) = 0;
};

// A ByteSource over bytes in memory; running out is the end-of-stream failure. It only borrows the
// bytes, so it refuses a temporary that owns them (a string or vector that would be gone before
// the first read).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  explicit MemorySource(std::string_view bytes)
      : bytes_(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}
  template <typename Owner>
    requires(!std::is_lvalue_reference_v<Owner> && std::ranges::range<Owner> && !std::ranges::borrowed_range<Owner>)
  explicit MemorySource(Owner&&) = delete;
  std::expected<void, std::string> read_exact(std::span<unsigned char> out) override;

 private:
  std::span<const unsigned char> bytes_;
  std::size_t pos_ = 0;
};

// Reads a VarInt of at most 5 bytes ("VarInt too big" once a sixth byte has been read); bits
// above bit 31 are dropped.
std::expected<std::int32_t, std::string> read_varint(ByteSource& in);

// The packets the client sends.
std::string handshake_packet(std::string_view host, std::uint16_t port);
std::string status_request_packet();
std::string ping_packet();

// Reads the status response (packet length, packet id 0, text length 1 to 65536, the text) and
// parses its text as JSON with a nesting limit.
std::expected<json::Json, std::string> read_status_response(ByteSource& in);
// Reads the pong (length, packet id, 8 payload bytes); every failure is ignored by the caller.
std::expected<void, std::string> read_pong(ByteSource& in);

// Fills the players, version and message of the day of a success result from the status JSON.
void apply_status(ServerPingResult& result, const json::Json& status);

}  // namespace qm::mods
