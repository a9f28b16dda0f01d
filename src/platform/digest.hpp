// SHA-1, SHA-256 and SHA-512 as lower-case hexadecimal text, of bytes or of a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qm::digest {

enum class Algorithm { sha1, sha256, sha512 };

namespace sha1_instructions {
struct State;
}

// A digest fed in parts, for bytes that arrive a little at a time: update() with each part in
// order, then hex() once.
class Running {
 public:
  explicit Running(Algorithm a);
  ~Running();
  Running(Running&&) noexcept;
  Running& operator=(Running&&) noexcept;
  void update(std::string_view bytes);
  // The same, and the bytes are also copied to `out`, which has room for them: where the
  // processor has SHA instructions a SHA-1 copies them in the pass that hashes them.
  void update_copy(std::string_view bytes, char* out);
  // The digest of everything fed so far. It finishes the digest: later parts are ignored and a
  // second call gives an empty text.
  std::string hex();
  // How many bytes have been fed.
  std::uint64_t size() const { return fed_; }

 private:
  std::uint64_t fed_ = 0;
  struct Free {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  // SHA-1 on the processor's instructions, in place of ctx_.
  std::unique_ptr<sha1_instructions::State> sha1_;
};

std::string of_bytes(Algorithm a, std::string_view bytes);
// Reads the file in chunks of 65,536 bytes; only a regular file is read. The error is the file
// system's own message, or the refusal of files::open_regular.
std::expected<std::string, std::string> of_file(Algorithm a, const std::filesystem::path& path);

inline std::string sha1(std::string_view b) { return of_bytes(Algorithm::sha1, b); }
inline std::string sha256(std::string_view b) { return of_bytes(Algorithm::sha256, b); }
inline std::string sha512(std::string_view b) { return of_bytes(Algorithm::sha512, b); }

}  // namespace qm::digest
