#include "instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace desk {

std::string InstanceName(const std::string& appTitle) { return appTitle.empty() ? "CorvaneExe" : appTitle; }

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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? runtime : "/tmp";
  return dir + "/" + name;
}

bool TInstanceGuard::Acquire(const std::string& title) {
  if (fd_ >= 0) return true;
  const std::string file = LockFileFor(title);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err != EWOULDBLOCK;
  }
  fd_ = fd;  // kept open, and locked, until the process ends
  return true;
}

TInstanceGuard::~TInstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace desk
