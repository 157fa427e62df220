/*
 * Provides the record folder's file steps: its path, a replaceable clock, date and stamp texts,
 * rotated record names, size and entry-type checks, reading record files, the folder's lock file,
 * and the hand-over of files. A hand-over takes a file with TakeForSending while the caller holds
 * TRecordLock: the file is renamed to a per-process ".sending" name and held with an exclusive
 * flock through the TSending's descriptor. After the component accepts it, RemoveDelivered marks
 * it done. Files that were not delivered go back to their record names through GiveBack. Damaged
 * or unreadable files are renamed aside by SetAside, which logs each outcome.
 */
#include "beaconry/records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "beaconry/handover.h"
#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/fd.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace beaconry {
namespace {

using namespace std::chrono;

// Guards g_clock, since SetClock and Now may run on different threads; an empty g_clock means the
// local time is used.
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

// The clock is copied under the mutex and called outside it, so a slow clock never blocks
// SetClock.
local_seconds Now() {
  TClock clock;
  {
    std::lock_guard lock(g_clockMutex);
    clock = g_clock;
  }
  return clock ? clock() : common::LocalNow();
}

// Eight digits, year month day: 5 March 2024 gives "20240305".
std::string DateText(local_seconds time) {
  year_month_day ymd{floor<days>(time)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// Fourteen digits, the date then hours, minutes and seconds: 5 March 2024 at 09:07:03 gives
// "20240305090703".
std::string StampText(local_seconds time) {
  const local_days d = floor<days>(time);
  hh_mm_ss<seconds> hms{time - d};
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return DateText(time) + text;
}

// Puts the stamp and "_" before kFirstRecordFile's part up to its last dot. While lstat finds an
// entry of that name, even a link, it tries "_2", "_3" and so on before the extension.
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

// -1 when stat fails or the name is a directory; stat follows links, unlike ForeignEntry.
std::int64_t FileSize(const std::string& fileName) {
  struct stat st;
  if (::stat(plinth::NativePath(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// True only for an existing entry that is neither a regular file nor a directory, such as a link
// or pipe; false when nothing is there.
bool ForeignEntry(const std::string& fileName) {
  struct stat st;
  return ::lstat(plinth::NativePath(fileName).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Returns 0 or an errno value; a failed allocation is reported as ENOMEM, so nothing escapes the
// noexcept.
int ReadAll(int fd, std::string& bytes) noexcept {
  try {
    bytes.clear();
    return plinth::ReadAll(fd, bytes);
  } catch (...) {
    return ENOMEM;
  }
}

// OpenForReading gives a negative errno in fd.fd: -ELOOP becomes kNotRegularFile, and any other
// error is returned positive, so a missing file gives ENOENT.
int ReadRecordFile(const std::string& fileName, std::string& bytes) noexcept {
  const plinth::TFd fd(plinth::OpenForReading(fileName));
  if (!fd) return fd.fd == -ELOOP ? plinth::kNotRegularFile : -fd.fd;
  return ReadAll(fd.fd, bytes);
}

std::string ReadBytes(const std::string& fileName) {
  std::string bytes;
  const int err = ReadRecordFile(fileName, bytes);
  if (err == plinth::kNotRegularFile)
    throw plinth::ETax("Cannot open the file \"" + fileName + "\": " + kForeignEntryReason, kReadLocation);
  if (err) Fail("Cannot read the file", fileName, err, kReadLocation);
  return bytes;
}

// The lock file lives in the folder itself and is held for this object's lifetime. Waiting ends
// after kRecordLockWaitMs, and a lock that was not taken throws.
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

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The record name a ".sending" name came from: "<name>.<pid>-<n>.sending" gives "<name>".
std::string OriginalName(const std::string& sending) {
  // Drops the ".sending" end and then the last dot part: "a.xml.1234-7.sending" gives "a.xml".
  const std::string stem = sending.substr(0, sending.size() - std::strlen(kSendingEnd));
  const size_t dot = stem.rfind('.');
  return dot == std::string::npos ? stem : stem.substr(0, dot);
}

// Resets fd to -1, so a second call closes nothing.
void Close(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// path_ always ends in '/'. fd_ is the folder's descriptor for the *at calls, and the process id
// goes into ".sending" names. A folder that cannot be opened throws.
TRecordFolder::TRecordFolder(const std::string& folder)
    : path_(plinth::NativePath(folder)), pid_(std::to_string(::getpid())) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  fd_ = plinth::OpenFolder(path_);
  if (fd_ < 0) Fail("Cannot open the folder", path_, -fd_, "TRecordFolder.Create(AFolder: string)");
}

TRecordFolder::~TRecordFolder() { ::close(fd_); }

// Makes the folder's renames and deletions durable before the component is told the batch is
// complete; a failure is ignored.
void TRecordFolder::Sync() const noexcept { ::fsync(fd_); }

TSending::~TSending() { Close(fd); }

// The source's fd becomes -1, so only one object closes the descriptor.
TSending::TSending(TSending&& other) noexcept
    : original(std::move(other.original)), name(std::move(other.name)), fd(std::exchange(other.fd, -1)) {}

TSending& TSending::operator=(TSending&& other) noexcept {
  if (this != &other) {
    Close(fd);
    original = std::move(other.original);
    name = std::move(other.name);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

// sending.fd is set as soon as the file is open, so the TSending closes it on every later return.
// The static counter is shared by all calls in the process, and the process id keeps names apart
// between processes.
TTake TakeForSending(const TRecordFolder& folder, const std::string& name, TSending& sending, int& error) noexcept {
  static std::atomic<unsigned> counter{0};
  error = 0;
  try {
    const int dir = folder.Fd();
    // Opened without following a link and without waiting, so a named pipe never blocks.
    int fd;
    do fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = errno;
      if (error == ENOENT) return TTake::kPassed;
      return error == ELOOP ? TTake::kForeign : TTake::kUnreadable;
    }
    sending.fd = fd;
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0) {
      error = errno;
      return TTake::kUnreadable;
    }
    if (!S_ISREG(opened.st_mode)) return TTake::kForeign;
    // Held by a hand-over of another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return TTake::kPassed;
    const bool sendingName = EndsWith(name, kSendingEnd);
    // A ".sending" file is renamed and deleted by the process that holds it, without the
    // folder's lock: it may have gone since it was opened. Every other name changes only
    // under the folder's lock, which the caller holds.
    if (sendingName && (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev))
      return TTake::kPassed;
    if (sendingName) {
      if (opened.st_size == 0) {
        // Emptied after the component accepted it: delivered.
        ::unlinkat(dir, name.c_str(), 0);
        return TTake::kPassed;
      }
      sending.original = OriginalName(name);
      sending.name = name;
      return TTake::kTaken;
    }
    // Tries "<name>.<pid>-<n>.sending" with the next counter value until a rename succeeds. A
    // taken name (EEXIST) or an interruption moves on to the next number, and any other error is
    // kNotRenamed.
    const std::string stem = name + "." + folder.Pid() + "-";
    for (;;) {
      std::string taken = stem + std::to_string(counter++) + kSendingEnd;
      if (::renameat2(dir, name.c_str(), dir, taken.c_str(), RENAME_NOREPLACE) == 0) {
        sending.original = name;
        sending.name = std::move(taken);
        return TTake::kTaken;
      }
      if (errno != EEXIST && errno != EINTR) {
        error = errno;
        return TTake::kNotRenamed;
      }
    }
  } catch (...) {
    error = ENOMEM;
    return TTake::kNotRenamed;
  }
}

// Tries three marks in turn: deletion, then renaming the ".sending" name to the sent end, then
// emptying the file, which TakeForSending later deletes.
bool RemoveDelivered(const TRecordFolder& folder, TSending& sending) noexcept {
  const int dir = folder.Fd();
  if (::unlinkat(dir, sending.name.c_str(), 0) == 0) return true;
  try {
    const std::string sent = sending.name.substr(0, sending.name.size() - std::strlen(kSendingEnd)) + kSentEnd;
    if (EndsWith(sending.name, kSendingEnd) && ::renameat(dir, sending.name.c_str(), dir, sent.c_str()) == 0) {
      sending.name = sent;
      return true;
    }
  } catch (...) {
  }
  // Neither deleted nor renamed: emptied, which marks it as delivered just as well.
  const int fd = plinth::OpenForWritingAt(dir, sending.name, 0);
  if (fd < 0) return false;
  // The file is emptied only when the name still refers to the held file, so another file under
  // that name is never truncated.
  struct stat written, held;
  const bool same = ::fstat(fd, &written) == 0 && ::fstat(sending.fd, &held) == 0 && written.st_ino == held.st_ino &&
                    written.st_dev == held.st_dev;
  const bool emptied = same && ::ftruncate(fd, 0) == 0;
  ::close(fd);
  return emptied;
}

// Takes the folder's lock itself. RENAME_NOREPLACE keeps a new record file under the original
// name: the taken file then keeps its ".sending" name. A lock that cannot be taken returns nothing
// back.
void GiveBack(const TRecordFolder& folder, TSending* first, TSending* last) noexcept {
  if (first == last) return;
  try {
    const TRecordLock lock(folder.Path());
    for (TSending* s = first; s != last; ++s) {
      if (s->fd < 0 || s->name == s->original) continue;
      if (::renameat2(folder.Fd(), s->name.c_str(), folder.Fd(), s->original.c_str(), RENAME_NOREPLACE) == 0)
        s->name = s->original;
    }
  } catch (...) {
  }
}

// Deletion failures are ignored; the next call tries again.
void RemoveSent(const TRecordFolder& folder) noexcept {
  try {
    std::vector<std::string> files;
    ListFiles(files, folder.Path() + "*" + kSentEnd);
    for (const std::string& file : files) ::unlink(file.c_str());
  } catch (...) {
  }
}

// Returns the new name, or an empty text when the file was not renamed. A non-empty base names the
// result after a record name: a damaged "f.xml" becomes "f.xml.<stamp>" plus the damaged end, then
// ".1", ".2" when taken.
std::string SetAside(const std::string& fileName, TAside why, const std::string& reason,
                     const std::string& base) noexcept {
  try {
    const std::string path = plinth::NativePath(fileName);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string named = base.empty() ? path : folder + base;
    const std::string first = named + "." + StampText(Now()) + (why == TAside::kDamaged ? kDamagedEnd : kUnreadableEnd);
    // Another process may set a file aside under the same stamp at the same moment: a
    // name that is taken is never replaced.
    std::string aside = first;
    int err = 0;
    for (int n = 1; ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0; ++n) {
      err = errno;
      if (err != EEXIST) break;
      aside = first + "." + std::to_string(n);
      err = 0;
    }
    const std::string problem = why == TAside::kDamaged ? "格式错误!" : "无法读取!";
    if (err != 0) {
      LogText("功能统计：文件(" + named + ")" + problem + "无法改名: " + std::strerror(err) + "\r\n" + reason);
      return {};
    }
    LogText("功能统计：文件(" + named + ")" + problem + "已改名为" + aside + "\r\n" + reason);
    return aside;
  } catch (...) {
    return {};
  }
}

// Every text of this folder's work goes through the tax log.
void LogText(const std::string& text) noexcept { common::TTaxLog::LogOrWarn(text); }

}  // namespace beaconry
