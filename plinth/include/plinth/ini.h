// The one reader of INI files (Config/Webrelay.ini, Config/Upgrade.ini, the upgrade
// plug-in's state and resume files), with the rules of the Windows profile functions that
// these files were made for:
//   - "[name]" starts a section: the name is what stands between "[" and the first "]"
//     (the rest of the line is ignored), trimmed of blanks;
//   - "key=value" is an entry of the section above it: key and value trimmed of blanks, the
//     value split at the first "="; a value in a pair of matching quotes (" or ') loses
//     them; entries above the first section belong to none;
//   - a line starting with ";" (after blanks), a blank line and any other line say nothing;
//   - sections and keys match with ASCII letters compared without regard to case, other
//     bytes exactly; where a name occurs twice the first counts: the first section of a
//     name, and the first entry of a key in it;
//   - lines end in LF or CR LF. A file that starts with the UTF-8 byte order mark, or that
//     has bytes beyond ASCII and is UTF-8 throughout, is UTF-8; any other is GB18030 (the
//     Chinese ANSI code page), as a new file is. Names and values come out as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plinth/export.h"

namespace plinth {

enum class TIniKind { Other, Section, Entry };

// One line of the file: where its bytes are, and what it says.
struct TIniLine {
  std::size_t start = 0;      // offset of the line's text (after the byte order mark on the first)
  std::size_t length = 0;     // its text without the line end
  std::size_t eolLength = 0;  // 0 (the last line), 1 (LF or a lone CR at the end) or 2 (CR LF)
  TIniKind kind = TIniKind::Other;
  std::string name;   // section name or key
  std::string value;  // entry value
};

class PLINTH_API TIniFile {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  TIniFile() = default;
  explicit TIniFile(std::string bytes);

  const std::string& Bytes() const { return bytes_; }
  const std::vector<TIniLine>& Lines() const { return lines_; }
  // Whether the file's text is UTF-8 (otherwise GB18030; a file of ASCII alone is taken as
  // GB18030, so that what is written into it stays in the code page these files have).
  bool Utf8() const { return utf8_; }
  // Text in the file's encoding, for lines written into it.
  std::string Encode(std::string_view utf8) const;

  // The index in Lines() of the section's first line; npos when there is none.
  std::size_t SectionLine(std::string_view section) const;
  bool HasSection(std::string_view section) const { return SectionLine(section) != npos; }
  // The value of the key in the section; null when either is absent.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // The value, or "" when the key or the section is absent.
  std::string Value(std::string_view section, std::string_view key) const;

 private:
  struct TSection {
    std::size_t line = 0;
    std::unordered_map<std::string, std::size_t> keys;  // folded key: its first entry's line
  };
  std::string bytes_;
  bool utf8_ = true;
  std::vector<TIniLine> lines_;
  std::unordered_map<std::string, TSection> sections_;  // folded name: its first section
};

}  // namespace plinth
