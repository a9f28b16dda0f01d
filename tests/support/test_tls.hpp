// A certificate authority made afresh for one test, and a server certificate it signed for
// 127.0.0.1 and localhost, written as PEM files into a temporary folder. Nothing on the machine
// trusts the authority: only a client that is handed ca_file() does. No key is ever committed.
#pragma once

#include "support/test_env.hpp"

#include <filesystem>

namespace qm::test {

class TestCertificates {
 public:
  TestCertificates();

  // The authority's certificate: the one file a client must trust.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // The server's certificate and its private key.
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server-key.pem"; }

 private:
  TempDir dir_;
};

}  // namespace qm::test
