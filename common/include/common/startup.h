#pragma once
// Marks on the way through start-up, for measuring it: each is a debug message of the
// "corvane.startup" category, which is off unless the logging rules turn it on
// (QT_LOGGING_RULES="corvane.startup.debug=true"). A mark costs one flag test otherwise.

namespace common {

void StartupMark(const char* phase);

}  // namespace common
