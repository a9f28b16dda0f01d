#include "mc/assets.hpp"

#include "mc/download.hpp"
#include "mc/status.hpp"
#include "platform/json.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/tasks.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

namespace qm::mc {

using json::member;
using json::text_at;

namespace fs = std::filesystem;
using json::Json;

namespace {

// Large objects fetched at once, each in a buffer that the workers share: enough to keep the
// connection busy with large files while the other workers fetch the small ones.
constexpr std::size_t kLargeBodyBuffers = 4;

// The objects of one call's download list, fetched by a fixed set of workers.
class AssetDownloads {
 public:
  // `ctx` has its client.
  // `sizes[i]` is the size the index gives `hashes[i]` (0: none).
  AssetDownloads(const InstallContext& ctx, const fs::path& objects_dir, const std::vector<std::string>& hashes,
                 const std::vector<std::uint64_t>& sizes)
      : ctx_(ctx),
        objects_dir_(objects_dir),
        hashes_(hashes),
        sizes_(sizes),
        outer_stop_(ctx.options.stop, [this] { stop_.request_stop(); }) {
    ctx_.options.stop = stop_.get_token();
  }

  std::expected<void, std::string> run() {
    const std::size_t workers = std::clamp<std::size_t>(ctx_.options.max_asset_downloads, 1, hashes_.size());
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
    // Every object's folder was made before the workers started; the body memory goes from one
    // object to the next.
    DownloadScratch scratch{.body = {}, .folders_made = true, .large_bodies = &large_bodies_};
    for (;;) {
      if (stop.stop_requested()) return;
      const std::size_t i = next_.fetch_add(1);
      if (i >= hashes_.size()) return;
      try {
        scratch.next_size = sizes_[i];
        fetch_one(hashes_[i], scratch);
      } catch (const std::exception& e) {
        fail(text::format("Сбой задачи загрузки ассетов: {}", e.what()));
      } catch (...) {
        fail("Сбой задачи загрузки ассетов: unknown failure");
      }
    }
  }

  void fetch_one(const std::string& hash, DownloadScratch& scratch) {
    const fs::path target = objects_dir_ / hash.substr(0, 2) / hash;
    auto r = download_to_file_verified(*ctx_.client, asset_object_url(ctx_.endpoints, hash), target, hash, ctx_.options,
                                       {}, &scratch);
    if (!r) {
      fail(r.error());
      return;
    }
    const std::uint64_t done = done_.fetch_add(1) + 1;
    const std::uint64_t total = hashes_.size();
    if (asset_step_reported(done, total)) {
      emit_status(ctx_.app, text::format(kStepAssetsProgress, done, total), asset_step_percent(done, total));
    }
  }

  void fail(std::string error) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::move(error);
    }
    stop_.request_stop();
  }

  InstallContext ctx_;  // its stop token is the one of this call's workers
  const fs::path& objects_dir_;
  const std::vector<std::string>& hashes_;
  const std::vector<std::uint64_t>& sizes_;
  BodyPool large_bodies_{kLargeBodyBuffers};
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> outer_stop_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::optional<std::string> error_;
};

// What the stage takes from the asset index, read as its text is parsed: the index of a game
// version is large, and building it as a whole value would cost more than testing its objects.
// For each member of `objects`: its name, its `hash` when that is a text and its `size` when that
// is a whole number. Names and keys given twice count as in the parsed value: the last one wins.
class IndexReader final : public Json::json_sax_t {
 public:
  struct Member {
    std::string name;
    std::optional<std::string> hash;
    std::uint64_t size = 0;
  };

  // Whether the top-level value is an object whose `objects` is an object.
  bool has_objects() const { return has_objects_; }

