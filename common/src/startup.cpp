/*
 * Reports startup phases as debug messages, which this category shows only when logging rules
 * enable debug output.
 */
#include "common/startup.h"

#include <QLoggingCategory>

namespace common {

namespace {
Q_LOGGING_CATEGORY(lcStartup, "corvane.startup", QtWarningMsg)
}  // namespace

void StartupMark(const char* phase) { qCDebug(lcStartup, "%s", phase); }

}  // namespace common
