#include "mc/download.hpp"

#include "api/http_client.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

namespace qm::mc {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kAttemptLimit = 3;

// Sleeps for `d` unless a stop is requested first; true when the full pause passed.
bool pause_for(std::chrono::milliseconds d, const std::stop_token& stop) {
  if (d.count() <= 0) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

bool expected_given(std::optional<std::string_view> expected) { return expected.has_value() && !expected->empty(); }

// Body memory kept from one file to the next is capped: the memory of a larger body goes back at
// once (such blocks are mapped on their own, see memory::tune_allocator), so that a few large files
// do not leave every worker holding that much.
constexpr std::size_t kKeptBodyCapacity = memory::kOwnMappingFrom;

void keep_for_reuse(std::string& keeper, std::string bytes) {
  bytes.clear();
  keeper = bytes.capacity() <= kKeptBodyCapacity ? std::move(bytes) : std::string();
}

// The fetch stage: up to three attempts, the body received into `storage`'s memory and its SHA-1
// computed as it arrives. A failed attempt hands the memory back to `storage` for the next one.
std::expected<std::string, std::string> fetch_body(const http::Client& client, std::string_view url,
                                                   std::optional<std::string_view> expected_sha1,
                                                   const InstallOptions& options, const BodyCheck& check,
                                                   std::string& storage) {
  std::string last_error;
  const std::string expected = expected_given(expected_sha1) ? text::to_lower(*expected_sha1) : std::string();
  for (unsigned attempt = 0; attempt < kAttemptLimit; ++attempt) {
    if (attempt > 0 && !pause_for(options.retry_step * attempt, options.stop)) break;
    if (options.stop.stop_requested()) break;

    std::optional<digest::Running> sha1;
    http::Request request;
    request.url = std::string(url);
    request.stop = options.stop;
    request.body_storage = &storage;
    if (!expected.empty()) request.body_digest = &sha1.emplace(digest::Algorithm::sha1);
    auto reply = client.send(request);
    if (!reply) {
      const http::Failure& failure = reply.error();
      if (failure.stage == http::Stage::send) {
        last_error = text::format("Ошибка скачивания {}: {}", url, failure.message);
      } else if (failure.status != 0 && !http::carries_whole_body(failure.status)) {
        // The head already refused the file: its status is the failure, whatever became of the body.
        last_error = text::format("HTTP {} при скачивании {}", http::status_text(failure.status), url);
      } else if (failure.compressed) {
        last_error = failure.message;  // names the address itself
      } else {
        last_error = text::format("Ошибка чтения потока {}: {}", url, failure.message);
      }
      continue;
    }
    // Only a 200 or 203 reply holds the whole file: a 206 holds a part of it, and another 2xx
    // (201, 204, ...) is no plain answer with the file either.
    if (!http::carries_whole_body(reply->status)) {
      last_error = text::format("HTTP {} при скачивании {}", http::status_text(reply->status), url);
      storage = std::move(reply->body);
      continue;
    }
    // The digest must cover exactly the bytes that are kept and written.
    if (sha1 && sha1->size() != reply->body.size()) {
      last_error = text::format("Ошибка чтения потока {}: {}", url,
                                text::format("{} bytes were checked, {} kept", sha1->size(), reply->body.size()));
      storage = std::move(reply->body);
      continue;
    }
    if (sha1 && sha1->hex() != expected) {
      last_error = text::format("Несовпадение SHA-1 для {}", url);
      storage = std::move(reply->body);
      continue;
    }
    if (check) {
      if (auto refused = check(reply->body)) {
        last_error = std::move(*refused);
        storage = std::move(reply->body);
        continue;
      }
    }
    return std::move(reply->body);
  }
  if (last_error.empty()) last_error = text::format("Ошибка скачивания {}: {}", url, "the transfer was cancelled");
  return std::unexpected(last_error);
}

}  // namespace

fs::path part_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("part");
  return p;
}

std::expected<http::Client, std::string> download_client(const InstallOptions& options) {
  auto client = api::http_client();
  if (!client || !options.timeout) return client;
  http::ClientConfig config = client->config();
  config.timeout = *options.timeout;
  return http::make_client(std::move(config));
}

std::expected<InstallContext, std::string> with_shared_client(InstallContext ctx) {
  if (ctx.client) return ctx;
  auto client = download_client(ctx.options);
  if (!client) return std::unexpected(client.error());
  ctx.client = std::move(*client);
  return ctx;
}

std::expected<std::string, std::string> download_bytes_with_retry(const http::Client& client, std::string_view url,
                                                                  std::optional<std::string_view> expected_sha1,
                                                                  const InstallOptions& options,
                                                                  const BodyCheck& check) {
  std::string storage;
  return fetch_body(client, url, expected_sha1, options, check, storage);
}

