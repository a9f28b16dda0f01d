#include "platform/sha1_instructions.hpp"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qm::digest::sha1_instructions {

#if QM_SHA1_X86

namespace {

#define QM_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Hashes `blocks` whole 64-byte blocks, storing each one's bytes at `out` too when Copy. The
// message words of each group of four rounds come from the previous four groups (SHA1MSG1, XOR,
// SHA1MSG2); E of the next group comes from A of the current one (SHA1NEXTE).
template <bool Copy>
QM_SHA_TARGET void compress(std::uint32_t h[5], const unsigned char* p, unsigned char* out, std::size_t blocks) {
  const __m128i byte_order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e_in = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks != 0; --blocks, p += 64) {
    const __m128i abcd_start = abcd;
    const __m128i e_start = e_in;
    __m128i w[20];
    for (int i = 0; i < 4; ++i) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), raw);
      w[i] = _mm_shuffle_epi8(raw, byte_order);
    }
    if constexpr (Copy) out += 64;
    __m128i e = _mm_add_epi32(e_in, w[0]);
    __m128i a_before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
#define QM_SHA1_GROUP(g, f)                                                                                   \
  if ((g) >= 4) {                                                                                             \
    w[g] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[(g) - 4], w[(g) - 3]), w[(g) - 2]), w[(g) - 1]); \
  }                                                                                                           \
  e = _mm_sha1nexte_epu32(a_before, w[g]);                                                                    \
  a_before = abcd;                                                                                            \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f);
    QM_SHA1_GROUP(1, 0)
    QM_SHA1_GROUP(2, 0)
    QM_SHA1_GROUP(3, 0)
    QM_SHA1_GROUP(4, 0)
    QM_SHA1_GROUP(5, 1)
    QM_SHA1_GROUP(6, 1)
    QM_SHA1_GROUP(7, 1)
    QM_SHA1_GROUP(8, 1)
    QM_SHA1_GROUP(9, 1)
    QM_SHA1_GROUP(10, 2)
    QM_SHA1_GROUP(11, 2)
    QM_SHA1_GROUP(12, 2)
    QM_SHA1_GROUP(13, 2)
    QM_SHA1_GROUP(14, 2)
    QM_SHA1_GROUP(15, 3)
    QM_SHA1_GROUP(16, 3)
    QM_SHA1_GROUP(17, 3)
    QM_SHA1_GROUP(18, 3)
    QM_SHA1_GROUP(19, 3)
#undef QM_SHA1_GROUP
    e_in = _mm_sha1nexte_epu32(a_before, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e_in, 3));
}

bool detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace

bool available() {
  static const bool yes = detect();
  return yes;
}

void init(State& s) {
  static constexpr std::uint32_t kStart[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::memcpy(s.h, kStart, sizeof kStart);
  s.buffered = 0;
  s.length = 0;
}

void update(State& s, const unsigned char* data, std::size_t n, unsigned char* copy_to) {
  if (n == 0) return;
  s.length += n;
  if (s.buffered != 0) {
    const std::size_t take = n < 64 - s.buffered ? n : 64 - s.buffered;
    std::memcpy(s.block + s.buffered, data, take);
    if (copy_to != nullptr) {
      std::memcpy(copy_to, data, take);
      copy_to += take;
    }
    s.buffered += take;
    data += take;
    n -= take;
    if (s.buffered < 64) return;
    compress<false>(s.h, s.block, nullptr, 1);
    s.buffered = 0;
  }
  const std::size_t blocks = n / 64;
  if (blocks != 0) {
    if (copy_to != nullptr) {
      compress<true>(s.h, data, copy_to, blocks);
      copy_to += blocks * 64;
    } else {
      compress<false>(s.h, data, nullptr, blocks);
    }
    data += blocks * 64;
    n -= blocks * 64;
  }
  if (n != 0) {
    std::memcpy(s.block, data, n);
    if (copy_to != nullptr) std::memcpy(copy_to, data, n);
    s.buffered = n;
  }
}

void finish(State& s, unsigned char out[20]) {
  const std::uint64_t bits = s.length * 8;
  s.block[s.buffered++] = 0x80;
  if (s.buffered > 56) {
    std::memset(s.block + s.buffered, 0, 64 - s.buffered);
    compress<false>(s.h, s.block, nullptr, 1);
    s.buffered = 0;
  }
  std::memset(s.block + s.buffered, 0, 56 - s.buffered);
  for (int i = 0; i < 8; ++i) s.block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress<false>(s.h, s.block, nullptr, 1);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(s.h[i] >> (24 - 8 * j));
  }
}

#else

bool available() { return false; }
void init(State&) {}
void update(State&, const unsigned char*, std::size_t, unsigned char*) {}
void finish(State&, unsigned char*) {}

#endif

}  // namespace qm::digest::sha1_instructions
