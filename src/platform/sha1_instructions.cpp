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
#define QM_SHA_VL_TARGET __attribute__((target("sha,sse4.1,ssse3,avx512f,avx512vl")))
#define QM_SHA_PART(target) inline __attribute__((always_inline)) target

// A block's 16 words, four to a register with the first in its highest lane, as the rounds take
// them; its bytes are stored at `out` too when Copy.
template <bool Copy>
QM_SHA_PART(QM_SHA_TARGET) void load_block(const unsigned char* p, unsigned char* out, __m128i w[4]) {
  const __m128i byte_order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  for (int i = 0; i < 4; ++i) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), raw);
    w[i] = _mm_shuffle_epi8(raw, byte_order);
  }
}

// The message words of one group of four rounds (4 to 19) from those before, on the SHA
// instructions (SHA1MSG1, XOR, SHA1MSG2).
QM_SHA_PART(QM_SHA_TARGET) __m128i sha_words(const __m128i w[20], int g) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[g - 4], w[g - 3]), w[g - 2]), w[g - 1]);
}

// The same words on ordinary vector instructions. The schedule's SHA instructions compete with the
// rounds for the processor's SHA unit, and on the Intel cores measured that, more than the rounds,
// limits the speed: there this way hashes 25-40% faster. It needs AVX-512's one-instruction rotate;
// with shifts the schedule costs more than it saves.
// Words 16 to 31 follow W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), where the fourth word of
// a group needs the group's first; from 32 on the equivalent W[t] = rol2(W[t-6] ^ W[t-16] ^
// W[t-28] ^ W[t-32]) has no such dependency.
QM_SHA_PART(QM_SHA_VL_TARGET) __m128i vector_words(const __m128i w[20], int g) {
  if (g < 8) {
    // W[t-3..t-1] and a zero where W[t] belongs; W[t-14..t-11] straddles two groups.
    const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_slli_si128(w[g - 1], 4), w[g - 2]),
                                    _mm_xor_si128(_mm_alignr_epi8(w[g - 4], w[g - 3], 8), w[g - 4]));
    // The fourth word still lacks rol1(W[t]), which is rol2 of the first word's sum.
    return _mm_xor_si128(_mm_rol_epi32(x, 1), _mm_rol_epi32(_mm_srli_si128(x, 12), 2));
  }
  const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(w[g - 2], w[g - 1], 8), w[g - 4]),
                                  _mm_xor_si128(w[g - 7], w[g - 8]));
  return _mm_rol_epi32(x, 2);
}

QM_SHA_PART(QM_SHA_TARGET) __m128i load_abcd(const std::uint32_t h[5]) {
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
}

QM_SHA_PART(QM_SHA_TARGET) void store_state(std::uint32_t h[5], __m128i abcd, __m128i e_in) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e_in, 3));
}

// Rounds 4 to 79 of a block, each group's message words made just before it by WORDS: E of each
// group comes from A of the group before (SHA1NEXTE).
#define QM_SHA1_GROUP(g, f, WORDS)         \
  if ((g) >= 4) w[g] = WORDS(w, g);        \
  e = _mm_sha1nexte_epu32(a_before, w[g]); \
  a_before = abcd;                         \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f);
#define QM_SHA1_GROUPS(WORDS)                                                                    \
  QM_SHA1_GROUP(1, 0, WORDS) QM_SHA1_GROUP(2, 0, WORDS) QM_SHA1_GROUP(3, 0, WORDS)               \
  QM_SHA1_GROUP(4, 0, WORDS) QM_SHA1_GROUP(5, 1, WORDS) QM_SHA1_GROUP(6, 1, WORDS)               \
  QM_SHA1_GROUP(7, 1, WORDS) QM_SHA1_GROUP(8, 1, WORDS) QM_SHA1_GROUP(9, 1, WORDS)               \
  QM_SHA1_GROUP(10, 2, WORDS) QM_SHA1_GROUP(11, 2, WORDS) QM_SHA1_GROUP(12, 2, WORDS)            \
  QM_SHA1_GROUP(13, 2, WORDS) QM_SHA1_GROUP(14, 2, WORDS) QM_SHA1_GROUP(15, 3, WORDS)            \
  QM_SHA1_GROUP(16, 3, WORDS) QM_SHA1_GROUP(17, 3, WORDS) QM_SHA1_GROUP(18, 3, WORDS)            \
  QM_SHA1_GROUP(19, 3, WORDS)

