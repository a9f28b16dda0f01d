#include "platform/digest.hpp"

#include "platform/files.hpp"
#include "platform/sha1_instructions.hpp"
#include "platform/text.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qm::digest {

namespace {

const EVP_MD* md_of(Algorithm a) {
  switch (a) {
    case Algorithm::sha1: return EVP_sha1();
    case Algorithm::sha256: return EVP_sha256();
    case Algorithm::sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

Ctx start(Algorithm a) {
  Ctx ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), md_of(a), nullptr);
  return ctx;
}

std::string finish(Ctx& ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace

void Running::Free::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Running::Running(Algorithm a) {
  if (a == Algorithm::sha1 && sha1_instructions::available()) {
    sha1_ = std::make_unique<sha1_instructions::State>();
    sha1_instructions::init(*sha1_);
  } else {
    ctx_.reset(start(a).release());
  }
}

Running::~Running() = default;
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;

void Running::update(std::string_view bytes) {
  fed_ += bytes.size();
  if (sha1_) {
    sha1_instructions::update(*sha1_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
  } else if (ctx_) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }
}

void Running::update_copy(std::string_view bytes, char* out) {
  if (sha1_) {
    fed_ += bytes.size();
    sha1_instructions::update(*sha1_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              reinterpret_cast<unsigned char*>(out));
    return;
  }
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  update(bytes);
}

std::string Running::hex() {
  if (sha1_) {
    unsigned char out[20];
    sha1_instructions::finish(*sha1_, out);
    sha1_.reset();
    return text::hex_lower(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
  }
  if (!ctx_) return {};
  Ctx done(ctx_.release());
  return finish(done);
}

std::string of_bytes(Algorithm a, std::string_view bytes) {
  auto ctx = start(a);
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish(ctx);
}

std::expected<std::string, std::string> of_file(Algorithm a, const std::filesystem::path& path) {
  auto opened = files::open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  auto ctx = start(a);
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      std::string err = std::strerror(errno);
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return finish(ctx);
}

}  // namespace qm::digest
