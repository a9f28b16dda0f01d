/*
 * Writes ZIP archives by hand and tar.gz archives through libarchive, all into in-memory strings.
 * For ZIP, each entry's bytes are compressed by the library its method names. The local header and
 * data go straight into the output, while a matching central directory record builds up in a
 * second string. That string and the end record are appended last. with_zip64_end takes such an
 * archive apart at its fixed 22-byte tail and rebuilds that tail with ZIP64 records in front.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace qm::test {

namespace {

// ZIP fields are little-endian, low byte first; only the low 16 bits of `v` survive, so 0x12345
// writes 0x45, 0x23.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Deflates `data` whole; `window_bits` chooses the framing (negative: raw, plus 16: gzip).
std::string deflate_whole(const std::string& data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound plus slack lets a single Z_FINISH call end the stream; total_out then gives the real
  // length.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Negative window bits give bare deflate data with no zlib header or checksum, which is the form
// ZIP stores.
std::string raw_deflate(const std::string& data) { return deflate_whole(data, -15); }

std::string bzip2(const std::string& data) {
  // `len` goes in as the buffer's capacity and comes back as the bytes used; 9 picks the largest
  // block size.
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  auto len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

std::string xz(const std::string& data) {
  // The library's worst-case bound means the encode cannot run out of room; `pos` ends at the
  // bytes written.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(pos);
  return out;
}

// The ZIP form of LZMA: a four-byte header (encoder version, properties size), the five property
// bytes, then the raw LZMA1 stream ending with its end marker.
std::string zip_lzma(const std::string& data) {
  lzma_options_lzma opt{};
  // lzma_lzma_preset returns true on failure, unlike the other calls here that return LZMA_OK on
  // success.
  if (lzma_lzma_preset(&opt, 6)) throw std::runtime_error("lzma preset");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5] = {};
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK) throw std::runtime_error("lzma props");
  // This margin is fixed rather than taken from a library bound, so very incompressible input
  // could overflow it and throw.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma");
  }
  out.resize(pos);
  std::string framed;
  // These two bytes are the encoder version of the header; the 16-bit 5 that follows is the
  // property size.
  framed.push_back(static_cast<char>(9));
  framed.push_back(static_cast<char>(20));
  put16(framed, 5);
  framed.append(reinterpret_cast<const char*>(props), 5);
  return framed + out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    // A folder keeps its method's compressed bytes only until the next lines, which force method 0
    // and empty data.
    const bool folder = !e.name.empty() && e.name.back() == '/';
    std::string packed;
    switch (e.method) {
      case ZipMethod::stored: packed = e.data; break;
      case ZipMethod::deflated:
      // Deflate64 entries carry ordinary deflate bytes under method number 9.
      case ZipMethod::deflate64: packed = raw_deflate(e.data); break;
      case ZipMethod::bzip2: packed = bzip2(e.data); break;
      case ZipMethod::lzma: packed = zip_lzma(e.data); break;
      case ZipMethod::zstd: packed = zstd(e.data); break;
      case ZipMethod::xz: packed = xz(e.data); break;
    }
    const auto method = folder ? std::uint16_t{0} : static_cast<std::uint16_t>(e.method);
    if (folder) packed.clear();
    // The CRC covers the uncompressed bytes; bad_crc flips bits with a fixed mask, so the stored
    // value always differs from the true one.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.bad_crc) crc ^= 0xdeadbeef;
    std::uint16_t flags = 0x0800;  // names are UTF-8
    if (e.method == ZipMethod::lzma && !folder) flags |= 0x0002;  // the LZMA stream has an end marker
    // Version needed to extract is 20 for stored and deflated entries, 63 for the other methods.
    const std::uint16_t version = method == 0 || method == 8 ? 20 : 63;
    // This offset of the local header goes into the central record so readers can find the entry.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x21);    // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    // Lengths and sizes are cut to 16 or 32 bits; these archives are meant to stay small.
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += packed;

    put32(central, 0x02014b50);
    // A high byte of 3 marks the creator as Unix, so version 63 with a mode becomes 0x033f.
    put16(central, e.unix_mode ? (3u << 8) | version : version);  // made by: Unix when a mode is kept
    put16(central, version);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(packed.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The Unix mode goes in the high 16 bits (0100755 becomes 0x81ed0000); without a mode, folders
    // get the MS-DOS directory bit 0x10.
    put32(central, e.unix_mode ? (*e.unix_mode << 16) : (folder ? 0x10u : 0u));
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record: both disk numbers are 0, the entry count appears twice, then the directory
  // size and offset, and no comment.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string build_tar_gz(const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // Setting this to 1 stops the output being padded out to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out;
  // The string passed as client data collects every block; returning `n` reports the whole write
  // as done.
  auto on_write = [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, on_write, nullptr) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("archive_write_open");
  }
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      // A hard link is written as a regular entry whose target comes from `data`; no body follows
      // it.
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Only regular files with bytes get a body; the header's size was set to match.
    if (e.kind == TarEntry::Kind::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string gzip(const std::string& data) {
  // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
  return deflate_whole(data, 15 + 16);
}

std::string with_zip64_end(const std::string& zip, ZipEnd64 plain, std::optional<std::uint64_t> directory_offset) {
  // The end record is assumed to be the last 22 bytes, with no comment; its entry count, directory
  // size and directory offset sit at +10, +12 and +16.
  if (zip.size() < 22) throw std::runtime_error("with_zip64_end: not an archive of build_zip");
  const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(zip[at])); };
  const auto le = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    // Bytes are read from the highest address down, so each shift builds the little-endian value.
    for (int i = bytes; i-- > 0;) v = (v << 8) | byte(at + static_cast<std::size_t>(i));
    return v;
  };
  const auto put = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const std::size_t end_at = zip.size() - 22;
  const std::uint64_t entries = le(end_at + 10, 2), directory_size = le(end_at + 12, 4);
  const std::uint64_t directory_at = le(end_at + 16, 4);
  std::string out = zip.substr(0, end_at);
  // The locator must point at where the ZIP64 record starts, which is here, just after the kept
  // entries and directory.
  const std::uint64_t record_at = out.size();
  put(out, 0x06064b50, 4);  // the ZIP64 end record
  // 44 is the record's length after its 12-byte signature and size field; 45 is version 4.5, which
  // ZIP64 needs.
  put(out, 44, 8);
  put(out, 45, 2);
  put(out, 45, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, entries, 8);
  put(out, entries, 8);
  put(out, directory_size, 8);
  put(out, directory_offset.value_or(directory_at), 8);
  // The locator: disk 0, the record's offset, one disk in total.
  put(out, 0x07064b50, 4);  // its locator
  put(out, 0, 4);
  put(out, record_at, 8);
  put(out, 1, 4);
  // With marks, every end-record field holds its all-ones value, which sends readers to the ZIP64
  // record instead.
  const bool marks = plain == ZipEnd64::marks;
  put(out, 0x06054b50, 4);  // the end record
  put(out, marks ? 0xffff : 0, 2);
  put(out, marks ? 0xffff : 0, 2);
  put(out, marks ? 0xffff : entries, 2);
  put(out, marks ? 0xffff : entries, 2);
  put(out, marks ? 0xffffffff : directory_size, 4);
  put(out, marks ? 0xffffffff : directory_at, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace qm::test
