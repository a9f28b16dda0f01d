// Downloads of the game files: the whole body fetched into memory with up to three attempts, its
// status and SHA-1 tested before anything touches the disk, then written to a temporary file beside
// the target and renamed over it. Also the file digests that decide whether a present file is good.
#pragma once

#include "mc/install_context.hpp"
#include "mc/install_options.hpp"
#include "platform/http.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mc {

// The temporary file of a download: the target with its extension replaced by "part"
// ("1.21.11.jar" -> "1.21.11.part"; a name without an extension gets ".part" appended). It is the
// one temporary name of its target, and a download removes what it finds there: every download
// runs under the lock of the folder it writes into (the game folder, the Java runtime folder),
// which holds across launcher processes, so no other writer is using the name meanwhile.
std::filesystem::path part_path(const std::filesystem::path& target);

// A new download client: api::http_client(), with the options' time-out when one is set.
std::expected<http::Client, std::string> download_client(const InstallOptions& options = {});

// The context with a client for its steps to share: unchanged when it has one, else given a new one
// from download_client(ctx.options).
std::expected<InstallContext, std::string> with_shared_client(InstallContext ctx);

// A test of a fetched body beyond its status and digest: none when the body may be used, else the
// error text of the attempt (the body is then dropped like one that fails its digest).
using BodyCheck = std::function<std::optional<std::string>(std::string_view body)>;

// GETs `url` with up to three attempts (the second `retry_step` after the first failed, the third
// twice that after the second). An attempt fails on no reply ("Ошибка скачивания {url}: {msg}"),
// a status other than 200 or 203 ("HTTP 404 Not Found при скачивании {url}"; a 206 or another 2xx
// is not the whole file), a body that cannot be read whole ("Ошибка чтения потока {url}: {msg}"),
// a body in a content coding that compresses it (the client's text, which names the address) or,
// when `expected_sha1` is given and not empty, a
// body whose SHA-1 differs from it lower-cased ("Несовпадение SHA-1 для {url}") or, when `check` is
// given, a body that it refuses (its text). The result is the body, or the text of the last failure.
// A stop request ends the waits and the transfer at once.
std::expected<std::string, std::string> download_bytes_with_retry(const http::Client& client, std::string_view url,
                                                                  std::optional<std::string_view> expected_sha1,
                                                                  const InstallOptions& options = {},
                                                                  const BodyCheck& check = {});

// Memory for large bodies, shared by the workers of one stage: a fixed number of buffers, each used
// for one large body after another, so that their pages are faulted in once rather than for every
// file. A large body waits for a free buffer, so at most that many are in memory at once, whatever
// the number of workers; they go back to the system with the pool.
class BodyPool {
 public:
  // The most memory a buffer keeps from one body to the next, by default.
  static constexpr std::size_t kKeepUpTo = std::size_t{16} << 20;

  explicit BodyPool(std::size_t buffers, std::size_t keep_up_to = kKeepUpTo)
      : keep_up_to_(keep_up_to), free_(buffers) {}
  BodyPool(const BodyPool&) = delete;
  BodyPool& operator=(const BodyPool&) = delete;

  // Waits for a free buffer; nothing when a stop is requested first.
  std::optional<std::string> lend(const std::stop_token& stop);
  // Takes a lent buffer back (its memory kept only up to keep_up_to) and wakes one waiting body.
  void give_back(std::string bytes);

 private:
  std::size_t keep_up_to_;
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::vector<std::string> free_;
};

// What a worker that downloads many files in turn carries from one file to the next.
struct DownloadScratch {
  // The memory of the last body, reused for the next one (kept only while it is small).
  std::string body;
  // The caller has made the folder of every target itself.
  bool folders_made = false;
  // Where a body listed from 1 MiB up takes its memory, and the size the next body is listed with
  // (0: unknown).
  BodyPool* large_bodies = nullptr;
  std::uint64_t next_size = 0;
};

// Creates the target's folder, fetches the body as above, writes it to part_path(target) and
// renames that over the target. File failures are not retried and name the path ("Не удалось
// создать папку {dir}: {reason}", "Не удалось записать файл {target}: {reason}"); a body that
// fails its test is never written. The body's SHA-1 is computed as it arrives, so the body is read once.
std::expected<void, std::string> download_to_file_verified(const http::Client& client, std::string_view url,
                                                           const std::filesystem::path& target,
                                                           std::optional<std::string_view> expected_sha1,
                                                           const InstallOptions& options = {},
                                                           const BodyCheck& check = {},
                                                           DownloadScratch* scratch = nullptr);

// Clears a folder out of the way of a file that is to take its name: an empty one is removed; one
// with something in it is moved aside under a name of its own in the same folder ("<name>.old-<8
// hex>", or ".qm-old-<16 hex>" when the name is too long for that suffix: over 241 bytes), so that
// nothing in it is lost and the game, which reads files by their exact names, does not see it.
// Anything other than a folder there is left alone; the file system's text on failure.
std::expected<void, std::string> clear_folder_at(const std::filesystem::path& target);

// The same with a new client from download_client() and no digest test (Java runtime, main mod).
std::expected<void, std::string> download_to_file(std::string_view url, const std::filesystem::path& target,
                                                  const InstallOptions& options = {});

// Lower-case hexadecimal digests of a file's bytes; the error is the file system's message.
std::expected<std::string, std::string> sha1_file(const std::filesystem::path& path);
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// Whether a present file may be used as it is: false when it is missing or empty; true outside the
// verify mode or when no (or an empty) digest is expected; otherwise whether its SHA-1 equals the
// lower-cased expected digest (false when it cannot be read).
bool file_matches_sha1(const std::filesystem::path& path, std::optional<std::string_view> expected_sha1,
                       InstallMode mode);

}  // namespace qm::mc
