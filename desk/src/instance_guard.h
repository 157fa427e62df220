// Keeps a second copy of the desk with the same title from running.
#pragma once

#include <string>

namespace desk {

// Holds an exclusive lock on a file named from a hash of the title for the life of the
// process. Taking the lock is atomic, so of two copies started at once only one runs.
class TInstanceGuard {
 public:
  TInstanceGuard() = default;
  ~TInstanceGuard();
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;

  // True when this process now holds the title; false when another process holds it.
  // A lock file that cannot be opened at all lets the program run (nothing to guard with).
  bool Acquire(const std::string& title);
  // The lock file used for a title.
  static std::string LockFileFor(const std::string& title);

 private:
  int fd_ = -1;
};

// The single-instance name: the title, or "CorvaneExe" when it is empty.
std::string InstanceName(const std::string& appTitle);

}  // namespace desk
