// The INI reader with the sections and keys the upgrade plug-in reads.
#include <cstdint>
#include <string>

#include "common/inifile.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFuzzFile(data, size);
  const std::string& file = FuzzFile();
  static const char* const keys[][2] = {{"upgrade", "url"},  {"upgrade", "ver"}, {"upgrade", "force"},
                                        {"upgrade", "params"}, {"silent", "ver"}, {"silent", "url"},
                                        {"Down", "States"},  {"1001", "path"},   {"GLOBAL", "Url"}};
  for (const auto& k : keys) {
    (void)common::IniSectionExists(file, k[0]);
    (void)common::IniReadString(file, k[0], k[1]);
  }
  try {
    common::IniWriteString(file, "Down", "States", "98");
    if (common::IniReadString(file, "Down", "States") != "98") __builtin_trap();
  } catch (const common::EIniFileException&) {
  }
  return 0;
}
