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
// The journal's states, and why a kill at any point leaves the old or the new version:
//   (none)        The work folder is made, its journal not yet written: nothing of the
//                 program folder changed. Whoever finds it so removes it.
//   "staging"     Only the work folder changes. Undoing records "rolled-back" and removes it.
//   "moving"      Files are moved in, "Upgrade.txt" last. Before the first move every file
//                 that is replaced has a second name in Old/, on disk; a new file is either
//                 still in New/ or in place. Undoing puts each kept file back and removes each
//                 new file that is no longer staged. Always undone, even when its last file is
//                 in: only "committed" says that the install is complete.
//   "rolling-back"  Recorded (with the reason) before the first step of an undo; without it
//                 an undo begins only when the record still says "moving" (a "committed" whose
//                 write failed after its rename would have the next start finish instead).
//                 Each step can be done again, so an undo cut short is done again by the next
//                 start or the next install. A step that fails keeps its kept file: the undo stops short,
//                 the record then lists only what is still to put back, and the person is
//                 told which files and that the next start tries again.
//   "rolled-back" Recorded only once every file is back and synced; only then do New/ and Old/
//                 go. (When a full disk leaves no room for the record, New/ goes first: the
//                 folder is old on disk, and the recorded undo, done again, changes nothing.)
//                 The journal then holds only why, for the person, who is told once.
//   "committed"   Recorded only once every file is in and synced. Finishing removes the
//                 package and the work folder; a finish cut short is done again.
// Recovery decides from the recorded state alone, never from which files are in place.
//
// What is on disk before each step of an install, and so what a power cut at any point leaves:
//   1. The staged files are written with no sync each, then synced together: one sync of the
//      file system (its answer includes the write-back errors since the work folder was
//      opened), then each staged folder. Cut before that ends: "staging" or no journal, and
//      the program folder untouched: undone.
//   2. "moving" is recorded (the record synced, renamed into place, its folder synced). Cut
//      before it is on disk: still "staging".
//   3. Each replaced file gets its second name in Old/; those folders are synced. Cut here:
//      "moving", nothing moved yet: undone.
//   4. The files are renamed in (a folder new to the program folder in whole, by one rename,
//      unless a version file lies in it); before "Upgrade.txt" the folders they came into are
//      synced. Cut here: "moving": undone, whichever renames the cut kept. A renamed file is
//      whole (its data was on disk before its name moved), and every replaced file is in Old/.
//   5. The folders files came into, and those above them (which hold the folders made), are
//      synced; then "committed" is recorded. Cut before the record is on disk: undone; after:
//      the install is finished.
//
// A journal is trusted only in the program folder's own work folder (a real folder, owned by
// the owner of the program folder, who runs this), and only whole: every name in it is a
// name inside the program folder by the rule for archive entries (SafeName), and no link is
// followed on the way to it. One bad line and nothing of it is done: it stays for the person.
//
// Nothing here uses Qt: the tool, the desk and the upgrade plug-in all use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace unpack {

inline constexpr const char* kWorkFolder = ".Install";

inline constexpr const char* kStaging = "staging";
inline constexpr const char* kMoving = "moving";
inline constexpr const char* kRollingBack = "rolling-back";
inline constexpr const char* kRolledBack = "rolled-back";
inline constexpr const char* kCommitted = "committed";

struct TJournal {
  std::string state;    // one of the states above
  std::string archive;  // the package being installed
  std::string reason;   // why it is rolled back, in the person's words
  // The folders the install makes in the program folder, parents first.
  std::vector<std::string> folders;
  // The files in the order they are moved in, each with whether it replaces a file.
  std::vector<std::pair<std::string, bool>> files;
};

// Folder with a trailing "/".
std::string WithSlash(std::string folder);

// An archive entry's name as it is installed: "\" as "/", "." and empty components dropped;
// "" when the name may not be installed: empty, absolute (also "C:..." and "\\server"), with
// a ".." component or a control character, or inside the work folder or in place of the
// install lock's file. A name read from a
// journal must be exactly what this makes of it.
std::string SafeName(std::string_view raw);

// Opens the folder relative below base (the program folder or the work folder) without
// following any link: the descriptor or -error (-ELOOP for a link, -plinth::kOutsideFolder
// for a "..").
int OpenInside(int base, const std::string& relative);

