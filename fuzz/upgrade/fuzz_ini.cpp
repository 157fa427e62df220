// The INI reader with the sections and keys the upgrade plug-in reads, and the comparison of
// the versions read.
#include <cstdint>
#include <string>

#include "common/inifile.h"
#include "frm_upgrade.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFuzzFile(data, size);
  const std::string& file = FuzzFile();
  static const char* const keys[][2] = {{"upgrade", "url"},    {"upgrade", "ver"},   {"upgrade", "force"},
                                        {"upgrade", "params"}, {"silent", "ver"},    {"silent", "url"},
                                        {"upgrade", "sha256"}, {"silent", "sha256"}, {"Down", "States"},
                                        {"1001", "path"},      {"GLOBAL", "Url"}};
  for (const auto& k : keys) {
    (void)common::IniSectionExists(file, k[0]);
    (void)common::IniReadString(file, k[0], k[1]);
  }
  const std::string mainVer = common::IniReadString(file, "upgrade", "ver");
  const std::string silentVer = common::IniReadString(file, "silent", "ver");
  // A version is never newer than itself, and of two versions at most one is the newer.
  using upgrade::CompareVersions, upgrade::TVersionOrder;
  if (CompareVersions(mainVer, mainVer) == TVersionOrder::Newer ||
      CompareVersions(silentVer, silentVer) == TVersionOrder::Newer ||
      (CompareVersions(mainVer, silentVer) == TVersionOrder::Newer &&
       CompareVersions(silentVer, mainVer) == TVersionOrder::Newer))
    __builtin_trap();
  try {
    common::IniWriteString(file, "Down", "States", "98");
    if (common::IniReadString(file, "Down", "States") != "98") __builtin_trap();
  } catch (const common::EIniFileException&) {
  }
  return 0;
}
