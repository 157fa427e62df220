// The one conversion between the program's UTF-8 text and the bytes of the Chinese code
// pages. Files declared "gb2312" (and INI files not in UTF-8) are GB18030, the superset of
// GB2312 and GBK that has a form for every character; where the bytes of a text matter
// (digests, Base64, lengths in bytes) the ANSI code page is CP936, which lacks the
// characters outside GBK and has the euro sign as the single byte 0x80.
//
// One rule for bad input on both: a byte that starts no valid UTF-8 sequence (a surrogate
// or an overlong form included) becomes "?", one per byte, as does a character the code
// page cannot represent; a byte sequence that forms no character of the code page becomes
// U+FFFD and decoding goes on with the next byte. Nothing throws (beyond running out of
// memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plinth/export.h"

namespace plinth {

PLINTH_API std::string Utf8ToGb18030(std::string_view utf8);
PLINTH_API std::string Gb18030ToUtf8(std::string_view bytes);
PLINTH_API std::string Utf8ToCp936(std::string_view utf8);
PLINTH_API std::string Cp936ToUtf8(std::string_view bytes);

// The code point of the UTF-8 sequence at `i`, advancing `i` past it. A byte that starts no
// valid sequence gives U+FFFD and advances by one. With `surrogates`, the three-byte forms
// of UTF-16 surrogate units are taken as those units.
PLINTH_API std::uint32_t NextUtf8(std::string_view s, std::size_t& i, bool surrogates = false);
// Appends the UTF-8 form of a code point.
PLINTH_API void AppendUtf8(std::string& out, std::uint32_t cp);
// Whether the bytes are UTF-8 throughout.
PLINTH_API bool IsUtf8(std::string_view s);

}  // namespace plinth
