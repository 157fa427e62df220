#include "plinth/lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "plinth/fd.h"
#include "plinth/files.h"

namespace plinth {
namespace {

using namespace std::chrono;

constexpr mode_t kLockMode = 0600;
// The steps of a bounded wait: short at first (a holder of this account holds a lock for one
// write or one small change), longer while it lasts.
constexpr milliseconds kFirstStep{1};
constexpr milliseconds kLongestStep{20};
// How often the lock is taken again when its file was replaced meanwhile.
constexpr int kRounds = 4;

TLockResult Outcome(TLockState state, int error, const std::string& path, bool folder = false, uid_t owner = 0) {
  TLockResult result;
  result.state = state;
  result.error = error;
  result.folder = folder;
  result.owner = owner;
  result.path = path;
  return result;
}

// Tries the lock until it is taken or waitMs has passed: 0, EWOULDBLOCK (still held) or the
// error.
int LockWithin(int fd, int waitMs) {
  const auto until = steady_clock::now() + milliseconds(std::max(waitMs, 0));
  milliseconds step = kFirstStep;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return err;
    const auto now = steady_clock::now();
    if (now >= until) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(step, until - now));
    step = std::min(step * 2, kLongestStep);
  }
}

// The account's name and home folder from the account database; false when it has no entry.
bool LookUpAccount(uid_t uid, std::string& name, std::string& home) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return false;
  name = found->pw_name ? found->pw_name : "";
  home = found->pw_dir ? found->pw_dir : "";
  return true;
}

// The account of the process that holds the flock on the file (device, inode), from the
// kernel's list of locks; nothing when it cannot be told.
std::optional<uid_t> HolderOf(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(device), ::minor(device),
                static_cast<unsigned long long>(inode));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131073 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    if (!(fields >> number >> kind >> advisory >> mode >> pid >> where) || kind != "FLOCK" || where != file) continue;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string entry; std::getline(status, entry);) {
      unsigned long real = 0, effective = 0;
      if (std::sscanf(entry.c_str(), "Uid: %lu %lu", &real, &effective) == 2) return static_cast<uid_t>(effective);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

TFileLock::TFileLock(TFileLock&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
  other.fd_ = -1;
  other.locked_ = false;
}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

void TFileLock::Release() noexcept {
  if (fd_ < 0) return;
  // Explicitly: a child forked meanwhile shares the open file and would keep the lock.
  if (locked_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

int TFileLock::Detach() noexcept {
  const int fd = fd_;
  fd_ = -1;
  locked_ = false;
  return fd;
}

TLockResult TFileLock::Take(const std::string& fileName, const TLockOptions& options) noexcept {
  Release();
  try {
    const std::string path = NativePath(fileName);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Outcome(TLockState::Failed, EISDIR, path);

    // The folder as the system resolves it: every path to it meets the same lock file.
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0) {
      // A link that someone else planted in place of a folder of the program's.
      if (folderFd == -ELOOP) return Outcome(TLockState::Foreign, ELOOP, path, true);
      return Outcome(TLockState::Failed, -folderFd, path);
    }
    const TFd closer(folderFd);
    const uid_t self = ::geteuid();
    struct stat st;
    if (::fstat(folderFd, &st) != 0) return Outcome(TLockState::Failed, errno, path);
    if (st.st_uid != self) return Outcome(TLockState::Foreign, kForeignOwner, path, true, st.st_uid);

    // A few rounds at most: another taker may replace the file between the opening and the
    // lock (see below), and the lock is then taken again on the file that the name holds.
    for (int round = 0;; ++round) {
      const int fd = OpenForWritingAt(folderFd, name, kOpenCreate | options.open, kLockMode);
      if (fd < 0) {
        const int err = -fd;
        if (err == ELOOP) return Outcome(TLockState::Foreign, ELOOP, path);
        if (err == kNotRegularFile || err == EISDIR) return Outcome(TLockState::Foreign, kNotRegularFile, path);
        // Another account's file that this one may not open.
        if ((err == EACCES || err == EPERM) && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_uid != self)
          return Outcome(TLockState::Foreign, kForeignOwner, path, false, st.st_uid);
        return Outcome(TLockState::Failed, err, path);
      }
      fd_ = fd;
      if (::fstat(fd, &st) != 0) {
        const int err = errno;
        Release();
        return Outcome(TLockState::Failed, err, path);
      }
      if (st.st_uid != self) {
        Release();
        return Outcome(TLockState::Foreign, kForeignOwner, path, false, st.st_uid);
      }
      // Ours, but from before the rule: nobody else opens it from now on.
      if ((st.st_mode & 07777) != kLockMode) ::fchmod(fd, kLockMode);
      const int locked = LockWithin(fd, options.waitMs);
      if (locked != 0 && locked != EWOULDBLOCK) {
        Release();
        return Outcome(TLockState::Failed, locked, path);
      }
      const bool last = round >= kRounds;
      if (locked == 0) {
        // Still the file of that name: the lock is the one every taker meets.
        struct stat named;
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
          locked_ = true;
          return Outcome(TLockState::Taken, 0, path);
        }
        Release();
        // Replaced under every try: nothing is open, so no Held (whose file stays open).
        if (last) return Outcome(TLockState::Failed, EBUSY, path);
        continue;
      }
      // Held. By another account only through a descriptor it opened while the file was
      // open to it (before the rule): a lock file without content is then replaced by a fresh
      // one, which that descriptor does not reach. A file with content (the log) is kept.
      if (last || st.st_size != 0) return Outcome(TLockState::Held, EWOULDBLOCK, path);
      const std::optional<uid_t> holder = HolderOf(st.st_dev, st.st_ino);
      if (holder == self) return Outcome(TLockState::Held, EWOULDBLOCK, path);
      Release();
      // Not in the kernel's list of locks, which changes while it is read (or the holder let
      // go meanwhile): the next round looks again; the last one takes it as held.
      if (!holder) continue;
      if (const int rc = ReplaceFileContent(path, {}, {.mode = kLockMode, .forceMode = true}))
        return Outcome(TLockState::Failed, rc, path);
    }
  } catch (...) {
    Release();
    return Outcome(TLockState::Failed, ENOMEM, fileName);
  }
}

std::string AccountName(uid_t uid) {
  std::string name, home;
  return LookUpAccount(uid, name, home) && !name.empty() ? name : std::to_string(uid);
}

std::string StateFolder() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else {
    std::string name, home;
    if (const char* given = std::getenv("HOME"); given && *given)
      home = given;
    else
      LookUpAccount(::getuid(), name, home);
    if (home.empty()) return {};
    base = home + "/.local/state";
  }
  if (base.back() != '/') base += '/';
  return base + "Corvane/";
}

std::string LockCause(const TLockResult& result) {
  switch (result.state) {
    case TLockState::Taken: return {};
    case TLockState::Held: return "它正被本用户的另一个程序使用";
    case TLockState::Foreign: {
      const std::string what = result.folder ? "它所在的文件夹" : "它";
      if (result.error == kForeignOwner) return what + "属于另一个用户(" + AccountName(result.owner) + ")";
      if (result.error == ELOOP) return what + "是一个链接";
      return "它不是普通文件";
    }
    case TLockState::Failed: break;
  }
  return FileErrorCause(result.error);
}

}  // namespace plinth
