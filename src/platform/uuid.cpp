#include "platform/uuid.hpp"

#include "platform/text.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace qm {

std::string uuid_v4_simple() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace qm
