// SHA-1 on the processor's own SHA instructions (x86-64), for a body hashed as it arrives: the
// same pass can copy the bytes it reads, so holding the body costs no separate copy. Everything
// else about digests goes through OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::digest::sha1_instructions {

// Whether this processor (and build) has the instructions; tested once.
bool available();
// Whether it also has AVX-512VL, on which the message schedule can run beside the SHA unit.
bool vector_schedule_available();

struct State {
  std::uint32_t h[5];
  unsigned char block[64];  // the bytes of an unfinished block
  std::size_t buffered;     // how many of them
  std::uint64_t length;     // bytes fed so far
  bool vector_schedule;     // the message schedule on AVX-512 (init() sets it wherever it can run)
};

// Only when available().
void init(State& s);
// Feeds `n` bytes; when `copy_to` is given the bytes are also copied there (it has room for `n`).
void update(State& s, const unsigned char* data, std::size_t n, unsigned char* copy_to);
// The 20 bytes of the digest; the state is spent.
void finish(State& s, unsigned char out[20]);

}  // namespace qm::digest::sha1_instructions
