// Keeps a second copy of the desk with the same title, or from the same program folder, from
// running.
#pragma once

#include <string>

namespace desk {

// Holds an exclusive lock on a file named from a hash of the title for the life of the
// process. Taking the lock is atomic, so of two copies started at once only one runs.
//
// The lock files live in a folder only this user can use: $XDG_RUNTIME_DIR when it is a
// folder of this user's that nobody else can write to, otherwise "corvane-<uid>" in
// $TMPDIR (or /tmp), made with mode 0700 when missing. A folder or lock file that is not
// safe to lock with (a link, another user's, not a plain folder or file) fails closed.
class TInstanceGuard {
 public:
  TInstanceGuard() = default;
  ~TInstanceGuard();
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;

  // True when this process now holds the title. False when another process holds it
  // (Failure() is then empty) or when the lock cannot be taken safely (Failure() says why).
  bool Acquire(const std::string& title);
  // The same for the program folder, whoever runs the desk from it: one desk a folder, since
  // the folder's install, downloads and settings belong to one desk at a time. The lock file
  // is ".Corvane.lock" in the folder; a folder this user cannot write to (where no desk of
  // this user changes anything) has no lock for it.
  bool AcquireFolder(const std::string& folder);
  // Why the last Acquire could not take the lock safely; empty otherwise.
  const std::string& Failure() const { return failure_; }
  // The lock file used for a title.
  static std::string LockFileFor(const std::string& title);
  // The folder the lock files live in (not made here).
  static std::string LockFolder();

 private:
  int fd_ = -1;
  int folderFd_ = -1;
  // Takes the lock on an open lock file without waiting; the file is closed when it is not
  // taken, and failure_ says why unless another desk holds it.
  bool Lock(int fd, const std::string& file);
  std::string failure_;
};

// The single-instance name: the title, or "CorvaneExe" when it is empty.
std::string InstanceName(const std::string& appTitle);

}  // namespace desk
