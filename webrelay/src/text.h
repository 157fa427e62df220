// Text helpers of the library: trimming and finding without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webrelay {

// A text without leading and trailing blanks and control characters.
std::string Trim(std::string_view text);
// Whether part occurs in text, ASCII letters compared without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view part);
// The position of part in text, ASCII letters compared without regard to case.
std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from = 0);

}  // namespace webrelay
