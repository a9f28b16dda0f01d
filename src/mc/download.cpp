#include "mc/download.hpp"

#include "api/http_client.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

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

std::expected<std::string, std::string> download_bytes_with_retry(const http::Client& client, std::string_view url,
                                                                  std::optional<std::string_view> expected_sha1,
                                                                  const InstallOptions& options,
                                                                  const BodyCheck& check) {
  std::string last_error;
  const std::string expected = expected_given(expected_sha1) ? text::to_lower(*expected_sha1) : std::string();
  for (unsigned attempt = 0; attempt < kAttemptLimit; ++attempt) {
    if (attempt > 0 && !pause_for(options.retry_step * attempt, options.stop)) break;
    if (options.stop.stop_requested()) break;

    http::Request request;
    request.url = std::string(url);
    request.stop = options.stop;
    auto reply = client.send(request);
    if (!reply) {
      const http::Failure& failure = reply.error();
      if (failure.stage == http::Stage::send) {
        last_error = text::format("Ошибка скачивания {}: {}", url, failure.message);
      } else if (failure.status != 0 && (failure.status < 200 || failure.status > 299)) {
        // The head already refused the file: its status is the failure, whatever became of the body.
        last_error = text::format("HTTP {} при скачивании {}", http::status_text(failure.status), url);
      } else {
        last_error = text::format("Ошибка чтения потока {}: {}", url, failure.message);
      }
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      last_error = text::format("HTTP {} при скачивании {}", http::status_text(reply->status), url);
      continue;
    }
    if (!expected.empty() && digest::sha1(reply->body) != expected) {
      last_error = text::format("Несовпадение SHA-1 для {}", url);
      continue;
    }
    if (check) {
      if (auto refused = check(reply->body)) {
        last_error = std::move(*refused);
        continue;
      }
    }
    return std::move(reply->body);
  }
  if (last_error.empty()) last_error = text::format("Ошибка скачивания {}: {}", url, "the transfer was cancelled");
  return std::unexpected(last_error);
}

std::expected<void, std::string> download_to_file_verified(const http::Client& client, std::string_view url,
                                                           const fs::path& target,
                                                           std::optional<std::string_view> expected_sha1,
                                                           const InstallOptions& options, const BodyCheck& check) {
  if (auto made = files::create_dirs(target.parent_path()); !made) return made;
  auto body = download_bytes_with_retry(client, url, expected_sha1, options, check);
  if (!body) return std::unexpected(body.error());
  // The body goes into X.part (never through a link planted there), which then replaces the target.
  return files::replace_file(target, *body, {.temporary = part_path(target)});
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

bool file_matches_sha1(const fs::path& path, std::optional<std::string_view> expected_sha1, bool verify) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // A folder has no bytes of its own (its size is 0 where the launcher was first written).
  if (S_ISDIR(st.st_mode) || st.st_size == 0) return false;
  if (!verify || !expected_given(expected_sha1)) return true;
  auto digest = sha1_file(path);
  return digest && *digest == text::to_lower(*expected_sha1);
}

}  // namespace qm::mc
