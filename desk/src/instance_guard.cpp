#include "instance_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace desk {

namespace {

// A folder of this user's that nobody else can write to.
bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string Unusable(const std::string& path, const std::string& why) {
  return "无法确认程序是否已经运行：无法使用锁文件(" + path + ")：" + why;
}

// Makes the state folder (and the folders above it that are missing) private to this account
// and checks it without following a link; "" when it is fit for lock files, else why not.
std::string PreparePrivateFolder(const std::string& folder) {
  const std::string path = folder + "/";
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
      return Unusable(folder, std::strerror(errno));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return Unusable(folder, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return Unusable(folder, "它是一个链接");
  if (!S_ISDIR(st.st_mode)) return Unusable(folder, "它不是文件夹");
  if (st.st_uid != ::geteuid()) return Unusable(folder, "它属于另一个用户(" + plinth::AccountName(st.st_uid) + ")");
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
  std::string state = plinth::StateFolder();
  if (!state.empty()) state.pop_back();  // without its "/"
  return state;
}

std::string TInstanceGuard::LockFileFor(const std::string& title) {
  // FNV-1a over the title's bytes: stable across runs and builds.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : title) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "corvane-%u-%016llx.lock", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(h));
  return LockFolder() + "/" + name;
}

bool TInstanceGuard::Judge(const plinth::TLockResult& result) {
  if (result.state == plinth::TLockState::Taken) return true;
  // Held: by this account's other desk, the only one that can open the lock file.
  if (result.state != plinth::TLockState::Held) failure_ = Unusable(result.path, plinth::LockCause(result));
  return false;
}

bool TInstanceGuard::Acquire(const std::string& title) {
  failure_.clear();
  if (title_.Locked()) return true;
  const std::string folder = LockFolder();
  if (folder.empty()) {
    failure_ = "无法确认程序是否已经运行：找不到用户的主目录";
    return false;
  }
  std::string state = plinth::StateFolder();
  if (!state.empty()) state.pop_back();
  if (folder == state) {
    failure_ = PreparePrivateFolder(folder);
    if (!failure_.empty()) return false;
  }
  return Judge(title_.Take(LockFileFor(title)));
}

bool TInstanceGuard::AcquireFolder(const std::string& folder) {
  failure_.clear();
  if (folder_.Locked()) return true;
  const plinth::TLockResult result = folder_.Take(folder + kFolderLockFile);
  // Not this account's to change: nothing to keep apart. (Another account's folder that
  // this one may write to is refused, saying whose it is.)
  if (result.state == plinth::TLockState::Foreign && result.folder && result.error == plinth::kForeignOwner &&
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
    return true;
  if (result.state == plinth::TLockState::Failed &&
      (result.error == plinth::kFolderNotWritable || result.error == EROFS))
    return true;
  return Judge(result);
}

}  // namespace desk
