#include "startup_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "common/pages.h"

namespace desk {

namespace {

// glibc's defaults: blocks from 128 KiB up are mapped on their own, and a heap whose free
// top exceeds 128 KiB shrinks.
constexpr int kDefaultThreshold = 128 * 1024;

constexpr std::uintptr_t kHugePage = common::kHugePageSize;

// The part of the reserve given to huge pages, [begin, end); empty when none was.
std::uintptr_t g_hugeBegin = 0;
std::uintptr_t g_hugeEnd = 0;

}  // namespace

void ReserveStartUpHeap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // The block comes from the heap itself, not from a mapping of its own, and once freed it
  // stays there for the allocations that follow.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes) + kDefaultThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  void* block = std::malloc(bytes);
  if (!block) return;
#ifdef MADV_HUGEPAGE
  // In huge pages where the system offers them. A virtual machine may map its guest's pages
  // lazily, and then a page still costs a trap of its own the first time it is written,
  // even after it was mapped in one request; a huge page costs one for 2 MiB.
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  g_hugeBegin = (start + kHugePage - 1) & ~(kHugePage - 1);
  g_hugeEnd = (start + bytes) & ~(kHugePage - 1);
  if (g_hugeEnd <= g_hugeBegin ||
      madvise(reinterpret_cast<void*>(g_hugeBegin), g_hugeEnd - g_hugeBegin, MADV_HUGEPAGE) != 0)
    g_hugeBegin = g_hugeEnd = 0;
#endif
  common::PopulatePages(block, bytes);
  std::free(block);
#else
  (void)bytes;
#endif
}

void ReleaseStartUpHeap() {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
  mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
#ifdef MADV_NOHUGEPAGE
  // An ordinary heap again: left to huge pages, the system's background merging would fill
  // thinly used parts of it up to whole huge pages.
  if (g_hugeEnd > g_hugeBegin)
    (void)madvise(reinterpret_cast<void*>(g_hugeBegin), g_hugeEnd - g_hugeBegin, MADV_NOHUGEPAGE);
#endif
  g_hugeBegin = g_hugeEnd = 0;
  common::ReturnFreePages();
#endif
}

}  // namespace desk
