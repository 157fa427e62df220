// Case folding of ASCII letters only: names, schemes, headers and keys that the system
// compares without regard to case are ASCII, and bytes of other scripts stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace plinth {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline std::string AsciiUppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Whether the texts are equal when ASCII letters are compared without regard to case.
constexpr bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whether the text begins with `lead`, compared as AsciiEqualNoCase does.
constexpr bool AsciiStartsNoCase(std::string_view text, std::string_view lead) {
  return text.size() >= lead.size() && AsciiEqualNoCase(text.substr(0, lead.size()), lead);
}

}  // namespace plinth
