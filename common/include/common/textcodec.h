// Conversion between the program's UTF-8 text and GB18030 bytes, the code page that
// "gb2312" files use: plinth's one codec under the names the framework has always used.
#pragma once

#include <string>
#include <string_view>

#include "plinth/textcodec.h"

namespace common {

inline std::string ToGbk(std::string_view utf8) { return plinth::Utf8ToGb18030(utf8); }
inline std::string FromGbk(std::string_view gbk) { return plinth::Gb18030ToUtf8(gbk); }

}  // namespace common
