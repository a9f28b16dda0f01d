#include "platform/path_lock.hpp"

#include <map>
#include <system_error>

namespace qm::locks {

namespace fs = std::filesystem;

namespace {

// One mutex per path that someone holds or waits for; an entry goes once nobody refers to it.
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
  // Never destroyed: a task may still hold a path while the process exits.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::string path_key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name one folder.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

PathLock::PathLock(const fs::path& path) : mutex_(registry().acquire(path_key(path))) { mutex_->lock(); }

PathLock::~PathLock() { mutex_->unlock(); }

}  // namespace qm::locks
