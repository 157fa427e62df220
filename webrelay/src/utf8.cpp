/*
 * Converts between UTF-8 text and UTF-16 units, hands code page 936 to plinth's converters, and
 * derives Length, EncodeUTF8 and Decode from those. UTF-8 output from UniToMB passes through
 * units, so it holds only what ToUnits reads.
 */
#include "utf8.h"

#include <cstdint>

#include "plinth/textcodec.h"

namespace webrelay::UTF8 {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

std::u16string ToUnits(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = plinth::NextUtf8(text, i, true);
    // A code point above the basic plane splits into a surrogate pair: U+1F600 gives cp 0xF600,
    // then high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  return units;
}

std::string FromUnits(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    // A high surrogate joins only with a low one right after it, and the pair consumes both units.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      plinth::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      plinth::AppendUtf8(out, kReplacement);
    } else {
      plinth::AppendUtf8(out, u);
    }
  }
  return out;
}

// Each character outside the basic plane counts two; NewToken's bound of 39 is measured this way.
std::size_t Length(std::string_view text) { return ToUnits(text).size(); }

std::string UniToMB(std::string_view text, unsigned codePage) {
  if (codePage == kCodePageAnsi) return plinth::Utf8ToCp936(text);
  return FromUnits(ToUnits(text));
}

std::string MBToUni(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageAnsi) return plinth::Cp936ToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) plinth::AppendUtf8(out, plinth::NextUtf8(bytes, i));
  return out;
}

std::string EncodeUTF8(std::string_view text) {
  if (text.empty()) return {};
  return UniToMB(text, kCodePageUtf8);
}

std::string Decode(std::string_view data) { return MBToUni(data, kCodePageUtf8); }

}  // namespace webrelay::UTF8