  // The members of `objects` in byte order of their names, each name once.
  std::vector<Member> members() && {
    const auto by_name = [](const Member& a, const Member& b) { return a.name < b.name; };
    // An index is mostly written in that order already.
    if (!std::is_sorted(members_.begin(), members_.end(), by_name)) {
      std::stable_sort(members_.begin(), members_.end(), by_name);
    }
    // Of a name given more than once, the last member counts.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (kept > 0 && members_[kept - 1].name == members_[i].name) {
        members_[kept - 1] = std::move(members_[i]);
      } else {
        if (kept != i) members_[kept] = std::move(members_[i]);
        ++kept;
      }
    }
    members_.resize(kept);
    return std::move(members_);
  }

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t v) override {
    other_value();
    if (depth_ == 3 && in_member_ && field_ == Field::size) member_.size = v;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool string(string_t& v) override {
    other_value();
    if (depth_ == 3 && in_member_ && field_ == Field::hash) member_.hash = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return other_value(); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      objects_key_ = root_is_object_ && k == "objects";
    } else if (depth_ == 2 && in_objects_) {
      name_ = std::move(k);
    } else if (depth_ == 3 && in_member_) {
      field_ = k == "hash" ? Field::hash : k == "size" ? Field::size : Field::other;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 2 && in_member_) {
      members_.push_back(std::move(member_));
      in_member_ = false;
    } else if (depth_ == 1 && in_objects_) {
      in_objects_ = false;
    }
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Field { hash, size, other };

  // Any value at the current place that is not what a member's `hash` or `size` needs.
  bool other_value() {
    if (depth_ == 1 && objects_key_) {
      has_objects_ = false;  // `objects` given again, as something else
      members_.clear();
    } else if (depth_ == 2 && in_objects_) {
      members_.push_back({std::move(name_), std::nullopt, 0});  // a member that is not an object has no hash
    } else if (depth_ == 3 && in_member_) {
      if (field_ == Field::hash) member_.hash.reset();
      if (field_ == Field::size) member_.size = 0;
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) {
      root_is_object_ = object;
    } else if (depth_ == 1 && objects_key_ && object) {
      has_objects_ = in_objects_ = true;
      members_.clear();
    } else if (depth_ == 2 && in_objects_ && object) {
      in_member_ = true;
      member_ = {std::move(name_), std::nullopt, 0};
      field_ = Field::other;
    } else {
      other_value();
    }
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;  // containers open around the current place
  bool root_is_object_ = false;
  bool objects_key_ = false;  // the last top-level key was `objects`
  bool has_objects_ = false;
  bool in_objects_ = false;  // inside the `objects` object (at depth 2)
  bool in_member_ = false;   // inside one of its members (at depth 3)
  std::string name_;
  Field field_ = Field::other;
  Member member_;
  std::vector<Member> members_;
};

// Below this many objects per thread, testing them side by side costs more than it saves.
constexpr std::size_t kStatsPerWorker = 512;


}  // namespace

std::string asset_object_url(const Endpoints& endpoints, std::string_view hash) {
  return text::format("{}/{}/{}", endpoints.asset_base, hash.substr(0, 2), hash);
}

std::expected<void, std::string> ensure_asset_stage(const InstallContext& ctx, const fs::path& game_dir,
                                                    const Json& version_description) {
  const Json* asset_index = member(&version_description, "assetIndex");
  if (asset_index == nullptr || !asset_index->is_object()) return {};
  auto id = text_at(*asset_index, {"id"});
  auto url = text_at(*asset_index, {"url"});
  if (!id || !url) return {};
  auto index_path = files::safe_join(game_dir / "assets" / "indexes", *id + ".json");
  if (!index_path) return std::unexpected(index_path.error());
  auto expected = text_at(*asset_index, {"sha1"});

  if (ctx.mode == InstallMode::offline) return {};

  // The index and the objects are fetched over one client.
  auto step = with_shared_client(ctx);
  if (!step) return std::unexpected(step.error());
  if (!file_matches_sha1(*index_path, expected, step->mode)) {
    emit_status(step->app, kStepDownloadAssetIndex, 64);
    auto r = download_to_file_verified(*step->client, *url, *index_path, expected, step->options);
    if (!r) return r;
  }
  if (!files::exists(*index_path)) return {};
  return ensure_assets(*step, game_dir, *index_path);
}

