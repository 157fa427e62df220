// The one way a lock between processes is taken: an exclusive flock on a lock file.
//
// The lock file has mode 0600 and belongs to this account; it lies in a folder that belongs
// to this account, and it is opened as the file writer opens (filewrite.h): never through a
// link, never anything but a regular file, never waiting on a pipe, close-on-exec. So no
// other account can open it, let alone hold it, and none can plant something in its place
// that the lock would act on. A lock file of this account with a wider mode (made before
// this rule) is narrowed to 0600 when it is taken; when another account still holds it
// through a descriptor it opened before, and the file holds nothing, it is replaced by a fresh
// one (a file with content, the monthly log, is kept and answers Held).
//
// Locks name the thing they lock, not a path to it: a lock file lies inside the folder it
// guards (or beside the files it guards, in their folder), and it is opened through the
// folder as the system resolves it, so every path to one folder, links included, meets the
// same lock file.
//
// Taking a lock never blocks: the lock is tried without waiting, and where a wait is wanted
// it is a bounded one, tried again in short steps until waitMs has passed. A caller on the
// window's thread waits a few milliseconds at most (the monthly log); longer waits belong to
// worker threads or to the moment before any window exists (an install that is being
// undone at the start).
//
// Like the file writer, this uses no Qt and raises nothing; the unpacking tool builds it in.
#pragma once

#include <sys/types.h>

#include <string>

#include "plinth/export.h"
#include "plinth/filewrite.h"

namespace plinth {

enum class TLockState {
  Taken,    // this holder has the lock
  Held,     // another holder (a process of this account) has it, also after the wait
  Foreign,  // the lock file or its folder is another account's, a link, or not a regular file or folder
  Failed,   // it could not be opened or locked for another reason (error)
};

// Codes of TLockResult::error beside the errno values and the file writer's codes.
inline constexpr int kForeignOwner = 0x10101;  // it belongs to another account (owner)

struct TLockResult {
  TLockState state = TLockState::Failed;
  // Foreign: kForeignOwner, ELOOP (a link) or kNotRegularFile (the lock file only).
  // Failed: the errno value or a file writer's code (kFolderNotWritable).
  int error = 0;
  bool folder = false;  // Foreign: it is the folder that is foreign, not the lock file
  uid_t owner = 0;      // kForeignOwner: the account it belongs to
  std::string path;     // the lock file as named
};

struct TLockOptions {
  // How the lock file is opened besides being made when missing: kOpenAppend for a file that
  // is written as well as locked (the monthly log).
  unsigned open = 0;
  // How long another holder is waited for, in milliseconds; 0: not at all.
  int waitMs = 0;
};

// One lock, held from a Take that answers Taken until Release or the object's end.
class PLINTH_API TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(TFileLock&& other) noexcept;
  TFileLock& operator=(TFileLock&& other) noexcept;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Opens the lock file (made with mode 0600 when missing; the name goes through NativePath)
  // and takes its lock. After Taken and Held the file stays open (Fd), locked only after
  // Taken; after Foreign and Failed nothing is open.
  TLockResult Take(const std::string& fileName, const TLockOptions& options = {}) noexcept;
  // Unlocks and closes.
  void Release() noexcept;
  // Hands the open descriptor (and with it the lock) over to the caller, who closes it.
  int Detach() noexcept;

  bool Locked() const noexcept { return fd_ >= 0 && locked_; }
  // The open lock file, -1 when none is open.
  int Fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Why a lock was not taken, in the person's words: "它正被本用户的另一个程序使用",
// "它属于另一个用户(<name>)", "它所在的文件夹属于另一个用户(<name>)", "它是一个链接",
// "它不是普通文件", or the file writer's cause ("没有写入的权限", "磁盘空间不足", ...).
PLINTH_API std::string LockCause(const TLockResult& result);
// An account's name, or its number when it has none.
PLINTH_API std::string AccountName(uid_t uid);

// The account's own folder for what its programs keep between runs (the desk's title lock,
// the online-service client's pages): $XDG_STATE_HOME/Corvane/ when that is an absolute path,
// else <home>/.local/state/Corvane/ ($HOME, else the account's home folder). It ends in "/";
// "" when the account has no home folder. Not made here. Only this account can make entries
// in its home folder, so no other account can take a name there first.
PLINTH_API std::string StateFolder();

}  // namespace plinth
