#include "common/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace common {

namespace {

std::uintptr_t PageSize() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

struct TMapping {
  void* address;
  std::size_t bytes;
};

void Unmap(void* info) {
  auto* mapping = static_cast<TMapping*>(info);
  munmap(mapping->address, mapping->bytes);
  delete mapping;
}

}  // namespace

void PopulatePages(void* address, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

QImage NewMappedImage(int width, int height, QImage::Format format) {
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (width <= 0 || height <= 0 || depth <= 0) return QImage(width, height, format);
  // Lines are padded to whole 32-bit words, as QImage pads its own.
  const std::size_t line = ((static_cast<std::size_t>(width) * depth + 31) / 32) * 4;
  if (line > static_cast<std::size_t>(std::numeric_limits<int>::max()) / static_cast<std::size_t>(height))
    return QImage(width, height, format);
  const std::size_t bytes = line * static_cast<std::size_t>(height);
  auto mapping = std::make_unique<TMapping>(TMapping{nullptr, bytes});
  mapping->address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping->address == MAP_FAILED) return QImage(width, height, format);
  PopulatePages(mapping->address, bytes);
  auto* pixels = static_cast<uchar*>(mapping->address);
  return QImage(pixels, width, height, static_cast<qsizetype>(line), format, Unmap, mapping.release());
}

}  // namespace common