std::expected<void, std::string> download_to_file_verified(const http::Client& client, std::string_view url,
                                                           const fs::path& target,
                                                           std::optional<std::string_view> expected_sha1,
                                                           const InstallOptions& options, const BodyCheck& check,
                                                           DownloadScratch* scratch) {
  if (scratch == nullptr || !scratch->folders_made) {
    if (auto made = files::create_dirs(target.parent_path()); !made) {
      return std::unexpected(
          text::format("Не удалось создать папку {}: {}", text::path_text(target.parent_path()), made.error()));
    }
  }
  // A body listed from 1 MiB up takes a buffer from the pool, which gets it back however this ends.
  struct Lent {
    BodyPool* pool = nullptr;
    std::string bytes;
    ~Lent() {
      if (pool != nullptr) pool->give_back(std::move(bytes));
    }
  } lent;
  if (scratch != nullptr && scratch->large_bodies != nullptr && scratch->next_size >= kKeptBodyCapacity) {
    // Without a buffer (a stop came first) the fetch below ends at once.
    if (auto bytes = scratch->large_bodies->lend(options.stop)) {
      lent.pool = scratch->large_bodies;
      lent.bytes = std::move(*bytes);
    }
  }
  std::string own_storage;
  std::string& storage = lent.pool != nullptr ? lent.bytes : scratch != nullptr ? scratch->body : own_storage;
  // The memory goes back where it came from.
  auto done_with = [&](std::string bytes) {
    if (lent.pool != nullptr) {
      lent.bytes = std::move(bytes);
    } else if (scratch != nullptr) {
      keep_for_reuse(scratch->body, std::move(bytes));
    }
  };
  auto body = fetch_body(client, url, expected_sha1, options, check, storage);
  if (!body) {
    done_with(std::move(storage));
    return std::unexpected(body.error());
  }
  // The body goes into X.part (never through a link planted there), which then replaces the target.
  const files::ReplaceOptions how{.temporary = part_path(target)};
  auto written = files::replace_file(target, *body, how);
  // A folder at the name takes no file over it: it is cleared out of the way, and the file written again.
  if (!written && files::entry_kind(target) == files::EntryKind::folder) {
    if (auto cleared = clear_folder_at(target); cleared) {
      written = files::replace_file(target, *body, how);
    } else {
      written = std::unexpected(cleared.error());
    }
  }
  done_with(std::move(*body));
  if (!written) {
    return std::unexpected(text::format("Не удалось записать файл {}: {}", text::path_text(target), written.error()));
  }
  return {};
}

std::optional<std::string> BodyPool::lend(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [this] { return !free_.empty(); })) return std::nullopt;
  std::string bytes = std::move(free_.back());
  free_.pop_back();
  return bytes;
}

void BodyPool::give_back(std::string bytes) {
  // A buffer past the bound goes back to the system (outside the lock) and an empty one takes its
  // place: an odd huge object does not stay in memory for the rest of the stage.
  if (bytes.capacity() > keep_up_to_) bytes = std::string();
  bytes.clear();
  {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(bytes));
  }
  freed_.notify_one();
}

std::expected<void, std::string> clear_folder_at(const fs::path& target) {
  if (files::entry_kind(target) != files::EntryKind::folder) return {};
  std::error_code ec;
  if (fs::remove(target, ec)) return {};  // it was empty
  const std::string tag = uuid_v4_simple().substr(0, 16);
  const std::string name = target.filename().string();
  // "<name>.old-<8 hex>" where the file system takes a name that long, else ".qm-old-<16 hex>".
  const std::string aside_name = name.size() + 14 <= 255 ? name + ".old-" + tag.substr(0, 8) : ".qm-old-" + tag;
  return files::rename_path(target, target.parent_path() / aside_name);
}

std::expected<void, std::string> download_to_file(std::string_view url, const fs::path& target,
                                                  const InstallOptions& options) {
  auto client = download_client(options);
  if (!client) return std::unexpected(client.error());
  return download_to_file_verified(*client, url, target, std::nullopt, options);
}

std::expected<std::string, std::string> sha1_file(const fs::path& path) {
  return digest::of_file(digest::Algorithm::sha1, path);
}

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
  return digest::of_file(digest::Algorithm::sha256, path);
}

bool file_matches_sha1(const fs::path& path, std::optional<std::string_view> expected_sha1, InstallMode mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // A folder has no bytes of its own (its size is 0 where the launcher was first written).
  if (S_ISDIR(st.st_mode) || st.st_size == 0) return false;
  if (mode != InstallMode::verify || !expected_given(expected_sha1)) return true;
  auto digest = sha1_file(path);
  return digest && *digest == text::to_lower(*expected_sha1);
}

}  // namespace qm::mc
