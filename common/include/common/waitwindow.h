// A wait a request must answer before it returns (a script's silent login, a token login
// before a page is opened): the work runs as a job (common/job.h) while a small window says
// what is being waited for and offers 取消. The window's thread runs its ordinary event
// loop meanwhile (timers and paints at their pace); the window is application-modal, so
// nothing else of the desk starts meanwhile.
#pragma once

#include <QString>
#include <functional>

namespace common {

// Runs work as a job under the wait window; true when the work ended, false when the person
// cancelled it (取消, Escape, the close box) or the application is ending: the work's
// transfers have then ended and nothing more of it runs.
bool WaitForJob(const QString& text, std::function<void()> work);

}  // namespace common
