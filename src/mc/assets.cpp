#include "mc/assets.hpp"

#include "mc/download.hpp"
#include "mc/json_lookup.hpp"
#include "mc/status.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace qm::mc {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The objects of one call's download list, fetched by a fixed set of workers.
class AssetDownloads {
 public:
  AssetDownloads(const std::shared_ptr<EventSink>& app, const fs::path& objects_dir,
                 const std::vector<std::string>& hashes, const http::Client& client, const Endpoints& endpoints,
                 const InstallOptions& options)
      : app_(app), objects_dir_(objects_dir), hashes_(hashes), client_(client), endpoints_(endpoints),
        options_(options), outer_stop_(options.stop, [this] { stop_.request_stop(); }) {
    options_.stop = stop_.get_token();
  }

  std::expected<void, std::string> run() {
    const std::size_t workers = std::clamp<std::size_t>(options_.max_asset_downloads, 1, hashes_.size());
    {
      std::vector<std::jthread> threads;
      threads.reserve(workers);
      for (std::size_t i = 0; i < workers; ++i) {
        try {
          threads.emplace_back([this] { work(); });
        } catch (const std::exception& e) {
          if (threads.empty()) fail(text::format("Сбой задачи загрузки ассетов: {}", e.what()));
          break;
        }
      }
    }  // joins every worker
    if (error_) return std::unexpected(*error_);
    if (done_.load() != hashes_.size()) {
      return std::unexpected(std::string("Сбой задачи загрузки ассетов: загрузка отменена"));
    }
    return {};
  }

 private:
  void work() {
    const std::stop_token stop = stop_.get_token();
    for (;;) {
      if (stop.stop_requested()) return;
      const std::size_t i = next_.fetch_add(1);
      if (i >= hashes_.size()) return;
      try {
        fetch_one(hashes_[i]);
      } catch (const std::exception& e) {
        fail(text::format("Сбой задачи загрузки ассетов: {}", e.what()));
      } catch (...) {
        fail("Сбой задачи загрузки ассетов: unknown failure");
      }
    }
  }

  void fetch_one(const std::string& hash) {
    const fs::path target = objects_dir_ / hash.substr(0, 2) / hash;
    auto r = download_to_file_verified(client_, asset_object_url(endpoints_, hash), target, hash, options_);
    if (!r) {
      fail(r.error());
      return;
    }
    const std::uint64_t done = done_.fetch_add(1) + 1;
    const std::uint64_t total = hashes_.size();
    if (asset_step_reported(done, total)) {
      emit_status(app_, text::format(kStepAssetsProgress, done, total), asset_step_percent(done, total));
    }
  }

  void fail(std::string error) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::move(error);
    }
    stop_.request_stop();
  }

  const std::shared_ptr<EventSink>& app_;
  const fs::path& objects_dir_;
  const std::vector<std::string>& hashes_;
  const http::Client& client_;
  const Endpoints& endpoints_;
  InstallOptions options_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> outer_stop_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::optional<std::string> error_;
};

}  // namespace

std::string asset_object_url(const Endpoints& endpoints, std::string_view hash) {
  return text::format("{}/{}/{}", endpoints.asset_base, hash.substr(0, 2), hash);
}

std::expected<void, std::string> ensure_asset_stage(const std::shared_ptr<EventSink>& app, const fs::path& game_dir,
                                                    const Json& version_description, bool verify, bool offline,
                                                    const http::Client& client, const Endpoints& endpoints,
                                                    const InstallOptions& options) {
  const Json* asset_index = member(&version_description, "assetIndex");
  if (asset_index == nullptr || !asset_index->is_object()) return {};
  auto id = text_at(*asset_index, {"id"});
  auto url = text_at(*asset_index, {"url"});
  if (!id || !url) return {};
  auto index_path = files::safe_join(game_dir / "assets" / "indexes", *id + ".json");
  if (!index_path) return std::unexpected(index_path.error());
  auto expected = text_at(*asset_index, {"sha1"});

  if (!offline && !file_matches_sha1(*index_path, expected, verify)) {
    emit_status(app, kStepDownloadAssetIndex, 64);
    auto r = download_to_file_verified(client, *url, *index_path, expected, options);
    if (!r) return r;
  }
  if (offline || !files::exists(*index_path)) return {};
  return ensure_assets(app, game_dir, *index_path, verify, client, endpoints, options);
}

std::expected<void, std::string> ensure_assets(const std::shared_ptr<EventSink>& app, const fs::path& game_dir,
                                               const fs::path& index_path, bool verify, const http::Client& client,
                                               const Endpoints& endpoints, const InstallOptions& options) {
  auto bytes = files::read_file(index_path);
  if (!bytes) return std::unexpected(text::format("Ошибка чтения assetIndex: {}", bytes.error()));
  if (!text::is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("Ошибка чтения assetIndex: stream did not contain valid UTF-8"));
  }
  auto index = json::parse(*bytes);
  if (!index) return std::unexpected(index.error());
  const Json* objects = member(&*index, "objects");
  if (objects == nullptr || !objects->is_object()) return {};

  const fs::path objects_dir = game_dir / "assets" / "objects";
  std::vector<std::string> download_list;
  std::set<std::string> tested;
  // nlohmann keeps object members in byte order of their names.
  for (const auto& [name, entry] : objects->items()) {
    auto hash_text = text_at(entry, {"hash"});
    // Hashes name files: only hexadecimal digits are taken.
    if (!hash_text || hash_text->size() < 2 || !text::is_hex(*hash_text)) continue;
    // Both spellings of a hash name one object (the store and the digest are lower-case).
    const std::string hash = text::to_lower(*hash_text);
    if (!tested.insert(hash).second) continue;
    const Json* size_value = member(&entry, "size");
    const std::uint64_t size =
        (size_value != nullptr && size_value->is_number_unsigned()) ? size_value->get<std::uint64_t>() : 0;
    const fs::path path = objects_dir / hash.substr(0, 2) / hash;

    bool fetch = false;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      fetch = true;
    } else if (size != 0 && static_cast<std::uint64_t>(st.st_size) != size) {
      fetch = true;
    } else if (verify) {
      auto digest = sha1_file(path);
      fetch = !digest || *digest != hash;
    }
    if (fetch) download_list.push_back(hash);
  }
  if (download_list.empty()) return {};

  emit_status(app, text::format(kStepAssetsStart, download_list.size()), 68);
  AssetDownloads downloads(app, objects_dir, download_list, client, endpoints, options);
  return downloads.run();
}

}  // namespace qm::mc
