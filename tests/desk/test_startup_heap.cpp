// The heap the desk reserves for its start-up: mapped in one request, used by the
// allocations that follow, and given back when the start-up is over.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "startup_heap.h"
#include "testsupport.h"

namespace {

// The system's use of huge pages: "always", "madvise" or "never".
std::string HugePageMode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(file, text);
  const size_t open = text.find('['), close = text.find(']');
  return open == std::string::npos || close == std::string::npos ? "never" : text.substr(open + 1, close - open - 1);
}

// Whether the mapping that holds the address may take huge pages.
bool HugePagesAllowed(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<unsigned long>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find('-') < line.find(' ')) {
      inside = at >= begin && at < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12)) == 1;
    }
  }
  return false;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Each step in a fresh child, so that the measurements see this reserve only.
TEST(StartUpHeap, IsMappedAtOnceUsedByLaterAllocationsAndGivenBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
  constexpr long kReserveKb = 64 * 1024;
  std::string failure;
  const auto run = testsupport::RunInChild([&] {
    const long before = ResidentKb();
    desk::ReserveStartUpHeap(static_cast<std::size_t>(kReserveKb) * 1024);
    const long reserved = ResidentKb();
    if (reserved - before < kReserveKb * 9 / 10) return false;  // mapped without being touched

    // Blocks of every size, large ones included, come from the reserve: filling them maps
    // next to nothing more.
    std::vector<void*> blocks;
    for (std::size_t size : {std::size_t{48}, std::size_t{4096}, std::size_t{200} << 10, std::size_t{2} << 20})
      for (int i = 0; i < 8; ++i) {
        blocks.push_back(std::malloc(size));
        std::memset(blocks.back(), 1, size);
      }
    const long used = ResidentKb();
    if (used - reserved > 2 * 1024) return false;
    // In huge pages while the start-up lasts, where the system offers them.
    const void* inside = blocks.back();
    const bool huge = HugePageMode() != "never";
    if (HugePagesAllowed(inside) != huge) return false;

    // The last block stays, and with it the heap that holds it.
    for (void* block : blocks)
      if (block != inside) std::free(block);
    desk::ReleaseStartUpHeap();
    const long released = ResidentKb();
    const bool ordinary = !HugePagesAllowed(inside);  // an ordinary heap again
    std::free(blocks.back());
    return ordinary && released - before < 6 * 1024;  // what was not kept goes back
  });
  EXPECT_TRUE(run.passed);
}

TEST(StartUpHeap, AReleaseWithoutAReserveIsHarmless) {
  desk::ReleaseStartUpHeap();
  void* block = std::malloc(1 << 20);
  ASSERT_NE(block, nullptr);
  std::free(block);
}

}  // namespace