std::expected<void, std::string> ensure_assets(const InstallContext& ctx, const fs::path& game_dir,
                                               const fs::path& index_path) {
  if (ctx.mode == InstallMode::offline) return {};
  const bool verify = ctx.mode == InstallMode::verify;
  auto bytes = files::read_file(index_path);
  if (!bytes) return std::unexpected(text::format("Ошибка чтения assetIndex: {}", bytes.error()));
  if (!text::is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("Ошибка чтения assetIndex: stream did not contain valid UTF-8"));
  }
  IndexReader index;
  if (auto parsed = json::parse_events(*bytes, index); !parsed) return std::unexpected(parsed.error());
  if (!index.has_objects()) return {};
  std::vector<IndexReader::Member> members = std::move(index).members();

  const fs::path objects_dir = game_dir / "assets" / "objects";
  struct Listed {
    const std::string* hash;  // lower-cased, in its member
    std::uint64_t size;       // 0: the index gives none
  };
  std::vector<Listed> listed;
  listed.reserve(members.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (IndexReader::Member& m : members) {
    // Hashes name files: only hexadecimal digits are taken.
    if (!m.hash || m.hash->size() < 2 || !text::is_hex(*m.hash)) continue;
    // Both spellings of a hash name one object (the store and the digest are lower-case).
    for (char& c : *m.hash) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!seen.insert(*m.hash).second) continue;
    listed.push_back({&*m.hash, m.size});
  }

  // The tests of the listed objects, side by side: a metadata read each, and a digest when verifying.
  // Names are looked up from the objects folder (when it opens): two names a test, not the path.
  struct Folder {
    int fd;
    ~Folder() {
      if (fd >= 0) ::close(fd);
    }
  } const objects_folder{::open(objects_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  const int objects_fd = objects_folder.fd;
  // Without an objects folder (a first install) every object is fetched without a look of its own:
  // a look that finds nothing is the dearest kind.
  const bool no_objects_folder = objects_fd < 0 && errno == ENOENT;
  const std::string objects_prefix = objects_dir.native() + "/";
  std::vector<char> fetch(listed.size(), no_objects_folder ? 1 : 0);
  const std::size_t workers =
      verify ? tasks::file_workers() : std::min(tasks::file_workers(), 1 + listed.size() / kStatsPerWorker);
  tasks::parallel_for(no_objects_folder ? 0 : listed.size(), workers, [&](std::size_t i) {
    const Listed& object = listed[i];
    std::string relative;
    relative.reserve(object.hash->size() + 3);
    relative.append(*object.hash, 0, 2).append(1, '/').append(*object.hash);
    struct stat st{};
    const int found = objects_fd >= 0 ? ::fstatat(objects_fd, relative.c_str(), &st, 0)
                                      : ::stat((objects_prefix + relative).c_str(), &st);
    if (found != 0) {
      fetch[i] = 1;
    } else if (object.size != 0 && static_cast<std::uint64_t>(st.st_size) != object.size) {
      fetch[i] = 1;
    } else if (verify) {
      auto digest = sha1_file(objects_prefix + relative);
      fetch[i] = !digest || *digest != *object.hash;
    }
  });
  std::vector<std::string> download_list;
  std::vector<std::uint64_t> download_sizes;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!fetch[i]) continue;
    download_list.push_back(*listed[i].hash);
    download_sizes.push_back(listed[i].size);
  }
  if (download_list.empty()) return {};

  emit_status(ctx.app, text::format(kStepAssetsStart, download_list.size()), 68);
  // Each folder of the objects to fetch is made once here rather than once per object.
  std::set<std::string> folders;
  for (const std::string& hash : download_list) {
    if (!folders.insert(hash.substr(0, 2)).second) continue;
    if (auto made = files::create_dirs(objects_dir / hash.substr(0, 2)); !made) return made;
  }
  auto step = with_shared_client(ctx);
  if (!step) return std::unexpected(step.error());
  std::expected<void, std::string> result;
  {
    AssetDownloads downloads(*step, objects_dir, download_list, download_sizes);
    result = downloads.run();
  }
  memory::release_free_memory();
  return result;
}

}  // namespace qm::mc
