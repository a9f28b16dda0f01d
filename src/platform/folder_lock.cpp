#include "platform/folder_lock.hpp"

#include <map>
#include <system_error>

namespace qm::locks {

namespace fs = std::filesystem;

namespace {

// One mutex per folder that someone holds or waits for; an entry goes once nobody refers to it.
class Registry {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.expired() ? entries_.erase(it) : std::next(it);
    }
    auto& weak = entries_[key];
    auto shared = weak.lock();
    if (!shared) {
      shared = std::make_shared<std::mutex>();
      weak = shared;
    }
    return shared;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> entries_;
};

Registry& registry() {
  // Never destroyed: a task may still hold a folder while the process exits.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name one folder.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

FolderLock::FolderLock(const fs::path& folder) : mutex_(registry().acquire(folder_key(folder))) { mutex_->lock(); }

FolderLock::~FolderLock() { mutex_->unlock(); }

}  // namespace qm::locks
