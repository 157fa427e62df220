#include "beaconry/records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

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

std::string ReadFrom(int fd, const std::string& fileName) {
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

std::string ReadBytes(const std::string& fileName) {
  const int fd = plinth::OpenForReading(fileName);
  if (fd == -ELOOP || fd == -plinth::kNotRegularFile)
    throw plinth::ETax("Cannot open the file \"" + fileName + "\": " + kForeignEntryReason, kReadLocation);
  if (fd < 0) Fail("Cannot open the file", fileName, -fd, kReadLocation);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return ReadFrom(fd, fileName);
}

TRecordLock::TRecordLock(const std::string& folder) {
  std::string lockFile = plinth::NativePath(folder);
  if (!lockFile.empty() && lockFile.back() != '/') lockFile += '/';
  lockFile += kRecordLockFile;
  const plinth::TLockResult taken = lock_.Take(lockFile, {.waitMs = kRecordLockWaitMs});
  if (taken.state == plinth::TLockState::Taken) return;
  throw plinth::ETax("无法使用记录文件夹的锁文件(" + lockFile + ")：" + plinth::LockCause(taken),
                     "TRecordLock.Create(AFolder: string)");
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The record name a ".sending" name came from: "<name>.<pid>-<n>.sending" gives "<name>".
std::string OriginalName(const std::string& sending) {
  const std::string stem = sending.substr(0, sending.size() - std::strlen(kSendingEnd));
  const size_t dot = stem.rfind('.');
  const size_t slash = stem.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? stem : stem.substr(0, dot);
}

void SyncFolderOf(const std::string& path) noexcept {
  const int fd = plinth::OpenFolder(FolderOf(path));
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TSending::~TSending() {
  if (fd >= 0) ::close(fd);
}

bool TakeForSending(const std::string& fileName, TSending& sending) {
  static std::atomic<unsigned> counter{0};
  const std::string path = plinth::NativePath(fileName);
  const TRecordLock lock(FolderOf(path));
  const int fd = plinth::OpenForReading(path);
  if (fd == -ENOENT) return false;
  if (fd < 0) Fail("Cannot open the file", fileName, -fd, kReadLocation);
  sending.fd = fd;
  // Held by a hand-over of another process, or gone (renamed) since it was listed.
  struct stat opened, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
    return false;
  if (EndsWith(path, kSendingEnd)) {
    sending.original = OriginalName(path);
    sending.name = path;
    return true;
  }
  sending.original = path;
  for (;;) {
    const std::string name = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + kSendingEnd;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      sending.name = name;
      break;
    }
    if (errno != EEXIST) Fail("Cannot rename the file", fileName, errno, kReadLocation);
  }
  SyncFolderOf(path);
  return true;
}

void MarkSent(TSending& sending) noexcept {
  try {
    const std::string sent = sending.name.substr(0, sending.name.size() - std::strlen(kSendingEnd)) + kSentEnd;
    const TRecordLock lock(FolderOf(sending.name));
    if (::rename(sending.name.c_str(), sent.c_str()) != 0) return;
    sending.name = sent;
    SyncFolderOf(sent);
  } catch (...) {
  }
}

void GiveBack(TSending& sending) noexcept {
  try {
    const TRecordLock lock(FolderOf(sending.name));
    if (::renameat2(AT_FDCWD, sending.name.c_str(), AT_FDCWD, sending.original.c_str(), RENAME_NOREPLACE) == 0)
      sending.name = sending.original;
  } catch (...) {
  }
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
