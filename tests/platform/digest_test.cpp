/*
 * Checks the digest functions against each other and against fixed hex values. The one-shot sha1,
 * sha256, sha512, of_bytes and of_file results are compared with digest::Running fed in parts.
 * Running is tested both hashing alone and while copying each part into a buffer, and the raw
 * SHA-1 instruction path is tested with each message schedule the processor offers. A last test
 * checks uuid_v4_simple's format and that its results differ.
 */
#include "platform/digest.hpp"
#include "platform/sha1_instructions.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qm {
namespace {

TEST(Digest, KnownValuesOfBytesAndFiles) {
  EXPECT_EQ(digest::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::sha512("abc").substr(0, 16), "ddaf35a193617aba");
  test::TempDir dir;
  std::string big(200000, 'q');  // spans several read chunks
  test::spit(dir / "f", big);
  // Hashing a file gives the same hex as hashing its bytes. A missing file yields an empty result
  // instead of a digest.
  EXPECT_EQ(*digest::of_file(digest::Algorithm::sha1, dir / "f"), digest::sha1(big));
  EXPECT_FALSE(digest::of_file(digest::Algorithm::sha1, dir / "missing"));
}

TEST(Digest, RunningDigestOfPartsIsTheDigestOfTheWhole) {
  const std::string whole = std::string(100000, 'x') + "tail";
  for (auto a : {digest::Algorithm::sha1, digest::Algorithm::sha256, digest::Algorithm::sha512}) {
    digest::Running running(a);
    // 100004 bytes in 16384-byte parts are six full parts and a last one of 1700, so the final
    // part is partial.
    for (std::size_t at = 0; at < whole.size(); at += 16384) running.update(std::string_view(whole).substr(at, 16384));
    EXPECT_EQ(running.hex(), digest::of_bytes(a, whole));
    running.update("more");
    EXPECT_EQ(running.hex(), "") << "a finished digest gives nothing more";
    // A Running given no input gives the digest of the empty string.
    EXPECT_EQ(digest::Running(a).hex(), digest::of_bytes(a, ""));
  }
}

TEST(Digest, PartsCopiedWhileHashedGiveTheDigestAndTheBytes) {
  // Lengths around the 64-byte block and its 56-byte padding limit, fed in parts that start and
  // end inside blocks, for every algorithm (SHA-1 on the processor's instructions where it has
  // them, against OpenSSL's digest of the whole).
  std::mt19937 random(7);
  // The fixed seed makes the pseudo-random bytes the same on every run.
  std::string source(5000, '\0');
  for (char& c : source) c = static_cast<char>(random());
  // With a 64-byte block, 55 bytes plus the 0x80 byte and the 8-byte length fill one block
  // exactly, while 56 needs a second block. 128 and 129 straddle SHA-512's 128-byte block.
  const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 129, 1000, 4999};
  // Parts of 1 and 3 bytes cut inside blocks, a 65-byte part moves each block boundary by one, and
  // 5000 bytes feeds the whole input at once.
  const std::size_t parts[] = {1, 3, 64, 65, 700, 5000};
  for (auto a : {digest::Algorithm::sha1, digest::Algorithm::sha256, digest::Algorithm::sha512}) {
    for (std::size_t length : lengths) {
      const std::string_view whole = std::string_view(source).substr(0, length);
      for (std::size_t part : parts) {
        for (bool copy : {true, false}) {
          digest::Running running(a);
          running.update({});  // an empty part, as a transfer may give
          std::string copied(length, '\0');
          for (std::size_t at = 0; at < length; at += part) {
            const std::string_view piece = whole.substr(at, part);
            if (copy) {
              // Each piece is written to the same offset in copied that it holds in whole, so
              // copied must match whole at the end.
              running.update_copy(piece, copied.data() + at);
            } else {
              running.update(piece);
            }
          }
          SCOPED_TRACE(testing::Message() << "algorithm " << static_cast<int>(a) << ", " << length << " bytes in parts of "
                                          << part << (copy ? ", copied" : ""));
          EXPECT_EQ(running.hex(), digest::of_bytes(a, whole));
          if (copy) {
            EXPECT_EQ(copied, whole);
          }
        }
      }
    }
  }
  // A million bytes as one part and as parts of odd sizes.
  std::string big(1 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  digest::Running one(digest::Algorithm::sha1), odd(digest::Algorithm::sha1);
  std::string copied(big.size(), '\0');
  one.update(big);
  // Steps grow as 1, 4, 13, 40 and stay under 9974. substr clamps the last piece to the bytes that
  // remain.
  for (std::size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 % 9973 + 1) {
    odd.update_copy(std::string_view(big).substr(at, step), copied.data() + at);
  }
  const std::string expected = digest::sha1(big);
  EXPECT_EQ(one.hex(), expected);
  EXPECT_EQ(odd.hex(), expected);
  EXPECT_EQ(copied, big);
}

TEST(Digest, Sha1OnEveryMessageScheduleThisProcessorHas) {
  // The running SHA-1 takes the fastest way the processor offers; each one must give OpenSSL's
  // digest and the copied bytes, over lengths around the block and its padding and over blocks
  // fed many at once, in parts that start and end inside blocks.
  namespace si = digest::sha1_instructions;
  if (!si::available()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::vector<bool> schedules = {false};
  if (si::vector_schedule_available()) schedules.push_back(true);
  std::mt19937 random(11);
  // The 3 MiB source lets many blocks go through a single update call.
  std::string source(3 << 20, '\0');
  for (char& c : source) c = static_cast<char>(random());
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 1000, 4096, 65537, source.size()};
  for (bool vector : schedules) {
    for (std::size_t length : lengths) {
      const std::string_view whole = std::string_view(source).substr(0, length);
      for (bool copy : {true, false}) {
        si::State state;
        si::init(state);
        state.vector_schedule = vector;
        std::string copied(length, '\0');
        // Steps run 1, 8, 57, 400 and wrap below 99992. The raw pointer call has no clamp, so the
        // next line limits each step to the bytes left.
        for (std::size_t at = 0, step = 1; at < length; at += step, step = step * 7 % 99991 + 1) {
          const std::size_t n = std::min(step, length - at);
          // A null output pointer means the bytes are hashed without being copied.
          si::update(state, reinterpret_cast<const unsigned char*>(whole.data() + at), n,
                     copy ? reinterpret_cast<unsigned char*>(copied.data() + at) : nullptr);
        }
        // SHA-1 gives 20 bytes, which are turned into lowercase hex to compare with of_bytes.
        unsigned char out[20];
        si::finish(state, out);
        SCOPED_TRACE(testing::Message() << (vector ? "vector" : "SHA") << " schedule, " << length << " bytes"
                                        << (copy ? ", copied" : ""));
        EXPECT_EQ(text::hex_lower(std::string_view(reinterpret_cast<const char*>(out), sizeof out)),
                  digest::of_bytes(digest::Algorithm::sha1, whole));
        if (copy) {
          EXPECT_EQ(copied, whole);
        }
      }
    }
  }
}

TEST(Uuid, Version4As32LowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid_v4_simple();
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Position 12 holds the version digit, and position 16 holds the variant, one of 8, 9, a or b.
    EXPECT_EQ(u[12], '4');
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos);
    seen.insert(u);
  }
  // All 100 results must differ.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qm
