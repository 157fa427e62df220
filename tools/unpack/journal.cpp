#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "fd.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"

namespace unpack {
namespace {

constexpr const char* kHeader = "Corvane install journal 1";
constexpr size_t kMaxJournal = 64 * 1024 * 1024;

std::string JournalPath(const std::string& folder) { return WithSlash(folder) + kWorkFolder + "/Journal"; }

bool Exists(int dirFd, const std::string& name) {
  struct stat st;
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Syncs each folder once.
void SyncFolders(int rootFd, const std::set<std::string>& folders) {
  for (const std::string& f : folders) {
    TFd fd(plinth::OpenFolderAt(rootFd, f));
    if (fd) ::fsync(fd.fd);
  }
}

}  // namespace

std::string WithSlash(std::string folder) {
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool ReadJournal(const std::string& folder, TJournal& journal) {
  const int fd = plinth::OpenForReading(JournalPath(folder));
  if (fd < 0) return false;
  TFd closer(fd);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxJournal) return false;
  }
  TJournal j;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;  // a journal always ends its last line
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "state")
      j.state = value;
    else if (key == "archive")
      j.archive = value;
    else if (key == "reason")
      j.reason = value;
    else if (key == "folder")
      j.folders.push_back(value);
    else if (key == "new")
      j.files.emplace_back(value, false);
    else if (key == "replace")
      j.files.emplace_back(value, true);
    else
      return false;
  }
  if (first || j.state.empty()) return false;
  journal = std::move(j);
  return true;
}

int WriteJournal(const std::string& folder, const TJournal& journal) {
  std::string text = std::string(kHeader) + "\n";
  text += "state " + journal.state + "\n";
  if (!journal.archive.empty()) text += "archive " + journal.archive + "\n";
  if (!journal.reason.empty()) text += "reason " + journal.reason + "\n";
  for (const std::string& f : journal.folders) text += "folder " + f + "\n";
  for (const auto& [rel, replaces] : journal.files) text += (replaces ? "replace " : "new ") + rel + "\n";
  return plinth::ReplaceFileContent(JournalPath(folder), text, {.mode = 0600, .forceMode = false});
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

bool RollBack(const std::string& folder, TJournal& journal, const std::string& reason) {
  const std::string root = WithSlash(folder);
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return false;
  TFd workFd(plinth::OpenFolderAt(rootFd.fd, kWorkFolder));
  bool changed = false;
  if (journal.state == "moving" && workFd) {
    std::set<std::string> touched;
    // Last moved first. Each step can be done again: a rollback that was itself cut short
    // is finished by the next one.
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
      const auto& [rel, replaces] = *it;
      std::string parent, name;
      Split(rel, parent, name);
      TFd targetFd(plinth::OpenFolderAt(rootFd.fd, parent));
      if (!targetFd) continue;  // its folder was never made: nothing of it came in
      if (replaces) {
        // The kept old file goes back over whatever is there (a rename of the very same
        // file, when the new one had not come in yet, changes nothing).
        TFd oldFd(plinth::OpenFolderAt(workFd.fd, "Old/" + parent));
        if (oldFd && Exists(oldFd.fd, name)) {
          if (::renameat(oldFd.fd, name.c_str(), targetFd.fd, name.c_str()) == 0) changed = true;
          touched.insert(parent);
        }
      } else {
        // A file that is new to the folder goes again once it was moved in (it is then no
        // longer among the staged ones).
        TFd newFd(plinth::OpenFolderAt(workFd.fd, "New/" + parent));
        if (!(newFd && Exists(newFd.fd, name)) && Exists(targetFd.fd, name)) {
          if (::unlinkat(targetFd.fd, name.c_str(), 0) == 0) changed = true;
          touched.insert(parent);
        }
      }
    }
    // The folders it made, deepest first, when nothing else came into them meanwhile.
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
      std::string parent, name;
      Split(*it, parent, name);
      TFd parentFd(plinth::OpenFolderAt(rootFd.fd, parent));
      if (parentFd && ::unlinkat(parentFd.fd, name.c_str(), AT_REMOVEDIR) == 0) touched.insert(parent);
    }
    SyncFolders(rootFd.fd, touched);
  }
  // The folder is the old one now: the staged and the kept files are of no further use (an
  // undo cut short here finds nothing left to put back), and removing them makes room for
  // the reason, after a full disk too.
  if (workFd) {
    RemoveTree(workFd.fd, "New");
    RemoveTree(workFd.fd, "Old");
  }
  journal.state = "rolled-back";
  journal.reason = reason;
  journal.folders.clear();
  journal.files.clear();
  if (!workFd || WriteJournal(root, journal) != 0) RemoveTree(rootFd.fd, kWorkFolder);  // not even the reason
  ::fsync(rootFd.fd);
  return changed;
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
  if (archive.size() > download.size() && archive.compare(0, download.size(), download) == 0 &&
      archive.find('/', download.size()) == std::string::npos) {
    TFd downloadFd(plinth::OpenFolderAt(rootFd.fd, "Download"));
    if (downloadFd) ::unlinkat(downloadFd.fd, archive.substr(download.size()).c_str(), 0);
  }
  RemoveTree(rootFd.fd, kWorkFolder);
  ::fsync(rootFd.fd);
}

