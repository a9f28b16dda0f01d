#include "platform/digest.hpp"
#include "platform/uuid.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qm {
namespace {

TEST(Digest, KnownValuesOfBytesAndFiles) {
  EXPECT_EQ(digest::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::sha512("abc").substr(0, 16), "ddaf35a193617aba");
  test::TempDir dir;
  std::string big(200000, 'q');  // spans several read chunks
  test::spit(dir / "f", big);
  EXPECT_EQ(*digest::of_file(digest::Algorithm::sha1, dir / "f"), digest::sha1(big));
  EXPECT_FALSE(digest::of_file(digest::Algorithm::sha1, dir / "missing"));
}

TEST(Digest, RunningDigestOfPartsIsTheDigestOfTheWhole) {
  const std::string whole = std::string(100000, 'x') + "tail";
  for (auto a : {digest::Algorithm::sha1, digest::Algorithm::sha256, digest::Algorithm::sha512}) {
    digest::Running running(a);
    for (std::size_t at = 0; at < whole.size(); at += 16384) running.update(std::string_view(whole).substr(at, 16384));
    EXPECT_EQ(running.hex(), digest::of_bytes(a, whole));
    running.update("more");
    EXPECT_EQ(running.hex(), "") << "a finished digest gives nothing more";
    EXPECT_EQ(digest::Running(a).hex(), digest::of_bytes(a, ""));
  }
}

TEST(Uuid, Version4As32LowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid_v4_simple();
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(u[12], '4');
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qm
