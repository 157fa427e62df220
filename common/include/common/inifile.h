// INI files as the upgrade plug-in keeps its state and descriptor files, read by plinth's
// one INI reader (plinth/ini.h holds the rules: first section and first key win, quotes
// around a value go, UTF-8 or GB18030 text). Names and values here are UTF-8; lines written
// into a file are in its own encoding (GB18030 for a new file). A file is parsed once and
// read from memory until it changes on disk.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace common {

// The largest INI file read: these files hold a few kilobytes. A larger one is refused as
// damaged ("文件(%s)格式错误!", logged) by every call below.
inline constexpr size_t kIniMaxFileSize = 1024 * 1024;

// A file the system cannot read or refuses to write.
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value, or "" when the key (or the file) is absent. Raises EIniFileException when
// the file cannot be read or is larger than kIniMaxFileSize.
std::string IniReadString(const std::string& fileName, const std::string& section, const std::string& key);
// False when the file does not exist; otherwise whether it has that section. Raises as
// IniReadString does.
bool IniSectionExists(const std::string& fileName, const std::string& section);
// False, writing nothing, for a file name of blanks; otherwise sets the key (creating the
// file and the section when needed) and returns true. The other lines keep their bytes; the
// file is replaced through a temporary file, so a failed write leaves it as it was. Raises
// EIniFileException when the file cannot be read or written.
bool IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace common
