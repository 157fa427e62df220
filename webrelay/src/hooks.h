// The library's side of its hooks (webrelay/hooks.h): what every method calls to show a
// message box and to read the time.
#pragma once

#include <ctime>
#include <string>

#include "webrelay/hooks.h"

namespace webrelay {

// Shows a modal message box through the installed hook; answers kAnswerOk, kAnswerYes or
// kAnswerNo.
int MessageBox(const std::string& text, const std::string& title, unsigned style);
// The time now, from the installed clock.
std::time_t Now();

}  // namespace webrelay
