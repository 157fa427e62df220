/*
 * Trims and searches byte by byte: every byte up to the space (0x00 to 0x20) counts as blank, and
 * case is folded for ASCII only, so other bytes of UTF-8 text must match exactly.
 */
#include "text.h"
#include "plinth/ascii.h"

namespace webrelay {
std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from) {
  // An empty part is found at from, or nowhere when from is past the end.
  if (part.empty()) return from <= text.size() ? from : std::string_view::npos;
  for (std::size_t i = from; i + part.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < part.size() && plinth::AsciiLower(text[i + k]) == plinth::AsciiLower(part[k])) ++k;
    if (k == part.size()) return i;
  }
  return std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) != std::string_view::npos;
}

}  // namespace webrelay
