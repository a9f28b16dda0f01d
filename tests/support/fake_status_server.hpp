// A loopback game server that speaks the Java-edition status protocol, scripted per test: it reads
// the handshake and the status request, sends a status response (good or deliberately broken),
// and then answers, ignores or drops the ping. Every byte a client sent is kept for inspection.
//
//   FakeStatusServer server;                       // a good status, pong echoed at once
//   auto r = qm::mods::ping_mc_server(server.address());
//
//   server.set_behaviour({.response = status_response_bytes(R"({"description":"x"})", 1)});
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::test {

// The VarInt encoding of `value` (taken as unsigned 32-bit).
std::string varint_bytes(std::int32_t value);

// A status response packet: packet length, packet id, text length, then the text. `declared_length`
// replaces the text length written in the packet (the text itself is sent as given), for replies
// that lie about their size.
std::string status_response_bytes(std::string_view json_text, std::int32_t packet_id = 0,
                                  std::optional<std::int32_t> declared_length = std::nullopt);

// A typical status: 3 of 20 players, version "1.21.11", a coloured component description.
std::string default_status_json();

struct StatusBehaviour {
  enum class AfterStatus {
    echo_pong,  // read the ping and send it back as the pong (after `pong_delay`)
    close,      // close the connection at once
    stall,      // keep the connection open and never answer
  };

  // Bytes sent once the handshake and the status request have arrived.
  std::string response = status_response_bytes(default_status_json());
  // Never send the response; hold the connection open until the client leaves.
  bool stall_before_response = false;
  AfterStatus after = AfterStatus::echo_pong;
  std::chrono::milliseconds pong_delay{0};
};

class FakeStatusServer {
 public:
  explicit FakeStatusServer(StatusBehaviour behaviour = {});
  ~FakeStatusServer();
  FakeStatusServer(const FakeStatusServer&) = delete;
  FakeStatusServer& operator=(const FakeStatusServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", ready for ping_mc_server.
  std::string address() const;

  // Applies to connections accepted from now on.
  void set_behaviour(StatusBehaviour behaviour);

  // The bytes each connection sent, in the order of the connections.
  std::vector<std::string> received() const;
  std::size_t connections() const;

 private:
  void accept_loop();
  void serve(int fd, std::size_t index, StatusBehaviour behaviour);
  // Sleeps for `d` unless the server is being stopped; false when stopped.
  bool pause(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  StatusBehaviour behaviour_;
  std::vector<std::thread> workers_;
  std::vector<int> client_fds_;
  std::vector<std::string> received_;
};

// A loopback port with nothing listening on it (bound, then released).
int closed_loopback_port();

}  // namespace qm::test
