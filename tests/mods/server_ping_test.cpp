#include "mods/server_ping.hpp"

#include "support/fake_status_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::mods {
namespace {

using namespace std::chrono_literals;
using test::FakeStatusServer;
using test::StatusBehaviour;
using test::status_response_bytes;
using After = StatusBehaviour::AfterStatus;

std::string bytes(std::initializer_list<unsigned> list) {
  std::string out;
  for (unsigned b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string end_of_file() { return "End of file"; }

// --- Wire format -------------------------------------------------------------------------------

TEST(ServerPingWire, HandshakeStatusRequestAndPingAreByteExact) {
  EXPECT_EQ(handshake_packet("mc.example.org", 25565),
            bytes({0x15, 0x00, 0x81, 0x06, 0x0E}) + "mc.example.org" + bytes({0x63, 0xDD, 0x01}));
  // A host of 200 bytes needs a two-byte VarInt for its length and for the packet length.
  const std::string long_host(200, 'h');
  EXPECT_EQ(handshake_packet(long_host, 80),
            bytes({0xD0, 0x01, 0x00, 0x81, 0x06, 0xC8, 0x01}) + long_host + bytes({0x00, 0x50, 0x01}));
  EXPECT_EQ(status_request_packet(), bytes({0x01, 0x00}));
  EXPECT_EQ(ping_packet(), bytes({0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x5B, 0xCD, 0x15}));
}

TEST(ServerPingWire, WriteVarInt) {
  const std::vector<std::pair<std::int32_t, std::string>> cases{
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {769, bytes({0x81, 0x06})},
      {25565, bytes({0xDD, 0xC7, 0x01})},
      {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
      {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {-2147483647 - 1, bytes({0x80, 0x80, 0x80, 0x80, 0x08})},
  };
  for (const auto& [value, expected] : cases) {
    std::string buffer = "x";
    write_varint(buffer, value);
    EXPECT_EQ(buffer, "x" + expected) << value;
  }
}

TEST(ServerPingWire, ReadVarInt) {
  struct Case {
    std::string in;
    std::expected<std::int32_t, std::string> out;
  };
  const std::vector<Case> cases{
      {bytes({0x00}), 0},
      {bytes({0x81, 0x06}), 769},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), 2147483647},
      // Bits above bit 31 are dropped.
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1},
      // Non-minimal forms are accepted.
      {bytes({0x80, 0x80, 0x00}), 0},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), std::unexpected(std::string("VarInt too big"))},
      // The sixth byte is read before the VarInt is refused: with none there, the stream ends first.
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80}), std::unexpected(end_of_file())},
      {bytes({0x80}), std::unexpected(end_of_file())},
      {"", std::unexpected(end_of_file())},
  };
  for (const auto& c : cases) {
    MemorySource in(c.in);
    EXPECT_EQ(read_varint(in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(ServerPingWire, StatusResponseLengthLimits) {
  // A JSON text of exactly 65536 bytes is accepted.
  std::string big = R"({"description":")" + std::string(65536 - 18, 'a') + R"("})";
  ASSERT_EQ(big.size(), 65536u);
  const std::string big_response = status_response_bytes(big);
  MemorySource ok(big_response);
  auto status = read_status_response(ok);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["description"].get<std::string>().size(), 65536u - 18);

  for (std::int32_t declared : {0, 65537, -1, -2147483647 - 1}) {
    const std::string response = status_response_bytes("{}", 0, declared);
    MemorySource in(response);
    EXPECT_EQ(read_status_response(in), std::unexpected(std::string("Некорректная длина ответа"))) << declared;
  }
}

// --- Against a real loopback server --------------------------------------------------------------

std::string deep_json(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ServerPing, GoodStatusIsReadAndThePingIsSent) {
  FakeStatusServer server;
  auto r = ping_mc_server("  " + server.address() + "\t");
  EXPECT_EQ(r.address, server.address());
  EXPECT_TRUE(r.online) << r.error;
  EXPECT_GE(r.latency_ms, 1u);
  EXPECT_EQ(r.players_online, 3);
  EXPECT_EQ(r.players_max, 20);
  EXPECT_EQ(r.version, "1.21.11");
  EXPECT_EQ(r.motd, "Quill Marrow");
  EXPECT_EQ(r.error, "");

  ASSERT_EQ(server.connections(), 1u);
  EXPECT_EQ(server.received()[0], handshake_packet("127.0.0.1", static_cast<std::uint16_t>(server.port())) +
                                      status_request_packet() + ping_packet());
}

TEST(ServerPing, ServerBehaviours) {
  const std::string status = test::default_status_json();
  struct Case {
    const char* name;
    StatusBehaviour behaviour;
    std::string error;  // empty: a success
  };
  std::string truncated = status_response_bytes(status);
  truncated.resize(truncated.size() - 10);
  const std::string bad_json = "{\"players\": nope}";
  const std::string too_deep = deep_json(300);
  const std::vector<Case> cases{
      {"closes after the status", {.after = After::close}, ""},
      {"wrong packet id", {.response = status_response_bytes(status, 1)}, "Неожиданный пакет ответа"},
      {"text length 0", {.response = status_response_bytes("", 0, 0)}, "Некорректная длина ответа"},
      {"text length 65537", {.response = status_response_bytes(status, 0, 65537)}, "Некорректная длина ответа"},
      {"negative text length", {.response = status_response_bytes(status, 0, -5)}, "Некорректная длина ответа"},
      {"truncated text", {.response = truncated, .after = After::close}, end_of_file()},
      {"nothing at all", {.response = "", .after = After::close}, end_of_file()},
      {"six continuation bytes",
       {.response = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), .after = After::close},
       "VarInt too big"},
      {"bad JSON", {.response = status_response_bytes(bad_json)}, json::parse(bad_json).error()},
      {"deep nesting", {.response = status_response_bytes(too_deep)}, json::parse(too_deep).error()},
  };
  for (const auto& c : cases) {
    FakeStatusServer server(c.behaviour);
    auto r = ping_mc_server(server.address());
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.online, c.error.empty()) << c.name;
    EXPECT_EQ(r.address, server.address()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r, (ServerPingResult{.address = server.address(), .error = c.error})) << c.name;
    } else {
      EXPECT_GE(r.latency_ms, 1u) << c.name;
    }
  }
}