// Hashes `blocks` whole 64-byte blocks, storing each one's bytes at `out` too when Copy, with the
// message schedule on WORDS, in a function of target TARGET.
#define QM_SHA1_COMPRESS(NAME, TARGET, WORDS)                                                               \
  template <bool Copy>                                                                                      \
  TARGET void NAME(std::uint32_t h[5], const unsigned char* p, unsigned char* out, std::size_t blocks) {    \
    __m128i abcd = load_abcd(h);                                                                            \
    __m128i e_in = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);                                          \
    for (; blocks != 0; --blocks, p += 64) {                                                                \
      const __m128i abcd_start = abcd;                                                                      \
      const __m128i e_start = e_in;                                                                         \
      __m128i w[20];                                                                                        \
      load_block<Copy>(p, out, w);                                                                          \
      if constexpr (Copy) out += 64;                                                                        \
      __m128i e = _mm_add_epi32(e_in, w[0]);                                                                \
      __m128i a_before = abcd;                                                                              \
      abcd = _mm_sha1rnds4_epu32(abcd, e, 0);                                                               \
      QM_SHA1_GROUPS(WORDS)                                                                                 \
      e_in = _mm_sha1nexte_epu32(a_before, e_start);                                                        \
      abcd = _mm_add_epi32(abcd, abcd_start);                                                               \
    }                                                                                                       \
    store_state(h, abcd, e_in);                                                                             \
  }

QM_SHA1_COMPRESS(compress, QM_SHA_TARGET, sha_words)
QM_SHA1_COMPRESS(compress_vl, QM_SHA_VL_TARGET, vector_words)

#undef QM_SHA1_COMPRESS
#undef QM_SHA1_GROUPS
#undef QM_SHA1_GROUP

bool detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// AVX-512F and VL, and a system that saves their registers.
bool detect_vector_schedule() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"); }

// Hashes `blocks` whole blocks with the state's compress function (copying them to `out` if given).
void run(State& s, const unsigned char* p, unsigned char* out, std::size_t blocks) {
  if (s.vector_schedule) {
    if (out != nullptr) {
      compress_vl<true>(s.h, p, out, blocks);
    } else {
      compress_vl<false>(s.h, p, nullptr, blocks);
    }
  } else if (out != nullptr) {
    compress<true>(s.h, p, out, blocks);
  } else {
    compress<false>(s.h, p, nullptr, blocks);
  }
}

}  // namespace

bool available() {
  static const bool yes = detect();
  return yes;
}

bool vector_schedule_available() {
  static const bool yes = available() && detect_vector_schedule();
  return yes;
}

void init(State& s) {
  static constexpr std::uint32_t kStart[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::memcpy(s.h, kStart, sizeof kStart);
  s.buffered = 0;
  s.length = 0;
  s.vector_schedule = vector_schedule_available();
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
    run(s, s.block, nullptr, 1);
    s.buffered = 0;
  }
  const std::size_t blocks = n / 64;
  if (blocks != 0) {
    run(s, data, copy_to, blocks);
    if (copy_to != nullptr) copy_to += blocks * 64;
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
    run(s, s.block, nullptr, 1);
    s.buffered = 0;
  }
  std::memset(s.block + s.buffered, 0, 56 - s.buffered);
  for (int i = 0; i < 8; ++i) s.block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  run(s, s.block, nullptr, 1);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(s.h[i] >> (24 - 8 * j));
  }
}

#else

bool available() { return false; }
bool vector_schedule_available() { return false; }
void init(State&) {}
void update(State&, const unsigned char*, std::size_t, unsigned char*) {}
void finish(State&, unsigned char*) {}

#endif

}  // namespace qm::digest::sha1_instructions
