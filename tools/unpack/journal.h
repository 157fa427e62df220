// An install into the program folder is all or nothing. The unpacking tool stages the new
// files in the work folder ".Install/" inside the program folder (so on the same file system),
// keeps every file it replaces there, and writes down in its journal what it is doing. An
// install that ends halfway (a kill, a power cut, a full disk, a refused entry) is undone from
// the journal, at once by the tool or at the next start by whoever finds the work folder.
//
//   .Install/Journal   the journal (replaced whole at every change of state)
//   .Install/New/      the archive's files, extracted and synced, moved out one by one
//   .Install/Old/      the files that the install replaces, kept (as hard links) until the end
//
// The journal's states: "staging" (the program folder is untouched: undoing removes the work
// folder), "moving" (files are being moved in: undoing puts the old ones back), "committed"
// (every file is in, the last one "Upgrade.txt": finishing removes the work folder and the
// package) and "rolled-back" (undone; the journal then only holds why, for the person, who
// is told once).
//
// Nothing here uses Qt: the tool, the desk and the upgrade plug-in all use it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace unpack {

inline constexpr const char* kWorkFolder = ".Install";

struct TJournal {
  std::string state;    // "staging", "moving", "committed", "rolled-back"
  std::string archive;  // the package being installed
  std::string reason;   // why it was rolled back, in the person's words
  // The folders the install makes in the program folder, parents first.
  std::vector<std::string> folders;
  // The files in the order they are moved in, each with whether it replaces a file.
  std::vector<std::pair<std::string, bool>> files;
};

// Folder with a trailing "/".
std::string WithSlash(std::string folder);
// The journal of the program folder; false when there is none or it cannot be read.
bool ReadJournal(const std::string& folder, TJournal& journal);
// Replaces the journal; 0 or the error.
int WriteJournal(const std::string& folder, const TJournal& journal);

// The install lock's file, beside the work folder in the program folder. The unpacking tool,
// the desk's recovery and the upgrade plug-in all take it (plinth/lock.h): it is this
// account's (mode 0600), so no other account can hold it or put something in its place.
inline constexpr const char* kInstallLockFile = ".Install.lock";

// Takes the program folder's install lock, waiting up to waitMs for an install of this
// account that holds it (a wait beyond a few milliseconds only where no window waits for it):
// the descriptor that holds it, or -1 when it stays taken, or -2 when it cannot be taken
// (the folder cannot be opened, or the lock file or the folder is another account's, a link
// or not a regular file); why then says so in the person's words, when given.
int LockInstall(const std::string& folder, int waitMs, std::string* why = nullptr);

// Removes a folder and everything in it, never following a link; true when it is gone.
bool RemoveTree(int parentFd, const std::string& name);

// Puts the program folder back as it was before the install of the journal (state
// "staging" or "moving"), records the reason for the person and removes the staged and
// kept files. True when a file of the program folder was changed back. The caller holds the
// install lock.
bool RollBack(const std::string& folder, TJournal& journal, const std::string& reason);

// Ends an install whose every file is in: removes the work folder and the package (when it
// lies in the program folder's Download/). The caller holds the install lock.
void FinishInstall(const std::string& folder, const TJournal& journal);

// Whether the journal's install moved its last file in already (the journal may still say
// "moving" when the end came between that rename and writing "committed").
bool AllMovedIn(const std::string& folder, const TJournal& journal);

enum class TRecovered {
  Nothing,     // no install was found halfway
  Busy,        // an install is running (its tool holds the lock)
  RolledBack,  // one that ended halfway was undone
  Completed,   // one whose files were all in was finished
};
struct TRecovery {
  TRecovered what = TRecovered::Nothing;
  bool changedFiles = false;  // program files were put back: a running program is the new one
};

// Finishes or undoes an install of the program folder that ended halfway, waiting up to
// waitMs for a tool that is still at it. After an undo the reason waits for the person
// (TakeInstallNote).
TRecovery RecoverInstall(const std::string& folder, int waitMs = 0);

// The reason of an undone install that the person has not been told yet, and forgets it;
// nothing when there is none (or an install is running).
std::optional<std::string> TakeInstallNote(const std::string& folder);

// The person's words for an undone install: "上次升级没有完成（<reason>），程序已恢复为原来的版本。"
std::string RolledBackText(const std::string& reason, bool lastTime);

// Reasons.
inline constexpr const char* kReasonInterrupted = "安装被中断";
inline constexpr const char* kReasonStopped = "安装被取消";

}  // namespace unpack