TEST(ServerPing, DeepNestingIsRefusedByTheReaderNotTheStack) {
  EXPECT_NE(json::parse(deep_json(300)).error().find("recursion limit"), std::string::npos);
  FakeStatusServer server({.response = status_response_bytes(R"({"description":)" + deep_json(100) + "}")});
  auto r = ping_mc_server(server.address());
  EXPECT_TRUE(r.online) << r.error;
  EXPECT_EQ(r.motd, "");
}

TEST(ServerPing, StallsEndAtTheDeadline) {
  for (bool before : {true, false}) {
    FakeStatusServer server({.stall_before_response = before, .after = After::stall});
    auto r = ping_mc_server(server.address(), 200ms);
    EXPECT_FALSE(r.online) << before;
    EXPECT_EQ(r.error, "Таймаут (3 с)") << before;
    EXPECT_EQ(r.version, "") << "the status is lost";
    EXPECT_EQ(r.players_max, 0);
  }
}

TEST(ServerPing, LatencyCoversTheDelayedPong) {
  FakeStatusServer server({.pong_delay = 150ms});
  auto r = ping_mc_server(server.address());
  ASSERT_TRUE(r.online) << r.error;
  EXPECT_GE(r.latency_ms, 150u);
}

TEST(ServerPing, UnreachableServers) {
  const int port = test::closed_loopback_port();
  auto r = ping_mc_server("127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(r.online);
  EXPECT_EQ(r.error, "Недоступен: Connection refused");

  // An empty host name does not resolve (and is never taken as the local machine).
  auto empty_host = ping_mc_server(":" + std::to_string(port));
  EXPECT_FALSE(empty_host.online);
  EXPECT_TRUE(empty_host.error.starts_with("Недоступен: ")) << empty_host.error;
}

TEST(ServerPing, HostWithNulIsNotCutShort) {
  FakeStatusServer server;
  const std::string port = ":" + std::to_string(server.port());
  for (const std::string& host : {std::string("127.0.0.1\0.evil", 15), std::string("localhost\0x", 11)}) {
    auto r = ping_mc_server(host + port);
    EXPECT_FALSE(r.online) << r.error;
    EXPECT_EQ(r.error, "Недоступен: Name or service not known");
    EXPECT_EQ(r.address, host + port);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ServerPing, HostNamesAreResolved) {
  FakeStatusServer server;
  auto r = ping_mc_server("localhost:" + std::to_string(server.port()));
  EXPECT_TRUE(r.online) << r.error;
  ASSERT_EQ(server.connections(), 1u);
  EXPECT_TRUE(server.received()[0].starts_with(handshake_packet("localhost", static_cast<std::uint16_t>(server.port()))));
}

TEST(ServerPing, BlankAddress) {
  for (const char* a : {"", "   ", "\t\u00A0\n"}) {
    EXPECT_EQ(ping_mc_server(a), (ServerPingResult{.error = "Некорректный адрес"})) << a;
  }
}

TEST(ServerPing, ResultKeysInDeclaredOrder) {
  ServerPingResult r{.address = "a", .online = true, .latency_ms = 7, .players_online = -1, .players_max = 2,
                     .version = "v", .motd = "m", .error = ""};
  EXPECT_EQ(json::compact(to_json(r)),
            R"({"address":"a","online":true,"latencyMs":7,"playersOnline":-1,"playersMax":2,"version":"v",)"
            R"("motd":"m","error":""})");
}

// --- Address, status fields and message of the day -----------------------------------------------

TEST(ServerAddressSplit, Table) {
  const std::vector<std::pair<std::string, ServerAddress>> cases{
      {"play.example.org", {"play.example.org", 25565}},
      {"host:25566", {"host", 25566}},
      {"host:+25566", {"host", 25566}},
      {"host:abc", {"host", 25565}},
      {"host:", {"host", 25565}},
      {"host:70000", {"host", 25565}},
      {"host:65535", {"host", 65535}},
      {"host:65536", {"host", 25565}},
      {"host:0", {"host", 0}},
      {"host:007", {"host", 7}},
      {"host:+", {"host", 25565}},
      {"host:++1", {"host", 25565}},
      {"host:-1", {"host", 25565}},
      {"host: 1", {"host", 25565}},
      {"host:99999999999999999999", {"host", 25565}},
      {"::1", {":", 1}},
      {"2001:db8::5:25565", {"2001:db8::5", 25565}},
      {"[::1]:25570", {"[::1]", 25570}},
      {":25570", {"", 25570}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_server_address(in), out) << in;
}

TEST(ServerStatusFields, PlayersAndVersion) {
  struct Case {
    const char* json;
    std::int64_t online, max;
    const char* version;
  };
  const std::vector<Case> cases{
      {R"({"players":{"online":-1,"max":5},"version":{"name":"Paper 1.21.11"}})", -1, 5, "Paper 1.21.11"},
      {R"({"players":{"online":3.5,"max":"20"}})", 0, 0, "1.21.11"},
      {R"({"players":{"online":9223372036854775807,"max":9223372036854775808}})", 9223372036854775807, 0, "1.21.11"},
      {R"({"players":[1,2],"version":{"name":5}})", 0, 0, "1.21.11"},
      {R"({})", 0, 0, "1.21.11"},
      {R"([])", 0, 0, "1.21.11"},
  };
  for (const auto& c : cases) {
    ServerPingResult r;
    apply_status(r, *json::parse(c.json));
    EXPECT_EQ(r.players_online, c.online) << c.json;
    EXPECT_EQ(r.players_max, c.max) << c.json;
    EXPECT_EQ(r.version, c.version) << c.json;
    EXPECT_EQ(r.motd, "") << c.json;
  }
}

TEST(MessageOfTheDay, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"("§aHello §lWorld  ")", "Hello World"},
      {R"("  plain  ")", "plain"},
      {R"("ends with §")", "ends with"},
      {R"("§")", ""},
      {R"("§§x")", "x"},
      {R"("§ЖКириллица")", "Кириллица"},
      {R"("a§😀b")", "ab"},
      {R"({"text":"A ","extra":["B"]})", "A B"},
      {R"({"text":"A","extra":[" B","C "]})", "ABC"},
      {R"({"text":"§6Gold","extra":[{"text":" §rnested ","extra":[{"text":"deep"}]}]})", "Goldnested deep"},
      {R"({"text":"  spaced  "})", "spaced"},
      {R"({"extra":"not a list","text":"t"})", "t"},
      {R"({"text":5,"extra":[1,null,"x"]})", "x"},
      {R"(["a","b"])", ""},
      {R"(42)", ""},
      {R"(null)", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(extract_motd(*json::parse(in)), out) << in;
}

TEST(MessageOfTheDay, StripWorksPerCharacterOnRawText) {
  EXPECT_EQ(strip_mc_colors("§aHello §lWorld  "), "Hello World");
  // A colour sign followed by a stray byte drops just that byte.
  EXPECT_EQ(strip_mc_colors("x§\xFFy"), "xy");
  EXPECT_EQ(strip_mc_colors("\u00A0§r\u3000"), "");
}

}  // namespace
}  // namespace qm::mods
