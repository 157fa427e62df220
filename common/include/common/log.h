// The monthly log: time-stamped entries appended to Log/LOGyyyymm.log beside the host
// program. Each entry is "YYYY-MM-DD HH:MM:SS" CR LF, the text's bytes, CR LF, CR LF.
// An entry is appended with one write on an O_APPEND descriptor while holding the file's
// lock (plinth/lock.h), so writers in other threads and processes (the desk and the channels
// plug-in share the file) never interleave and never fail on each other. The file is this
// account's (mode 0600), opened as a regular file only, never through a link, and a pipe in
// its place refuses the entry instead of holding the writer. The lock is waited for a few
// milliseconds at most: the entry never keeps its writer longer, whoever holds the lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace common {

class TTaxLog {
 public:
  TTaxLog() = delete;

  // GetLogPath() + "LOG" + the local year and month ("YYYYMM") + ".log", at the moment
  // of the call. Creates the Log folder when it is missing.
  static std::string GetLogFileName();
  // Appends one entry, time-stamped at the moment of writing, to the file (created when
  // missing). Raises plinth::ETax when the file cannot be opened or written, or when it or
  // its folder belongs to another account.
  static void WriteToFile(const std::string& fileName, const std::string& text);
  // WriteToFile(GetLogFileName(), text).
  static void Log(const std::string& text);
  // Log, for callers whose own work goes on whether or not the entry is written (a note, a
  // report on the way out): a failure to write it goes to the warning channel "corvane.log"
  // with its cause and the entry's text, so that it hides nothing. Never throws.
  static void LogOrWarn(const std::string& text) noexcept;

  // The local wall-clock time; tests replace it. An empty function restores the
  // system clock.
  using Clock = std::function<std::chrono::local_seconds()>;
  static void SetClock(Clock clock);
};

// The system's local wall-clock time, to the second.
std::chrono::local_seconds LocalNow();

}  // namespace common
