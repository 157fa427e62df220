// Limits for the JSON files the automation layer reads from the program folder (the
// registry and the stand-ins' settings): a file is refused before it is parsed when it is
// larger or nests deeper than these, so a damaged or hostile file cannot exhaust memory or
// the stack of the code that walks, copies or frees the parsed document.
#pragma once

#include <cstddef>
#include <string_view>

namespace automation {

// The deepest nesting of arrays and objects accepted.
inline constexpr size_t kMaxJsonDepth = 64;

// Whether the text nests arrays and objects at most maxDepth deep. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
inline bool JsonDepthWithin(std::string_view text, size_t maxDepth = kMaxJsonDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace automation
