// Keeps a second copy of the desk with the same title, or from the same program folder, from
// running.
#pragma once

#include <string>

#include "plinth/lock.h"

namespace desk {

// Holds the locks (plinth/lock.h) on a file named from a hash of the title and on the
// program folder's ".Corvane.lock" for the life of the process. Taking a lock is atomic, so
// of two copies started at once only one runs; it never waits.
//
// The title's lock files live in a folder that only this account can make entries in:
// $XDG_RUNTIME_DIR when it is a folder of this account's that nobody else can write to,
// otherwise the account's state folder (plinth::StateFolder, under the home folder), made
// with mode 0700 when missing. A predictable folder shared by every account (/tmp) is never
// used: another account could make it first. A folder or lock file that is not safe to lock
// with (a link, another account's, not a plain folder or file) fails closed.
class TInstanceGuard {
 public:
  TInstanceGuard() = default;
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;

  // True when this process now holds the title. False when another process of this account
  // holds it (Failure() is then empty) or when the lock cannot be taken safely (Failure()
  // says why).
  bool Acquire(const std::string& title);
  // The same for the program folder: one desk a folder, since the folder's install,
  // downloads and settings belong to one desk at a time. The lock file is ".Corvane.lock" in
  // the folder; a folder this account cannot write to (where its desk changes nothing) has
  // no lock for it.
  bool AcquireFolder(const std::string& folder);
  // Why the last Acquire could not take the lock safely; empty otherwise.
  const std::string& Failure() const { return failure_; }
  // The lock file used for a title.
  static std::string LockFileFor(const std::string& title);
  // The folder the lock files live in (not made here); "" when the account has none.
  static std::string LockFolder();

 private:
  // Whether the lock was taken; failure_ says why not unless another desk holds it.
  bool Judge(const plinth::TLockResult& result);
  plinth::TFileLock title_;
  plinth::TFileLock folder_;
  std::string failure_;
};

// The single-instance name: the title, or "CorvaneExe" when it is empty.
std::string InstanceName(const std::string& appTitle);

}  // namespace desk
