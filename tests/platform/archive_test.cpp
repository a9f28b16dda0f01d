// The archive reader: every ZIP method the reader decodes, tar.gz, CRC and Deflate64 failures,
// hostile names, links, and the temporary-file write.
#include "platform/archive.hpp"

#include "support/archive_builder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using archive::EntryKind;
using archive::Reader;

fs::path write_archive(const TempDir& dir, const std::string& name, const std::string& bytes) {
  fs::path p = dir / name;
  spit(p, bytes);
  return p;
}

// Reads every entry: name -> bytes (folders and links map to an empty text).
std::expected<std::vector<std::pair<archive::Entry, std::string>>, std::string> read_everything(const fs::path& p) {
  auto reader = Reader::open(p);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::pair<archive::Entry, std::string>> out;
  for (;;) {
    auto e = reader->next();
    if (!e) return std::unexpected(e.error());
    if (!*e) return out;
    std::string data;
    if ((*e)->kind == EntryKind::file) {
      auto d = reader->read_all();
      if (!d) return std::unexpected(d.error());
      data = *d;
    }
    out.emplace_back(**e, data);
  }
}

std::string sample_text() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of a sample that compresses well\n";
  return s;
}

struct MethodCase {
  const char* label;
  ZipMethod method;
};

class ZipMethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ZipMethodTest, DecodesTheEntryExactly) {
  TempDir dir;
  const std::string data = sample_text();
  auto p = write_archive(dir, "a.zip", build_zip({{.name = "folder/file.txt", .data = data, .method = GetParam().method}}));
  auto entries = read_everything(p);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].first.name, "folder/file.txt");
  EXPECT_EQ((*entries)[0].first.kind, EntryKind::file);
  EXPECT_EQ((*entries)[0].second, data);
}

TEST_P(ZipMethodTest, RefusesABadCrc) {
  TempDir dir;
  auto p = write_archive(dir, "a.zip",
                         build_zip({{.name = "x.bin", .data = sample_text(), .method = GetParam().method, .bad_crc = true}}));
  auto entries = read_everything(p);
  ASSERT_FALSE(entries) << "a CRC-32 mismatch must fail the entry";
  EXPECT_FALSE(entries.error().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, ZipMethodTest,
                         ::testing::Values(MethodCase{"stored", ZipMethod::stored},
                                           MethodCase{"deflated", ZipMethod::deflated},
                                           MethodCase{"bzip2", ZipMethod::bzip2}, MethodCase{"lzma", ZipMethod::lzma},
                                           MethodCase{"xz", ZipMethod::xz}, MethodCase{"zstd", ZipMethod::zstd}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(ArchiveReader, RefusesDeflate64WithAClearText) {
  TempDir dir;
  auto p = write_archive(dir, "a.zip", build_zip({{.name = "big.bin", .data = sample_text(), .method = ZipMethod::deflate64}}));
  auto entries = read_everything(p);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "Запись архива big.bin сжата методом Deflate64, который не поддерживается");
}

TEST(ArchiveReader, ReadsTarGzWithKindsAndModes) {
  TempDir dir;
  auto p = write_archive(dir, "r.tar.gz",
                         build_tar_gz({
                             {.name = "top/", .kind = TarEntry::Kind::folder, .mode = 0755},
                             {.name = "top/bin/java", .data = "#!/bin/sh\n", .mode = 0755},
                             {.name = "top/lib/x", .data = "x"},
                             {.name = "top/link", .data = "lib/x", .kind = TarEntry::Kind::symlink},
                             {.name = "top/hard", .data = "top/lib/x", .kind = TarEntry::Kind::hardlink},
                         }));
  auto entries = read_everything(p);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0].first.kind, EntryKind::folder);
  EXPECT_EQ((*entries)[1].first.kind, EntryKind::file);
  EXPECT_EQ((*entries)[1].first.mode & 0777, 0755u);
  EXPECT_EQ((*entries)[1].second, "#!/bin/sh\n");
  EXPECT_EQ((*entries)[2].first.mode & 0777, 0644u);
  EXPECT_EQ((*entries)[3].first.kind, EntryKind::symlink);
  EXPECT_EQ((*entries)[4].first.kind, EntryKind::other);
}

TEST(ArchiveReader, OpenFailuresNameTheirCause) {
  TempDir dir;
  auto missing = Reader::open(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto not_archive = Reader::open(write_archive(dir, "plain.txt", "just some text, not an archive"));
  if (not_archive) {
    auto first = not_archive->next();
    EXPECT_FALSE(first && *first) << "plain text must not read as an archive entry";
  }
}

TEST(ArchiveReader, HostileZipNamesHaveNoSafeName) {
  TempDir dir;
  auto p = write_archive(dir, "h.zip",
                         build_zip({
                             {.name = "../evil.dll", .data = "1"},
                             {.name = "/abs/evil.dll", .data = "2"},
                             {.name = "a/../../evil.dll", .data = "3"},
                             {.name = "..\\evil.dll", .data = "4"},
                             {.name = "C:\\evil.dll", .data = "5"},
                             {.name = "ok\\win\\good.dll", .data = "6"},
                         }));
  auto entries = read_everything(p);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE((*entries)[i].first.safe_name) << (*entries)[i].first.name;
  EXPECT_EQ((*entries)[5].first.safe_name, "ok/win/good.dll");
}

TEST(ArchiveReader, SafeEntryNameTable) {
  struct Case {
    std::string stored;
    std::optional<std::string> safe;
  };
  const Case cases[] = {
      {"jdk-21/bin/java", "jdk-21/bin/java"},
      {"jdk-21\\bin\\java.exe", "jdk-21/bin/java.exe"},
      {"jdk-21/", "jdk-21"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\server\\share", std::nullopt},
      {"D:evil", std::nullopt},
      {"a/C:/b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(archive::safe_entry_name(c.stored), c.safe) << c.stored;
}

TEST(ArchiveReader, WriteToFileReplacesOnlyWhenComplete) {
  TempDir dir;
  auto good = write_archive(dir, "g.zip", build_zip({{.name = "lib.so", .data = "fresh bytes"}}));
  auto bad = write_archive(dir, "b.zip", build_zip({{.name = "lib.so", .data = sample_text(), .bad_crc = true}}));
  const fs::path dest = dir / "out" / "lib.so";
  fs::create_directories(dest.parent_path());
  spit(dest, "old bytes");

  auto reader = Reader::open(bad);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->next());
  EXPECT_FALSE(reader->write_to_file(dest));
  EXPECT_EQ(slurp(dest), "old bytes") << "a failed entry must leave the old file whole";
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file may stay behind";

  auto reader2 = Reader::open(good);
  ASSERT_TRUE(reader2);
  ASSERT_TRUE(reader2->next());
  ASSERT_TRUE(reader2->write_to_file(dest, 0755));
  EXPECT_EQ(slurp(dest), "fresh bytes");
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
}  // namespace qm::test
