#include "install/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "install/relpath.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"

namespace unpack {
namespace {

constexpr const char* kHeader = "Corvane install journal 1";
constexpr const char* kJournalName = "Journal";
constexpr size_t kMaxJournal = 64 * 1024 * 1024;
// How many files the person's note names before it counts the rest.
constexpr size_t kNamedFiles = 10;

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
  struct stat own;
  return ::fstatat(dirFd, name.c_str(), st ? st : &own, AT_SYMLINK_NOFOLLOW) == 0;
}

bool KnownState(std::string_view state) {
  for (const char* s : {kStaging, kMoving, kRollingBack, kRolledBack, kCommitted})
    if (state == s) return true;
  return false;
}

// A recorded text (a reason, the package's path): no line breaks or other control characters.
bool PlainText(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Puts one file of the journal back; true when it is as before the install (apart from
// syncing its folder). A step that fails leaves the kept file where it is.
bool PutBack(int rootFd, int workFd, const std::string& rel, bool replaces, bool& changed) {
  std::string parent, name;
  Split(rel, parent, name);
  TFd target(OpenInside(rootFd, parent));
  // Its folder gone: a new file never came in (its folder was never made); a replaced file
  // cannot go back into it.
  if (!target) return !replaces && -target.fd == ENOENT;
  if (replaces) {
    TFd kept(OpenInside(workFd, "Old/" + parent));
    if (!kept) return -kept.fd == ENOENT;  // nothing was kept: it was never replaced
    struct stat old, now;
    if (!Exists(kept.fd, name, &old)) return errno == ENOENT;  // back already, or never moved aside
    // The very same file (kept before its turn came): the old one is in place.
    if (Exists(target.fd, name, &now) && now.st_dev == old.st_dev && now.st_ino == old.st_ino) return true;
    if (::renameat(kept.fd, name.c_str(), target.fd, name.c_str()) != 0) return false;
    changed = true;
    return true;
  }
  // A file new to the folder goes once it was moved in (it is then no longer staged).
  TFd staged(OpenInside(workFd, "New/" + parent));
  if (staged) {
    if (Exists(staged.fd, name)) return true;
    if (errno != ENOENT) return false;
  } else if (-staged.fd != ENOENT) {
    return false;
  }
  if (::unlinkat(target.fd, name.c_str(), 0) == 0) {
    changed = true;
    return true;
  }
  return errno == ENOENT;
}

std::string ParentOf(const std::string& rel) {
  std::string parent, name;
  Split(rel, parent, name);
  return parent;
}

// Whether the journal's names lead through real folders only, in the program folder and in the
// work folder: a link, a file or a ".." on the way means that it was not written for them.
bool Reachable(int rootFd, int workFd, const TJournal& journal) {
  const auto real = [](int base, const std::string& rel) {
    TFd fd(OpenInside(base, rel));
    return fd || (-fd.fd != ELOOP && -fd.fd != ENOTDIR && -fd.fd != plinth::kOutsideFolder);
  };
  for (const auto& [rel, replaces] : journal.files) {
    const std::string parent = ParentOf(rel);
    if (!real(rootFd, parent) || !real(workFd, "Old/" + parent) || !real(workFd, "New/" + parent)) return false;
  }
  return std::all_of(journal.folders.begin(), journal.folders.end(),
                     [&](const std::string& f) { return real(rootFd, ParentOf(f)); });
}

// Reads the journal of the work folder, trusted only when it leads through real folders.
TJournalRead ReadTrusted(int rootFd, int workFd, TJournal& journal) {
  TJournal read;
  const TJournalRead result = ReadJournal(workFd, read);
  if (result != TJournalRead::Read) return result;
  if (!Reachable(rootFd, workFd, read)) return TJournalRead::Damaged;
  journal = std::move(read);
  return result;
}

// What lies at the work folder's name in the program folder (Missing when the program folder
// cannot be opened either), looked at before the install lock is taken.
TWorkFolder WorkFolderOf(const std::string& root) {
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return TWorkFolder::Missing;
  int fd;
  const TWorkFolder work = OpenWorkFolder(rootFd.fd, &fd);
  TFd closer(fd);
  return work;
}

std::string NoteList(const std::vector<std::string>& files) {
  std::string list;
  for (size_t i = 0; i < files.size() && i < kNamedFiles; ++i) list += (i ? "、" : "") + files[i];
  if (files.size() > kNamedFiles) list += " 等 " + std::to_string(files.size()) + " 个文件";
  return list;
}

}  // namespace

std::string WithSlash(std::string folder) {
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

int OpenInside(int base, const std::string& relative) {
  return plinth::OpenFolderAt(base, relative, plinth::TFolderLinks::Never);
}

int SyncInside(int base, const std::string& relative) {
  TFd fd(OpenInside(base, relative));
  if (!fd) return -fd.fd;
  return SyncFolder(fd.fd);
}

int SyncFolder(int fd) { return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno; }

std::string SafeName(std::string_view raw) {
  std::string name(raw);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return {};
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (out.empty() &&
          (::strcasecmp(part.c_str(), kWorkFolder) == 0 || ::strcasecmp(part.c_str(), kInstallLockFile) == 0))
        return {};
      out += out.empty() ? part : "/" + part;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool ParseJournal(std::string_view text, TJournal& journal) {
  TJournal j;
  std::set<std::string, std::less<>> names;
  bool first = true, archive = false, reason = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // a journal always ends its last line
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "state") {
      if (!j.state.empty() || !KnownState(value)) return false;
      j.state = value;
    } else if (key == "archive") {
      if (archive || !PlainText(value) || value[0] != '/') return false;
      archive = true;
      j.archive = value;
    } else if (key == "reason") {
      if (reason || !PlainText(value)) return false;
      reason = true;
      j.reason = value;
    } else if (key == "folder" || key == "new" || key == "replace") {
      // A name inside the program folder exactly as an archive entry's is written, once.
      if (SafeName(value) != value || !names.emplace(value).second) return false;
      if (key == "folder")
        j.folders.emplace_back(value);
      else
        j.files.emplace_back(std::string(value), key == "replace");
    } else {
      return false;
    }
  }
  if (first || j.state.empty()) return false;
  journal = std::move(j);
  return true;
}

TJournalRead ReadJournal(int workFd, TJournal& journal) {
  int fd;
  do fd = ::openat(workFd, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? TJournalRead::Missing : TJournalRead::Damaged;
  TFd closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxJournal)
    return TJournalRead::Damaged;
  std::string text;
  if (plinth::ReadAll(fd, text, kMaxJournal) != 0) return TJournalRead::Damaged;
  return ParseJournal(text, journal) ? TJournalRead::Read : TJournalRead::Damaged;
}

int WriteJournal(const std::string& folder, const TJournal& journal) {
  // Every journal written here reads back whole: a package path that is not a plain absolute
  // path is left out (the package then stays after the install), and a reason keeps no line
  // break.
  std::string text = std::string(kHeader) + "\n";
  text += "state " + journal.state + "\n";
  if (PlainText(journal.archive) && journal.archive[0] == '/') text += "archive " + journal.archive + "\n";
  if (!journal.reason.empty()) {
    std::string reason = journal.reason;
    for (char& c : reason)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    text += "reason " + reason + "\n";
  }
  for (const std::string& f : journal.folders) text += "folder " + f + "\n";
  for (const auto& [rel, replaces] : journal.files) text += (replaces ? "replace " : "new ") + rel + "\n";
  return plinth::ReplaceFileContent(WithSlash(folder) + kWorkFolder + "/" + kJournalName, text,
                                    {.mode = 0600, .forceMode = false});
}

TWorkFolder OpenWorkFolder(int rootFd, int* fd) {
  *fd = -1;
  struct stat st, root;
  if (!Exists(rootFd, kWorkFolder, &st)) return errno == ENOENT ? TWorkFolder::Missing : TWorkFolder::Foreign;
  if (S_ISLNK(st.st_mode)) return TWorkFolder::Link;
  if (!S_ISDIR(st.st_mode) || ::fstat(rootFd, &root) != 0 || st.st_uid != root.st_uid || st.st_uid != ::geteuid())
    return TWorkFolder::Foreign;
  const int work = ::openat(rootFd, kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Opened as the same folder that was looked at.
  struct stat opened;
  if (work < 0 || ::fstat(work, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    if (work >= 0) ::close(work);
    return TWorkFolder::Foreign;
  }
  *fd = work;
  return TWorkFolder::Own;
}

bool RemoveWorkFolder(int rootFd) {
  int fd;
  if (OpenWorkFolder(rootFd, &fd) != TWorkFolder::Own) return false;
  TFd work(fd);
  // The journal goes with the rest, after the files it speaks of.
  const bool ok = RemoveTree(work.fd, "New") && RemoveTree(work.fd, "Old") && RemoveTree(rootFd, kWorkFolder);
  ::fsync(rootFd);
  return ok;
}

int LockInstall(const std::string& folder, int waitMs, std::string* why) {
  plinth::TFileLock lock;
  const plinth::TLockResult taken = lock.Take(WithSlash(folder) + kInstallLockFile, {.waitMs = waitMs});
  if (taken.state == plinth::TLockState::Taken) return lock.Detach();
  if (taken.state == plinth::TLockState::Held) return -1;
  if (why) *why = "升级锁文件(" + taken.path + ")无法使用：" + plinth::LockCause(taken);
  return -2;
}

bool RemoveTree(int parentFd, const std::string& name) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0;
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  bool ok = true;
  for (const std::string& n : names) ok = RemoveTree(::dirfd(dir), n) && ok;
  ::closedir(dir);
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

TUndo RollBack(const std::string& folder, TJournal& journal, const std::string& reason) {
  TUndo undo;
  const std::string root = WithSlash(folder);
  if (journal.reason.empty()) journal.reason = reason;
  TFd rootFd(plinth::OpenFolder(root));
  int fd = -1;
  if (!rootFd || OpenWorkFolder(rootFd.fd, &fd) != TWorkFolder::Own) {
    for (const auto& [rel, replaces] : journal.files) undo.left.push_back(rel);
    return undo;
  }
  TFd workFd(fd);
  if (journal.state != kStaging && journal.state != kRolledBack) {
    // Recorded first. When it cannot be, the undo begins only if the record on disk still says
    // that files are moving (which undoes the same): a record that may say "committed" (its
    // write failed after its rename) would have the next start finish the install.
    if (journal.state != kRollingBack) {
      journal.state = kRollingBack;
      TJournal onDisk;
      if (WriteJournal(root, journal) != 0 && (ReadJournal(workFd.fd, onDisk) != TJournalRead::Read ||
                                               (onDisk.state != kMoving && onDisk.state != kRollingBack))) {
        for (const auto& [rel, replaces] : journal.files) undo.left.push_back(rel);
        return undo;
      }
    }
    // Last moved first.
    const size_t files = journal.files.size(), made = journal.folders.size();
    std::vector<bool> fileBack(files), folderBack(made);
    for (size_t i = files; i-- > 0;) {
      const auto& [rel, replaces] = journal.files[i];
      fileBack[i] = PutBack(rootFd.fd, workFd.fd, rel, replaces, undo.changedFiles);
    }
    // The folders it made, deepest first, when nothing else came into them meanwhile (one that
    // holds someone else's file stays, and is no loss).
    bool foldersBack = true;
    for (size_t i = made; i-- > 0;) {
      std::string parent, name;
      Split(journal.folders[i], parent, name);
      TFd parentFd(OpenInside(rootFd.fd, parent));
      int err = parentFd ? 0 : -parentFd.fd;
      if (parentFd && ::unlinkat(parentFd.fd, name.c_str(), AT_REMOVEDIR) == 0)
        undo.changedFiles = true;
      else if (parentFd)
        err = errno;
      folderBack[i] = err == 0 || err == ENOENT;
      if (!folderBack[i] && err != ENOTEMPTY && err != EEXIST) foldersBack = false;
    }
    // What is back counts only once its folder is on disk.
    std::map<std::string, bool> synced{{"", false}};
    for (const auto& [rel, replaces] : journal.files) synced[ParentOf(rel)] = false;
    for (const std::string& f : journal.folders) synced[ParentOf(f)] = false;
    for (auto& [f, ok] : synced) {
      // A folder gone is on disk with its parent.
      const int rc = SyncInside(rootFd.fd, f);
      ok = rc == 0 || rc == ENOENT;
      if (!ok) foldersBack = false;
    }
    std::vector<std::pair<std::string, bool>> leftFiles;
    std::vector<std::string> leftFolders;
    for (size_t i = 0; i < files; ++i)
      if (!fileBack[i] || !synced[ParentOf(journal.files[i].first)]) leftFiles.push_back(journal.files[i]);
    for (size_t i = 0; i < made; ++i)
      if (!folderBack[i] || !synced[ParentOf(journal.folders[i])]) leftFolders.push_back(journal.folders[i]);
    if (!leftFiles.empty() || !foldersBack) {
      // Stopped short: what is still to put back stays kept and is recorded (a record that
      // cannot be written leaves the wider one, which undoes the same).
      journal.files = std::move(leftFiles);
      journal.folders = std::move(leftFolders);
      WriteJournal(root, journal);
      for (const auto& [rel, replaces] : journal.files) undo.left.push_back(rel);
      for (const std::string& f : journal.folders) undo.left.push_back(f + "/");
      return undo;
    }
  }
  // The folder is the old one, on disk: the staged and the kept files are of no further use.
  undo.finished = true;
  journal.state = kRolledBack;
  journal.folders.clear();
  journal.files.clear();
  int rc = WriteJournal(root, journal);
  if (rc != 0) {
    // No room for the record (a full disk): the staged files make it.
    RemoveTree(workFd.fd, "New");
    rc = WriteJournal(root, journal);
  }
  if (rc == 0) {
    RemoveTree(workFd.fd, "New");
    RemoveTree(workFd.fd, "Old");
    ::fsync(workFd.fd);
  }
  return undo;
}

void FinishInstall(const std::string& folder, const TJournal& journal) {
  const std::string root = WithSlash(folder);
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return;
  // The package goes once it is installed (first: the work folder says so until it is gone);
  // only from Download/, whatever the journal says.
  char real[PATH_MAX];
  const std::string download = (::realpath(root.c_str(), real) ? WithSlash(real) : root) + "Download/";
  const std::string& archive = journal.archive;
  if (archive.size() > download.size() && archive.compare(0, download.size(), download) == 0) {
    const std::string name = archive.substr(download.size());
    TFd downloadFd(OpenInside(rootFd.fd, "Download"));
    if (downloadFd && name.find('/') == std::string::npos && SafeName(name) == name)
      ::unlinkat(downloadFd.fd, name.c_str(), 0);
  }
  RemoveWorkFolder(rootFd.fd);
}

TRecovery RecoverInstall(const std::string& folder, int waitMs) {
  TRecovery recovery;
  const std::string root = WithSlash(folder);
  const TWorkFolder work = WorkFolderOf(root);
  if (work == TWorkFolder::Missing) return recovery;
  if (work != TWorkFolder::Own) {
    recovery.what = TRecovered::Foreign;
    return recovery;
  }
  const int lock = LockInstall(root, waitMs);
  if (lock < 0) {
    if (lock == -1) recovery.what = TRecovered::Busy;
    return recovery;
  }
  TFd held(lock);
  return RecoverInstallLocked(root);
}

TRecovery RecoverInstallLocked(const std::string& folder) {
  TRecovery recovery;
  const std::string root = WithSlash(folder);
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return recovery;
  int fd;
  const TWorkFolder work = OpenWorkFolder(rootFd.fd, &fd);
  TFd workFd(fd);
  if (work != TWorkFolder::Own) {
    if (work != TWorkFolder::Missing) recovery.what = TRecovered::Foreign;
    return recovery;
  }
  TJournal journal;
  switch (ReadTrusted(rootFd.fd, workFd.fd, journal)) {
    case TJournalRead::Missing:
      // The work folder was made, its journal not yet written: nothing came in.
      RemoveWorkFolder(rootFd.fd);
      return recovery;
    case TJournalRead::Damaged: recovery.what = TRecovered::Damaged; return recovery;
    case TJournalRead::Read: break;
  }
  if (journal.state == kRolledBack) {
    // Undone already; what is left of it goes, the reason waits for the person.
    RemoveTree(workFd.fd, "New");
    RemoveTree(workFd.fd, "Old");
    return recovery;
  }
  if (journal.state == kCommitted) {
    FinishInstall(root, journal);
    recovery.what = TRecovered::Completed;
    return recovery;
  }
  const TUndo undo = RollBack(root, journal, kReasonInterrupted);
  recovery.changedFiles = undo.changedFiles;
  recovery.what = undo.finished ? TRecovered::RolledBack : TRecovered::Unfinished;
  return recovery;
}

std::optional<TInstallNote> ReadInstallNote(const std::string& folder, bool forget) {
  const std::string root = WithSlash(folder);
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return std::nullopt;
  int fd;
  if (OpenWorkFolder(rootFd.fd, &fd) != TWorkFolder::Own) return std::nullopt;
  TFd workFd(fd);
  TJournal journal;
  TInstallNote note;
  switch (ReadTrusted(rootFd.fd, workFd.fd, journal)) {
    case TJournalRead::Missing: return std::nullopt;
    case TJournalRead::Damaged:
      note.kind = TInstallNote::TKind::Damaged;
      note.journal = root + kWorkFolder + "/" + kJournalName;
      return note;
    case TJournalRead::Read: break;
  }
  if (journal.state == kCommitted) return std::nullopt;
  note.reason = journal.reason.empty() ? std::string(kReasonInterrupted) : journal.reason;
  if (journal.state != kRolledBack) {
    note.kind = TInstallNote::TKind::Unfinished;
    for (const auto& [rel, replaces] : journal.files) note.files.push_back(rel);
    return note;
  }
  if (forget && !RemoveWorkFolder(rootFd.fd)) return std::nullopt;  // told only when it is forgotten
  return note;
}

std::optional<TInstallNote> TakeInstallNote(const std::string& folder) {
  const std::string root = WithSlash(folder);
  if (WorkFolderOf(root) != TWorkFolder::Own) return std::nullopt;
  const int lock = LockInstall(root, 0);
  if (lock < 0) return std::nullopt;
  TFd held(lock);
  return ReadInstallNote(root, true);
}

std::string RolledBackText(const TInstallNote& note, bool lastTime) {
  const std::string lead = lastTime ? "上次升级没有完成" : "升级没有完成";
  switch (note.kind) {
    case TInstallNote::TKind::RolledBack: return lead + "（" + note.reason + "），程序已恢复为原来的版本。";
    case TInstallNote::TKind::Unfinished:
      return lead + "（" + note.reason + "），恢复原来的版本时出错" +
             (note.files.empty() ? std::string() : "，这些文件可能还没有恢复：" + NoteList(note.files)) +
             "。下次启动时会再次尝试恢复。";
    case TInstallNote::TKind::Damaged:
      return "安装记录(" + note.journal + ")已损坏，程序没有按它改动任何文件。请检查程序目录后删除这个记录。";
  }
  return {};
}

}  // namespace unpack
