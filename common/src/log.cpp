#include "common/log.h"

#include <unistd.h>

#include <QLoggingCategory>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/fd.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"

Q_LOGGING_CATEGORY(lcLog, "corvane.log", QtInfoMsg)

namespace common {
namespace {

using namespace std::chrono;

constexpr const char* kWriteLocation = "TTaxLog.WriteToFile(AFileName, AText: string)";
// How long an entry waits for another writer's lock: a few milliseconds, as the window's
// thread writes entries too. Writers of this account hold it for one write.
constexpr int kLockWaitMs = 5;

std::mutex g_clockMutex;
TTaxLog::Clock g_clock;

local_seconds Now() {
  TTaxLog::Clock clock;
  {
    std::lock_guard lock(g_clockMutex);
    clock = g_clock;
  }
  return clock ? clock() : LocalNow();
}

struct Stamp {
  int year;
  unsigned month, day;
  long hour, minute, second;
};

Stamp Split(local_seconds t) {
  local_days d = floor<days>(t);
  year_month_day ymd{d};
  hh_mm_ss<seconds> hms{t - d};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(hms.hours().count()),
          static_cast<long>(hms.minutes().count()),
          static_cast<long>(hms.seconds().count())};
}

// A log entry that could not be written, said on the warning channel with its cause.
void Warn(const char* cause, const std::string& text) noexcept {
  try {
    qCWarning(lcLog).noquote() << "cannot write the monthly log:" << QString::fromUtf8(cause) << "|"
                               << QString::fromStdString(text);
  } catch (...) {
    // No memory left for the texts: the cause alone goes out.
    std::fprintf(stderr, "cannot write the monthly log: %s\n", cause);
  }
}

[[noreturn]] void Fail(const std::string& fileName, int err) {
  throw plinth::ETax(plinth::WriteFailureText(fileName, err), kWriteLocation);
}

}  // namespace

std::string TTaxLog::GetLogFileName() {
  Stamp s = Split(Now());
  char name[32];
  std::snprintf(name, sizeof name, "LOG%04d%02u.log", s.year, s.month);
  return GetLogPath() + name;
}

void TTaxLog::WriteToFile(const std::string& fileName, const std::string& text) {
  // The log file is its own lock file: this account's, mode 0600, a regular file only, never
  // through a link; a pipe in its place does not hold the caller.
  plinth::TFileLock lock;
  const plinth::TLockResult taken = lock.Take(fileName, {.open = plinth::kOpenAppend, .waitMs = kLockWaitMs});
  if (taken.state == plinth::TLockState::Foreign || taken.state == plinth::TLockState::Failed)
    throw plinth::ETax("无法写入文件(" + fileName + ")：" + plinth::LockCause(taken), kWriteLocation);
  // Still held after the wait (a writer of this account that is descheduled mid-entry, or a
  // process that opened the file before it was narrowed to 0600 and sits on its lock): the
  // entry is appended all the same rather than keeping the caller, who may be the window's
  // thread. One write of one entry on an O_APPEND descriptor goes to the end of a local file
  // in one piece, whatever other writers do; the lock adds that guarantee where the file
  // system does not give it, and keeps a second write after a short one next to the first.
  const int fd = lock.Fd();

  Stamp s = Split(Now());
  char stamp[64];
  int len = std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02ld:%02ld:%02ld\r\n", s.year, s.month, s.day, s.hour,
                          s.minute, s.second);
  std::string entry;
  entry.reserve(static_cast<size_t>(len) + text.size() + 4);
  entry.append(stamp, static_cast<size_t>(len));
  entry += text;
  entry += "\r\n\r\n";

  // One write; only a short write (a full disk, a signal) makes a second one, still
  // under the lock.
  if (const int rc = plinth::WriteAll(fd, entry.data(), entry.size())) Fail(fileName, rc);
}

void TTaxLog::Log(const std::string& text) { WriteToFile(GetLogFileName(), text); }

void TTaxLog::LogOrWarn(const std::string& text) noexcept {
  try {
    Log(text);
  } catch (const std::exception& e) {
    Warn(e.what(), text);
  } catch (...) {
    Warn("unknown exception", text);
  }
}

void TTaxLog::SetClock(Clock clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

std::chrono::local_seconds LocalNow() {
  using namespace std::chrono;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                    day{static_cast<unsigned>(tm.tm_mday)}} +
         hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

}  // namespace common
