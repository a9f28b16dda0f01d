// The archive reader: every ZIP method the reader decodes, tar.gz, CRC and Deflate64 failures,
// hostile names, links, and the temporary-file write; whether a ZIP archive is whole by its end,
// and the look-up of an entry in its central directory.
#include "platform/archive.hpp"

#include "support/archive_builder.hpp"
#include "support/test_env.hpp"
#include "support/zip_writers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The archive `zip` in the ZIP64 form: a ZIP64 end record and its locator before an end record
// whose fields say to look there.
std::string as_zip64(const std::string& zip) { return with_zip64_end(zip, ZipEnd64::marks); }

// Where build_zip's archive `zip` has its central directory, as its end record says.
std::uint64_t directory_offset(const std::string& zip) {
  std::uint64_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(zip[zip.size() - 6 + i]);
  return v;
}

// build_zip's archive with a comment of `n` bytes after its end record.
std::string with_comment(const std::string& zip, std::size_t n) {
  std::string out = zip;
  out[out.size() - 2] = static_cast<char>(n & 0xff);
  out[out.size() - 1] = static_cast<char>(n >> 8);
  return out + std::string(n, 'c');
}

// Whole ZIP archives as a JVM opens them, and the ways a jar is found cut short or not a ZIP
// archive at all; the file and the bytes in memory are judged alike.
TEST(ZipEnd, WholeArchivesAndCutOnes) {
  const std::string zip = build_zip({{.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\n"},
                                     {.name = "a/B.class", .data = sample_text()},
                                     {.name = "c/", .data = ""},
                                     {.name = "stored.bin", .data = std::string(70'000, 's'), .method = ZipMethod::stored}});
  const std::string empty_zip = build_zip({});
  const std::string half = zip.substr(0, zip.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"an archive", zip, true},
      {"an empty archive", empty_zip, true},
      {"a comment after the end record", with_comment(zip, 100), true},
      {"the longest comment", with_comment(zip, 65535), true},
      {"bytes before the archive (a launcher stub)", std::string(1000, '#') + zip, true},
      {"padding after the archive", zip + std::string(10, '\0'), true},
      {"the ZIP64 form", as_zip64(zip), true},
      {"ZIP64 records beside an end record that holds the same values", with_zip64_end(zip, ZipEnd64::beside_plain),
       true},
      {"the last byte cut", zip.substr(0, zip.size() - 1), false},
      {"the end record cut", zip.substr(0, zip.size() - 22), false},
      {"cut in the middle", half, false},
      {"a comment cut short", with_comment(zip, 100).substr(0, zip.size() + 60), false},
      {"the first half with the end record of the whole", half + zip.substr(zip.size() - 22), false},
      {"the ZIP64 form without its locator",
       [&] {
         std::string z = as_zip64(zip);
         z.erase(z.size() - 42, 20);
         return z;
       }(),
       false},
      // A JVM keeps to the end record when the ZIP64 record disagrees with it, and finds no central
      // directory where the end record puts it.
      {"ZIP64 records beside an end record that disagrees with them",
       with_zip64_end(zip, ZipEnd64::beside_plain, directory_offset(zip) - 1), false},
      {"a page that is not an archive", "<html><body>Service unavailable</body></html>", false},
      {"no bytes", "", false},
      {"shorter than an end record", empty_zip.substr(1), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto in_memory = archive::zip_end_fault(std::string_view(c.bytes));
    EXPECT_EQ(!in_memory.has_value(), c.whole) << c.what << ": " << in_memory.value_or("whole");
    const fs::path file = write_archive(dir, "case.jar", c.bytes);
    EXPECT_EQ(archive::zip_end_fault(file), in_memory) << c.what;
    if (!c.whole) {
      EXPECT_EQ(in_memory, "архив ZIP обрезан или повреждён: в нём нет читаемого конца центрального каталога")
          << c.what;
    }
  }
}

// Jars of the writers that make them in the field, each of which a JVM opens: Python's zipfile with
// exactly 65,535 entries (a plain end record whose count field is 0xFFFF, no ZIP64 records) and with
// 70,000 (ZIP64 records, the plain count 0xFFFF), Info-ZIP's zip -fz (ZIP64 records always), and
// ZIP64 records beside an end record that holds the same values. Each is whole, its entries are
// found in its central directory, and without its last byte it is cut.
TEST(ZipEnd, JarsOfTheOutsideWritersAreWholeAndTheirEntriesFound) {
  const std::string main_class = "net/fabricmc/loader/impl/launch/knot/KnotClient.class";
  const JarFiles files = {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {main_class, "knot"}};
  const auto python_65535 = python_zipfile_jar(files, 65'535 - files.size());
  const auto python_70000 = python_zipfile_jar(files, 70'000 - files.size());
  const auto info_zip = info_zip_fz_jar(files);
  for (const auto* made : {&python_65535, &python_70000, &info_zip}) ASSERT_TRUE(*made) << made->error();
  // The shapes the writers are known for: the count field of the end record, and whether the ZIP64
  // locator stands before it.
  const auto count_field = [](const std::string& jar) {
    return static_cast<unsigned char>(jar[jar.size() - 12]) | static_cast<unsigned char>(jar[jar.size() - 11]) << 8;
  };
  const auto has_locator = [](const std::string& jar) { return jar.substr(jar.size() - 42, 4) == "PK\x06\x07"; };
  EXPECT_EQ(count_field(*python_65535), 0xFFFF);
  EXPECT_FALSE(has_locator(*python_65535));
  EXPECT_EQ(count_field(*python_70000), 0xFFFF);
  EXPECT_TRUE(has_locator(*python_70000));
  EXPECT_TRUE(has_locator(*info_zip));
  const std::string beside = with_zip64_end(build_zip({{.name = main_class, .data = "knot"}}), ZipEnd64::beside_plain);
  EXPECT_TRUE(has_locator(beside));

  TempDir dir;
  for (const auto& [what, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"zipfile, 65,535 entries", *python_65535},
                                                        {"zipfile, 70,000 entries", *python_70000},
                                                        {"zip -fz", *info_zip},
                                                        {"ZIP64 beside the plain end record", beside}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(archive::zip_end_fault(std::string_view(bytes)), std::nullopt);
    const fs::path jar = write_archive(dir, "lib.jar", bytes);
    EXPECT_EQ(archive::zip_end_fault(jar), std::nullopt);
    EXPECT_EQ(archive::zip_has_entry(jar, main_class), true);
    EXPECT_EQ(archive::zip_has_entry(jar, "net/fabricmc/Absent.class"), false);
    const fs::path cut = write_archive(dir, "cut.jar", bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(archive::zip_end_fault(cut),
              "архив ZIP обрезан или повреждён: в нём нет читаемого конца центрального каталога");
  }
  const fs::path jar = write_archive(dir, "big.jar", *python_70000);
  EXPECT_EQ(archive::zip_has_entry(jar, "filler/069997"), true) << "the last entries of a ZIP64 directory too";
}

// A file that ends before the size it had when opened is named cut, whatever an earlier call left
// in errno. A file of the kernel's (a CPU list) is such a file: it states one page as its size and
// holds a few bytes.
TEST(ZipEnd, AFileEndingBeforeItsSizeIsNamedCut) {
  const fs::path short_file = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (!fs::is_regular_file(short_file, ec) || fs::file_size(short_file, ec) <= slurp(short_file).value_or("").size()) {
    GTEST_SKIP() << short_file << " is not a file shorter than its stated size here";
  }
  TempDir dir;
  fs::create_symlink(short_file, dir / "lib.jar");
  const std::string cut = "архив ZIP обрезан: файл короче, чем его размер при открытии";
  errno = ENOENT;
  EXPECT_EQ(archive::zip_end_fault(dir / "lib.jar"), cut);
  errno = ENOENT;
  auto looked_up = archive::zip_has_entry(dir / "lib.jar", "Main.class");
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error(), cut);
}

// What is not a regular file is refused at once, with the file system's or the refusal's text; a
// pipe is never waited on.
TEST(ZipEnd, OnlyARegularFileIsRead) {
  TempDir dir;
  EXPECT_EQ(archive::zip_end_fault(dir / "missing.jar"), "No such file or directory");
  fs::create_directories(dir / "folder.jar");
  EXPECT_EQ(archive::zip_end_fault(dir / "folder.jar"),
            (dir / "folder.jar").string() + " — папка, а не файл, и не может быть прочитан");
  ASSERT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0600), 0);
  EXPECT_TRUE(archive::zip_end_fault(dir / "pipe.jar").has_value());
  fs::create_symlink("/dev/zero", dir / "zero.jar");
  EXPECT_TRUE(archive::zip_end_fault(dir / "zero.jar").has_value());
  const fs::path jar = write_archive(dir, "real.jar", build_zip({{.name = "x", .data = "y"}}));
  fs::create_symlink(jar, dir / "link.jar");
  EXPECT_EQ(archive::zip_end_fault(dir / "link.jar"), std::nullopt) << "a link to a whole jar is followed";
}

TEST(ZipEntries, LooksUpExactStoredNames) {
  TempDir dir;
  const std::string zip = build_zip({{.name = "net/example/Main.class", .data = "class"},
                                     {.name = "net/example/", .data = ""},
                                     {.name = "Main.class", .data = "other"}});
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"an archive", zip}, {"the ZIP64 form", as_zip64(zip)}, {"with a stub", std::string(300, 'x') + zip}}) {
    const fs::path file = write_archive(dir, "lib.jar", bytes);
    EXPECT_EQ(archive::zip_has_entry(file, "net/example/Main.class"), true) << what;
    EXPECT_EQ(archive::zip_has_entry(file, "Main.class"), true) << what;
    EXPECT_EQ(archive::zip_has_entry(file, "net/example/"), true) << what;
    for (const char* absent : {"net/example/Main", "net/Example/Main.class", "net/example/Main.class/", "", "x"}) {
      EXPECT_EQ(archive::zip_has_entry(file, absent), false) << what << " " << absent;
    }
  }
  const fs::path cut = write_archive(dir, "cut.jar", zip.substr(0, zip.size() - 1));
  auto refused = archive::zip_has_entry(cut, "Main.class");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "архив ZIP обрезан или повреждён: в нём нет читаемого конца центрального каталога");
  EXPECT_FALSE(archive::zip_has_entry(dir / "missing.jar", "Main.class"));
}

}  // namespace
}  // namespace qm::test
