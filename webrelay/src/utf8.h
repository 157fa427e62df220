// Text conversions. Texts inside the library are UTF-8; the wire form of every form field
// and reply is UTF-8 as well, and "ANSI" bytes (digests, Base64 of texts) are code page 936.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webrelay::UTF8 {

constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageAnsi = 936;

// The UTF-16 code units of a text. A character outside the basic plane gives two units;
// a byte that starts no valid sequence gives U+FFFD.
std::u16string ToUnits(std::string_view text);
// The text of UTF-16 units; a lone surrogate becomes U+FFFD.
std::string FromUnits(std::u16string_view units);
// The length of a text in UTF-16 units.
std::size_t Length(std::string_view text);

// Text to bytes of a code page (65001 or 936); a character the code page cannot
// represent becomes "?".
std::string UniToMB(std::string_view text, unsigned codePage);
// Bytes of a code page to text; bytes that form no character become U+FFFD. Nothing is
// reported.
std::string MBToUni(std::string_view bytes, unsigned codePage);

// The UTF-8 bytes of a text (the empty text gives nothing).
std::string EncodeUTF8(std::string_view text);
// The text of UTF-8 bytes.
std::string Decode(std::string_view data);

}  // namespace webrelay::UTF8
