#include "common/filewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "plinth/errors.h"
#include "plinth/files.h"

namespace common {
namespace {

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id when name is one of ReplaceFile's temporary names, else -1.
long long TemporaryOwner(const std::string& name) {
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() < 1 + kEnd.size() || name[0] != '.' || name.compare(name.size() - 4, 4, kEnd) != 0) return -1;
  const std::string rest = name.substr(1, name.size() - 1 - kEnd.size());  // <name>.<pid>.<n>
  const size_t counterDot = rest.rfind('.');
  if (counterDot == std::string::npos || !AllDigits(rest.substr(counterDot + 1))) return -1;
  const size_t pidDot = rest.rfind('.', counterDot - 1);
  if (pidDot == std::string::npos || pidDot == 0 || counterDot == 0) return -1;
  const std::string pid = rest.substr(pidDot + 1, counterDot - pidDot - 1);
  return AllDigits(pid) ? std::stoll(pid) : -1;
}

// When this code was loaded: at the start of the process that links it, or when the plug-in
// holding it was loaded. In nanoseconds of the wall clock, as file times are.
const long long g_loadedNs = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}();

// Removes the stale temporary files of the folder the first time this process writes there.
void CleanFolderOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    std::lock_guard lock(mutex);
    if (!cleaned.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) noexcept {
  try {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const long long owner = TemporaryOwner(name);
      if (owner <= 0 || owner == ::getpid() || owner > 0x7fffffff) continue;
      if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM) continue;  // its writer still runs
      struct stat st;
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      const long long changed = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
      if (changed >= g_loadedNs) continue;
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  } catch (...) {
  }
}

void ReplaceFile(const std::string& fileName, const std::string& bytes, const char* location) {
  auto failed = [&](int err) -> void {
    throw plinth::ETax("Cannot write the file \"" + fileName + "\": " + std::strerror(err), location);
  };
  static std::atomic<unsigned> counter{0};
  const std::string path = plinth::NativePath(fileName);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  CleanFolderOnce(dir);
  // The temporary name starts with "." and ends in ".tmp", so no file mask of ours matches it.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) failed(errno);
  }
  if (fd < 0) failed(EEXIST);

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    failed(err);
  };
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    failed(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    failed(err);
  }
}

}  // namespace common
