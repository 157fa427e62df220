#include "instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plinth/filewrite.h"

namespace desk {

namespace {

// A folder of this user's that nobody else can write to.
bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FallbackFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/corvane-" + std::to_string(::getuid());
}

std::string Unusable(const std::string& path, const std::string& why) {
  return "无法确认程序是否已经运行：无法使用锁文件(" + path + ")：" + why;
}

// Makes the fallback folder when missing and checks it without following links; "" when
// it is fit for lock files, else why not.
std::string PreparePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Unusable(folder, std::strerror(errno));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return Unusable(folder, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return Unusable(folder, "它是一个链接");
  if (!S_ISDIR(st.st_mode)) return Unusable(folder, "它不是文件夹");
  if (st.st_uid != ::getuid()) return Unusable(folder, "它属于另一个用户");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return Unusable(folder, std::strerror(errno));
  return {};
}

constexpr const char* kFolderLockFile = ".Corvane.lock";

}  // namespace

std::string InstanceName(const std::string& appTitle) { return appTitle.empty() ? "CorvaneExe" : appTitle; }

std::string TInstanceGuard::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime == '/' && ::lstat(runtime, &st) == 0 && IsPrivateFolder(st)) return runtime;
  return FallbackFolder();
}

std::string TInstanceGuard::LockFileFor(const std::string& title) {
  // FNV-1a over the title's bytes: stable across runs and builds.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : title) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "corvane-%u-%016llx.lock", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(h));
  return LockFolder() + "/" + name;
}

bool TInstanceGuard::Lock(int fd, const std::string& file) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) failure_ = Unusable(file, std::strerror(err));
  return false;
}

bool TInstanceGuard::Acquire(const std::string& title) {
  failure_.clear();
  if (fd_ >= 0) return true;
  const std::string folder = LockFolder();
  if (folder == FallbackFolder()) {
    failure_ = PreparePrivateFolder(folder);
    if (!failure_.empty()) return false;
  }
  const std::string file = LockFileFor(title);
  const int fd = plinth::OpenForWriting(file, plinth::kOpenCreate | plinth::kOpenReadWrite, 0600);
  if (fd < 0) {
    failure_ = Unusable(file, plinth::FileErrorCause(-fd));
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    failure_ = Unusable(file, "它不是本用户的普通文件");
    return false;
  }
  if (!Lock(fd, file)) return false;
  fd_ = fd;  // kept open, and locked, until the process ends
  return true;
}

bool TInstanceGuard::AcquireFolder(const std::string& folder) {
  failure_.clear();
  if (folderFd_ >= 0) return true;
  const std::string file = folder + kFolderLockFile;
  // Readable by every user of the folder: a lock is taken on a descriptor open for reading.
  int fd = plinth::OpenForWriting(file, plinth::kOpenCreate, 0644);
  if (fd == -EACCES || fd == -EPERM || fd == -plinth::kFolderNotWritable || fd == -EROFS) {
    fd = plinth::OpenForReading(file);
    if (fd == -ENOENT) return true;  // not this user's to write: nothing to keep apart
  }
  if (fd < 0) {
    failure_ = Unusable(file, plinth::FileErrorCause(-fd));
    return false;
  }
  if (!Lock(fd, file)) return false;
  folderFd_ = fd;  // kept open, and locked, until the process ends
  return true;
}

TInstanceGuard::~TInstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
  if (folderFd_ >= 0) ::close(folderFd_);
}

}  // namespace desk
