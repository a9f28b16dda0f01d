// Setting a test file's last-write time exactly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace qm::mods::test_util {

inline void set_mtime(const std::filesystem::path& p, std::int64_t sec, long nsec = 0) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(sec);
  times[0].tv_nsec = nsec;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace qm::mods::test_util
