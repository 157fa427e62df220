// The resume file: whatever the file holds, loading either refuses it or gives a status
// whose parts tile the length exactly, and that status writes and reads back the same.
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFuzzFile(data, size);
  upgrade::TDownloadStatus s;
  const std::string url = "http://127.0.0.1/a.zip";
  if (!upgrade::LoadStatus(FuzzFile(), url, s)) return 0;
  if (!upgrade::ValidateStatus(s, url)) __builtin_trap();
  int64_t covered = 0;
  for (const auto& p : s.parts) {
    if (p.count < 0 || p.count > p.end - p.start + 1) __builtin_trap();
    covered += p.end - p.start + 1;
  }
  if (covered != s.length) __builtin_trap();
  if (!upgrade::SaveStatus(FuzzFile(), s)) return 0;
  upgrade::TDownloadStatus back;
  if (!upgrade::LoadStatus(FuzzFile(), url, back) || back.length != s.length || back.parts.size() != s.parts.size())
    __builtin_trap();
  return 0;
}
