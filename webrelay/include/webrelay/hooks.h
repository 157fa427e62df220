// What the process that hosts Webrelay may take over: the modal message boxes the library
// shows and the clock that dates its forum signatures. The desk sets the message box to the
// framework's own; tests answer boxes and fix the clock. The library's calls block their
// caller's thread; a window calls them from a job (common/job.h), whose cancel ends them.
//
// Webrelay.so is loaded by the automation runtime (RTLD_LOCAL), so callers reach the
// setters by name: HookSetter finds one in the library file, loading it when needed (a
// library already loaded from the same file is the same library).
#pragma once

#include <dlfcn.h>

#include <string>

extern "C" {

// A message box: text and title in UTF-8, style one of the button sets plus one icon (or
// none). Answers the button the user chose.
typedef int (*WebrelayMessageBox)(const char* text, const char* title, unsigned style);
// The time now, in seconds since 1970-01-01 00:00 UTC.
typedef long long (*WebrelayClock)(void);

// Each installs a hook for the whole process and returns the previous one (null: the
// library's own). Null restores the library's own.
typedef WebrelayMessageBox (*WebrelaySetMessageBoxFn)(WebrelayMessageBox box);
typedef WebrelayClock (*WebrelaySetClockFn)(WebrelayClock clock);
}

namespace webrelay {

// Message box styles: button sets.
inline constexpr unsigned kBoxOk = 0x00;
inline constexpr unsigned kBoxYesNo = 0x04;
inline constexpr unsigned kBoxButtons = 0x0F;
// Icons.
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconExclamation = 0x30;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr unsigned kBoxIcons = 0xF0;
// Answers.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// The library's own hooks: a QMessageBox run through plinth::ExecModal (no box without a
// QApplication on the calling thread: Yes/No boxes then answer No, others OK),
// and the system clock.
inline constexpr const char* kSetMessageBox = "Webrelay_SetMessageBox";
inline constexpr const char* kSetClock = "Webrelay_SetClock";

// The class identifier of Webrelay.LarkspanApi: the automation registry names the library
// file that serves it.
inline constexpr const char* kLarkspanApiClsid = "{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C}";

// The function named name (one of the two above) in the Webrelay library file at path,
// loading the library when needed (it then stays loaded); null when it cannot be found.
template <class Setter>
Setter HookSetter(const std::string& library, const char* name) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return reinterpret_cast<Setter>(::dlsym(handle, name));
}

}  // namespace webrelay