// Syncs that folder: 0 or the error (none on a file system that cannot sync folders: it
// syncs renames itself).
int SyncInside(int base, const std::string& relative);
// The same for a folder open at fd.
int SyncFolder(int fd);

// Reads a journal's text; false (and journal unchanged) when any line is not as WriteJournal
// writes it or names anything but a name inside the program folder.
bool ParseJournal(std::string_view text, TJournal& journal);

enum class TJournalRead { Missing, Damaged, Read };
// Reads the journal of the work folder open at workFd: Damaged when it is not a regular file
// or cannot be read or parsed.
TJournalRead ReadJournal(int workFd, TJournal& journal);
// Replaces the journal; 0 or the error.
int WriteJournal(const std::string& folder, const TJournal& journal);

// What is found at the work folder's name in the program folder open at rootFd.
enum class TWorkFolder {
  Missing,
  Own,      // a real folder of the program folder's owner, who runs this
  Link,     // a link (never followed)
  Foreign,  // anything else: another account's folder, a file
};
// Opens the work folder when it is Own (the descriptor in *fd, else -1).
TWorkFolder OpenWorkFolder(int rootFd, int* fd);
// Removes the work folder: the staged and kept files first, the journal last.
bool RemoveWorkFolder(int rootFd);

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

struct TUndo {
  bool changedFiles = false;      // a file of the program folder was changed back
  bool finished = false;          // the program folder is the old one, on disk
  std::vector<std::string> left;  // what is not back yet (folders end in "/")
};

// Puts the program folder back as it was before the install of the journal (state
// "staging", "moving" or "rolling-back"), keeping the reason for the person (a reason the
// journal holds already stays). What cannot be put back stays kept and recorded for the next
// try. The caller holds the install lock and has found the work folder its own.
TUndo RollBack(const std::string& folder, TJournal& journal, const std::string& reason);

// Ends an install whose every file is in: removes the package (when it lies in the program
// folder's Download/) and the work folder. The caller holds the install lock.
void FinishInstall(const std::string& folder, const TJournal& journal);

enum class TRecovered {
  Nothing,     // no install was found halfway
  Busy,        // an install is running (its tool holds the lock)
  RolledBack,  // one that ended halfway was undone
  Completed,   // one whose files were all in was finished
  Unfinished,  // one that ended halfway could not be undone entirely: it stays for the next try
  Damaged,     // the journal cannot be trusted: nothing was done, it stays for the person
  Foreign,     // the work folder is not the program folder's own: nothing was done
};
struct TRecovery {
  TRecovered what = TRecovered::Nothing;
  bool changedFiles = false;  // program files were put back: a running program is the new one
};

// Finishes or undoes an install of the program folder that ended halfway, waiting up to
// waitMs for a tool that is still at it. After an undo the reason waits for the person
// (TakeInstallNote).
TRecovery RecoverInstall(const std::string& folder, int waitMs = 0);
// The same for a caller that holds the install lock.
TRecovery RecoverInstallLocked(const std::string& folder);

// What the person is to hear of an install that did not complete.
struct TInstallNote {
  enum class TKind {
    RolledBack,  // undone: the old version is back
    Unfinished,  // the undo could not finish: the next start tries again
    Damaged,     // the journal cannot be trusted and was left alone
  };
  TKind kind = TKind::RolledBack;
  std::string reason;              // why the install was undone
  std::vector<std::string> files;  // Unfinished: the files that may not be back yet
  std::string journal;             // Damaged: the journal's path
};

// The note of the program folder's work folder, read by a caller that holds the install
// lock; forget: the note of an undone install is forgotten (the work folder removed), and
// given only when it is. An unfinished undo and a damaged journal stay: they are told until
// they are gone.
std::optional<TInstallNote> ReadInstallNote(const std::string& folder, bool forget);
// The same with the lock taken here; nothing when an install is running.
std::optional<TInstallNote> TakeInstallNote(const std::string& folder);

// The person's words for the note: for an undone install
// "上次升级没有完成（<reason>），程序已恢复为原来的版本。" (lastTime: said at a later start;
// otherwise "升级没有完成…").
std::string RolledBackText(const TInstallNote& note, bool lastTime);

// Reasons.
inline constexpr const char* kReasonInterrupted = "安装被中断";
inline constexpr const char* kReasonStopped = "安装被取消";

}  // namespace unpack
