// The C library allocator's settings for the whole process. They act on every thread of the
// launcher, the window's and the web view's own allocations included (the page itself is drawn in
// the web view's separate processes, which keep their defaults).
#pragma once

#include <cstddef>

namespace qm::memory {

// Blocks from this size up are mapped on their own and go back to the system the moment they are
// freed. It is also the most body memory a download worker keeps from one file to the next.
inline constexpr std::size_t kOwnMappingFrom = std::size_t{1} << 20;

// Sets the allocator once, at start-up, before any thread but the first runs:
// - Blocks from kOwnMappingFrom up get their own mapping. By default the C library raises that
//   threshold after the first such block is freed, and from then on the freed download bodies stay
//   in the download threads' heaps: hundreds of megabytes after a large asset stage.
// - Fixing that threshold also fixes the point from which a thread's heap hands its free top back
//   to the system, 128 KiB by default: below the receive buffer that the HTTP library takes and
//   frees for every transfer, so each download would hand the buffer back and fault it in again,
//   and every hand-back interrupts the other CPUs to flush their address caches. Each heap now
//   keeps up to half of kOwnMappingFrom free.
// Measured with the asset-stage benchmark (scripts/bench.sh, 4,000 objects, QM_BENCH_ALLOCATOR):
// with both settings the process holds 19 MiB after the stage against 43-45 MiB with the defaults,
// for the same CPU time (2.67-2.73 s against 2.62-2.70 s) and the same peak; the mapping threshold
// alone also gives 19 MiB but costs 3.12-3.19 s of CPU, which the heap setting wins back.
// Safe to call more than once.
void tune_allocator();

// Hands the free memory of every heap back to the system. The asset stage calls it once at its end:
// its bodies were large and many, and the launcher runs on after the stage.
void release_free_memory();

}  // namespace qm::memory
