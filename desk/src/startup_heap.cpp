#include "startup_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

#include "common/pages.h"

namespace desk {

namespace {

// glibc's defaults: blocks from 128 KiB up are mapped on their own, and a heap whose free
// top exceeds 128 KiB shrinks.
constexpr int kDefaultThreshold = 128 * 1024;

// The part of the reserve given to huge pages.
common::THugePages g_hugePages;

}  // namespace

void ReserveStartUpHeap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // The block comes from the heap itself, not from a mapping of its own, and once freed it
  // stays there for the allocations that follow.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes) + kDefaultThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  void* block = std::malloc(bytes);
  if (!block) return;
  // In huge pages where the system offers them. A virtual machine may map its guest's pages
  // lazily, and then a page still costs a trap of its own the first time it is written,
  // even after it was mapped in one request; a huge page costs one for 2 MiB.
  g_hugePages = common::AdviseHugePages(block, bytes);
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
  // An ordinary heap again before its unused pages go back.
  common::EndHugePages(g_hugePages);
  g_hugePages = {};
  malloc_trim(0);
#endif
}

}  // namespace desk
