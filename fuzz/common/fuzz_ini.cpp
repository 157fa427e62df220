// The INI reader on any file, asked for the sections and keys the file names itself:
// reads agree with the section test, a write reads back at once, and leaves every other
// value the file gave as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/inifile.h"
#include "plinth/ascii.h"
#include "scratch.h"

namespace {

const std::string& File() {
  static const std::string name = fuzzscratch::Make("corvane-fuzz-ini", false);
  return name;
}

// Up to a few section and key names as the file spells them (any case, blanks kept).
std::vector<std::pair<std::string, std::string>> Names(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  size_t pos = 0;
  while (pos < text.size() && names.size() < 16) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] == '[') {
      section = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      names.emplace_back(section, "");
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      names.emplace_back(section, line.substr(0, eq));
    }
  }
  return names;
}

// Whether the name could be the section "Fuzz" as the reader compares names.
bool MayBeTheWrittenSection(const std::string& name) {
  std::string plain;
  for (char c : name)
    if (c != ' ' && c != '\t' && c != '\r') plain += plinth::AsciiLower(c);
  return plain.find("fuzz") != std::string::npos || plain.find('\x80') != std::string::npos || [&] {
    for (char c : plain)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
  }();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen(File().c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const auto names = Names(text);
  std::map<std::pair<std::string, std::string>, std::string> before;
  try {
    for (const auto& [section, key] : names) {
      const std::string value = common::IniReadString(File(), section, key);
      if (!value.empty() && !common::IniSectionExists(File(), section)) __builtin_trap();
      if (common::IniReadString(File(), section, key) != value) __builtin_trap();  // read from memory
      before[{section, key}] = value;
    }
    common::IniWriteString(File(), "Fuzz", "Written", "v=1");
    if (common::IniReadString(File(), "fuzz", "WRITTEN") != "v=1") __builtin_trap();
    for (const auto& [name, value] : before) {
      const auto& [section, key] = name;
      if (MayBeTheWrittenSection(section)) continue;
      if (common::IniReadString(File(), section, key) != value) __builtin_trap();
    }
  } catch (const common::EIniFileException&) {
  }
  return 0;
}
