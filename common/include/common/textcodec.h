// Conversion between the program's UTF-8 text and the Chinese ANSI code page bytes
// (GB18030, the superset of GB2312 and GBK) that "gb2312" files and byte-exact texts use.
#pragma once

#include <string>
#include <string_view>

namespace common {

// UTF-8 text to GB18030 bytes. Every Unicode character has a GB18030 form; a byte that
// is not part of valid UTF-8 becomes "?" (one per bad byte or bad sequence). Never
// throws (beyond running out of memory).
std::string ToGbk(std::string_view utf8);

// GB18030 (GB2312, GBK) bytes to UTF-8 text. A byte sequence that is no GB18030
// character, including one cut off at the end, becomes U+FFFD and decoding goes on with
// the next byte. Never throws (beyond running out of memory).
std::string FromGbk(std::string_view gbk);

}  // namespace common