bool AllMovedIn(const std::string& folder, const TJournal& journal) {
  if (journal.state == "committed") return true;
  if (journal.state != "moving" || journal.files.empty()) return false;
  const std::string root = WithSlash(folder);
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd) return false;
  std::string parent, name;
  Split(journal.files.back().first, parent, name);
  TFd newFd(plinth::OpenFolderAt(rootFd.fd, std::string(kWorkFolder) + "/New/" + parent));
  TFd targetFd(plinth::OpenFolderAt(rootFd.fd, parent));
  return !(newFd && Exists(newFd.fd, name)) && targetFd && Exists(targetFd.fd, name);
}

TRecovery RecoverInstall(const std::string& folder, int waitMs) {
  TRecovery recovery;
  const std::string root = WithSlash(folder);
  {
    TFd rootFd(plinth::OpenFolder(root));
    if (!rootFd || !Exists(rootFd.fd, kWorkFolder)) return recovery;
  }
  const int lock = LockInstall(root, waitMs);
  if (lock < 0) {
    if (lock == -1) recovery.what = TRecovered::Busy;
    return recovery;
  }
  TFd held(lock);
  TJournal journal;
  if (!ReadJournal(root, journal)) {
    // The work folder was made, its journal not yet written: nothing came in.
    TFd rootFd(plinth::OpenFolder(root));
    TFd workFd(rootFd ? plinth::OpenFolderAt(rootFd.fd, kWorkFolder) : -1);
    struct stat st;
    if (workFd && ::fstatat(workFd.fd, "Journal", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      RemoveTree(rootFd.fd, kWorkFolder);
    return recovery;
  }
  if (journal.state == "rolled-back") {
    // Undone already; what is left of it goes, the reason waits for the person.
    TFd rootFd(plinth::OpenFolder(root));
    TFd workFd(rootFd ? plinth::OpenFolderAt(rootFd.fd, kWorkFolder) : -1);
    if (workFd) {
      RemoveTree(workFd.fd, "New");
      RemoveTree(workFd.fd, "Old");
    }
    return recovery;
  }
  if (AllMovedIn(root, journal)) {
    FinishInstall(root, journal);
    recovery.what = TRecovered::Completed;
    return recovery;
  }
  recovery.changedFiles = RollBack(root, journal, kReasonInterrupted);
  recovery.what = TRecovered::RolledBack;
  return recovery;
}

std::optional<std::string> TakeInstallNote(const std::string& folder) {
  const std::string root = WithSlash(folder);
  {
    TFd rootFd(plinth::OpenFolder(root));
    if (!rootFd || !Exists(rootFd.fd, kWorkFolder)) return std::nullopt;
  }
  const int lock = LockInstall(root, 0);
  if (lock < 0) return std::nullopt;
  TFd held(lock);
  TJournal journal;
  if (!ReadJournal(root, journal) || journal.state != "rolled-back") return std::nullopt;
  TFd rootFd(plinth::OpenFolder(root));
  if (!rootFd || !RemoveTree(rootFd.fd, kWorkFolder)) return std::nullopt;  // told only when it is forgotten
  ::fsync(rootFd.fd);
  return journal.reason;
}

std::string RolledBackText(const std::string& reason, bool lastTime) {
  return std::string(lastTime ? "上次升级没有完成" : "升级没有完成") + "（" + reason + "），程序已恢复为原来的版本。";
}

}  // namespace unpack
