#include "common/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace common {

namespace {

// The size of a huge page on x86-64. Where the system's differ, or it has none, memory is
// only aligned to this.
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

struct TMapping {
  void* address;
  std::size_t bytes;
};

void Unmap(void* info) {
  std::unique_ptr<TMapping> mapping(static_cast<TMapping*>(info));
  munmap(mapping->address, mapping->bytes);
}

// A private anonymous mapping of length bytes (a multiple of kHugePage) that starts on a
// huge-page boundary, or null.
void* MapAligned(std::size_t length) {
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (first + kHugePage - 1) & ~(kHugePage - 1);
  if (start > first) munmap(raw, start - first);
  const std::uintptr_t end = start + length;
  if (first + length + kHugePage > end) munmap(reinterpret_cast<void*>(end), first + length + kHugePage - end);
  return reinterpret_cast<void*>(start);
}

}  // namespace

void PopulatePages(void* address, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

THugePages AdviseHugePages(void* address, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0)
    return {reinterpret_cast<void*>(begin), end - begin};
#else
  (void)address;
  (void)bytes;
#endif
  return {};
}

void EndHugePages(const THugePages& pages) {
#ifdef MADV_NOHUGEPAGE
  if (pages.bytes) (void)madvise(pages.address, pages.bytes, MADV_NOHUGEPAGE);
#else
  (void)pages;
#endif
}

QImage NewLargeImage(int width, int height, QImage::Format format) {
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (width <= 0 || height <= 0 || depth <= 0) return QImage(width, height, format);
  // Lines padded to whole 32-bit words, as QImage pads its own.
  const std::size_t line = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 31) / 32) * 4;
  if (line > static_cast<std::size_t>(std::numeric_limits<int>::max()) / static_cast<std::size_t>(height))
    return QImage(width, height, format);
  const std::size_t bytes = line * static_cast<std::size_t>(height);
  // A smaller picture would leave much of its huge page unused.
  if (bytes < kHugePage / 2) return QImage(width, height, format);
  const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  auto mapping = std::make_unique<TMapping>(TMapping{MapAligned(length), length});
  if (!mapping->address) return QImage(width, height, format);
  AdviseHugePages(mapping->address, length);
  PopulatePages(mapping->address, bytes);
  auto* pixels = static_cast<uchar*>(mapping->address);
  return QImage(pixels, width, height, static_cast<qsizetype>(line), format, Unmap, mapping.release());
}

}  // namespace common
