#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace qm::memory {

void tune_allocator() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kOwnMappingFrom / 2));
  });
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qm::memory
