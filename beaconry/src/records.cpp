#include "beaconry/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/files.h"

Q_LOGGING_CATEGORY(lcBeaconry, "corvane.beaconry", QtInfoMsg)

namespace beaconry {
namespace {

using namespace std::chrono;

std::mutex g_clockMutex;
TClock g_clock;

[[noreturn]] void Fail(const char* what, const std::string& fileName, int err, const char* location) {
  throw plinth::ETax(std::string(what) + " \"" + fileName + "\": " + std::strerror(err), location);
}

constexpr const char* kReadLocation = "ReadBytes(AFileName: string)";

}  // namespace

std::string GetRecordPath() {
  const std::string path = common::GetAppPath() + "LKLOG/";
  common::ForceDir(path);
  return path;
}

void SetClock(TClock clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

local_seconds Now() {
  TClock clock;
  {
    std::lock_guard lock(g_clockMutex);
    clock = g_clock;
  }
  return clock ? clock() : common::LocalNow();
}

std::string DateText(local_seconds time) {
  year_month_day ymd{floor<days>(time)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

std::string StampText(local_seconds time) {
  const local_days d = floor<days>(time);
  hh_mm_ss<seconds> hms{time - d};
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return DateText(time) + text;
}

std::string RotatedName(const std::string& folder, local_seconds time) {
  const std::string first = kFirstRecordFile;
  const size_t dot = first.rfind('.');
  const std::string stem = StampText(time) + "_" + first.substr(0, dot);
  const std::string extension = first.substr(dot);
  std::string name = stem + extension;
  struct stat st;
  for (int n = 2; ::lstat(plinth::NativePath(folder + name).c_str(), &st) == 0; ++n)
    name = stem + "_" + std::to_string(n) + extension;
  return name;
}

std::int64_t FileSize(const std::string& fileName) {
  struct stat st;
  if (::stat(plinth::NativePath(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool ForeignEntry(const std::string& fileName) {
  struct stat st;
  return ::lstat(plinth::NativePath(fileName).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string ReadBytes(const std::string& fileName) {
  const std::string path = plinth::NativePath(fileName);
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP)
    throw plinth::ETax("Cannot open the file \"" + fileName + "\": " + kForeignEntryReason, kReadLocation);
  if (fd < 0) Fail("Cannot open the file", fileName, errno, kReadLocation);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail("Cannot read the file", fileName, errno, kReadLocation);
  if (!S_ISREG(st.st_mode))
    throw plinth::ETax("Cannot open the file \"" + fileName + "\": " + kForeignEntryReason, kReadLocation);
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read the file", fileName, errno, kReadLocation);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string SetAside(const std::string& fileName, const std::string& reason) noexcept {
  try {
    const std::string path = plinth::NativePath(fileName);
    const std::string first = path + "." + StampText(Now()) + ".damaged";
    std::string aside = first;
    struct stat st;
    for (int n = 1; ::lstat(aside.c_str(), &st) == 0; ++n) aside = first + "." + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      LogText("功能统计：文件(" + fileName + ")格式错误!无法改名: " + std::strerror(err) + "\r\n" + reason);
      return {};
    }
    LogText("功能统计：文件(" + fileName + ")格式错误!已改名为" + aside + "\r\n" + reason);
    return aside;
  } catch (...) {
    return {};
  }
}

void LogText(const std::string& text) noexcept {
  try {
    common::TTaxLog::Log(text);
  } catch (const std::exception& e) {
    qCWarning(lcBeaconry).noquote() << "cannot write the monthly log:" << e.what() << "|"
                                    << QString::fromStdString(text);
  } catch (...) {
  }
}

}  // namespace beaconry
