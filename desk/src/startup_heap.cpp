#include "startup_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace desk {

namespace {

// glibc's defaults: blocks from 128 KiB up are mapped on their own, and a heap whose free
// top exceeds 128 KiB shrinks.
constexpr int kDefaultThreshold = 128 * 1024;

}  // namespace

void ReserveStartUpHeap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // The block comes from the heap itself, not from a mapping of its own, and once freed it
  // stays there for the allocations that follow.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes) + kDefaultThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  void* block = std::malloc(bytes);
  if (!block) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  std::free(block);
#else
  (void)bytes;
#endif
}

void ReleaseStartUpHeap() {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
  mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
  malloc_trim(0);
#endif
}

}  // namespace desk
