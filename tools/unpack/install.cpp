#include "install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "install/journal.h"
#include "install/relpath.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace unpack {
namespace {

constexpr const char* kUpgradeFile = "Upgrade.txt";
// The person's reason for an archive that cannot be read.
constexpr const char* kDamagedArchive = "升级包已损坏或不是压缩包";

bool IsUpgradeFile(const std::string& rel) {
  std::string parent, name;
  Split(rel, parent, name);
  return ::strcasecmp(name.c_str(), kUpgradeFile) == 0;
}

// An entry's name as the person reads it: control characters as "?".
std::string Shown(const char* name) {
  std::string shown = name ? name : "";
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

// The folders below one open folder (the program folder, or the staged or the kept files'
// folder), each opened once (never through a link) and kept open while the install works in
// it: a package's files lie in a few folders, and opening every folder of a path again for
// each file would cost more than writing the file. A descriptor given out stays valid until
// the next Open of the same set.
class TFolders {
 public:
  void Reset(int base) {
    base_ = base;
    open_.clear();
  }
  // The folder rel ("" for the base itself), made when missing and make is set (mode 0755,
  // the umask applies): a descriptor of the set's own, or -error (-ELOOP for a link, -ENOTDIR
  // for a file on the way).
  int Open(const std::string& rel, bool make = false) {
    if (rel.empty()) return base_;
    if (const auto it = open_.find(rel); it != open_.end()) return it->second.fd;
    std::string parent, name;
    Split(rel, parent, name);
    const int parentFd = Open(parent, make);
    if (parentFd < 0) return parentFd;
    if (make && ::mkdirat(parentFd, name.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    TFd fd(OpenInside(parentFd, name));
    if (!fd) return fd.fd;
    // A process may hold few descriptors: beyond a handful of folders the set starts afresh.
    if (open_.size() >= kKeptOpen) open_.clear();
    return open_.emplace(rel, std::move(fd)).first->second.fd;
  }
  // Syncs the folders and every folder above them (the base included): 0 or the first error.
  int Sync(const std::set<std::string>& folders) {
    std::set<std::string> all{""};
    for (const std::string& f : folders) {
      for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
        all.insert(f.substr(0, slash));
      all.insert(f);
    }
    for (const std::string& f : all) {
      const int fd = Open(f);
      if (fd < 0) return -fd;
      if (const int rc = SyncFolder(fd)) return rc;
    }
    return 0;
  }

 private:
  static constexpr size_t kKeptOpen = 64;
  int base_ = -1;
  std::map<std::string, TFd> open_;
};

archive* OpenReader(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_fd(a, fd, 64 * 1024) != ARCHIVE_OK) {
    std::fprintf(stderr, "QOB_Compress.JW: %s\n", archive_error_string(a));
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

bool Installable(archive_entry* entry) {
  const mode_t type = archive_entry_filetype(entry);
  return (type == AE_IFREG || type == AE_IFDIR) && !archive_entry_hardlink(entry) && !archive_entry_symlink(entry);
}

// What the first pass learns: each entry's size (in archive order, folders 0), and their
// total as the disk will hold it.
struct TSizes {
  std::vector<int64_t> entries;
  int64_t total = 0;
};

// The entry's size: the one its header gives, or (when it gives none) what its data inflates
// to, counted up to the limit. -1 when the data cannot be read.
int64_t EntrySize(archive* a, archive_entry* entry, int64_t limit) {
  if (archive_entry_filetype(entry) != AE_IFREG) return 0;
  if (archive_entry_size_is_set(entry)) return std::max<int64_t>(archive_entry_size(entry), 0);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int64_t end = 0;
  int r;
  while ((r = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
    end = std::max<int64_t>(end, offset + static_cast<int64_t>(size));
    if (end > limit) return end;
  }
  return r == ARCHIVE_EOF ? end : -1;
}

// First pass: every entry must be a plain file or folder with a safe name, and their sizes
// together within the limit; why says which is not.
int Examine(int fd, int64_t limit, int64_t blockSize, TSizes& sizes, std::string& why) {
  archive* a = OpenReader(fd);
  if (!a) {
    why = kDamagedArchive;
    return kUnreadable;
  }
  archive_entry* entry = nullptr;
  int rc = kOk;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname(entry);
    if (!name || SafeName(name).empty()) {
      why = "升级包中有不安全的文件名(" + Shown(name) + ")";
      rc = kRefused;
      break;
    }
    if (!Installable(entry)) {
      why = "升级包中的(" + Shown(name) + ")不是普通文件或文件夹";
      rc = kRefused;
      break;
    }
    const bool read = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_size_is_set(entry);
    const int64_t size = EntrySize(a, entry, limit - sizes.total);
    if (size < 0) {
      r = ARCHIVE_FATAL;
      break;
    }
    sizes.entries.push_back(size);
    // On the disk each file takes whole blocks.
    sizes.total += size > limit ? size : (size + blockSize - 1) / blockSize * blockSize;
    if (sizes.total > limit) {
      why =
          "升级包解压后的大小(" + plinth::SizeText(sizes.total) + ")超过了允许的大小(" + plinth::SizeText(limit) + ")";
      rc = kRefused;
      break;
    }
    if (!read) archive_read_data_skip(a);
  }
  if (rc == kOk && r != ARCHIVE_EOF) {
    std::fprintf(stderr, "QOB_Compress.JW: %s\n", archive_error_string(a));
    why = kDamagedArchive;
    rc = kUnreadable;
  }
  archive_read_free(a);
  return rc;
}

// What the archive brings, under the names it gets in the program folder.
struct TContent {
  std::vector<std::string> files;  // in archive order, each once
  std::vector<std::string> folders;
};

class TInstall {
 public:
  TInstall(std::string root, const std::atomic<bool>& stop, std::string& why,
           const std::function<std::string()>& stopReason)
      : root_(std::move(root)), stop_(stop), why_(why), stopReason_(stopReason) {}

  int Run(const std::string& archive);

 private:
  int Fail(int code, const std::string& why) {
    if (why_.empty()) why_ = why;
    return code;
  }
  int Undo(int code, const std::string& reason);
  int Stopped() { return Undo(kStopped, stopReason_ ? stopReason_() : std::string(kReasonStopped)); }
  std::string Resolve(const std::string& name);
  int Extract(int archiveFd);
  int WriteEntry(archive* a, archive_entry* entry, const std::string& rel, int64_t size);
  int Plan();
  int OpenKept();
  int MoveIn();
  int TakeOver();

  std::string root_;
  const std::atomic<bool>& stop_;
  std::string& why_;
  const std::function<std::string()>& stopReason_;
  TFd rootFd_;
  TFd workFd_;
  TFd stagedFd_;  // the work folder's New/
  TFd keptFd_;    // its Old/, once a file is kept
  TFolders program_, staged_, kept_;
  TJournal journal_;
  TContent content_;
  TSizes sizes_;
  // The names of the program folder's folders, as Resolve looks them up: the folder part of
  // an archive's name as it is found, and the entries of each folder found (exactly, and
  // without regard to case: the first one a listing gives).
  struct TNames {
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> folded;
  };
  std::map<std::string, std::string> foundFolders_;
  std::map<std::string, TNames> names_;
};

std::string Folded(const std::string& name) { return plinth::AsciiLowered(name); }

std::string TInstall::Resolve(const std::string& name) {
  // An existing file or folder is met under its own spelling ("config/x" finds "Config/x"), as
  // NativePath finds it. The folder part is looked up once for all of its files, and each
  // folder found is listed once: a lookup for each file would read the folder again each time.
  std::string parent, last;
  Split(name, parent, last);
  auto folder = foundFolders_.find(parent);
  if (folder == foundFolders_.end()) {
    std::string found = parent;
    if (!parent.empty()) {
      const std::string native = plinth::NativePath(root_ + parent);
      if (native.size() > root_.size() && native.compare(0, root_.size(), root_) == 0)
        found = native.substr(root_.size());
    }
    folder = foundFolders_.emplace(parent, found).first;
  }
  const std::string& dir = folder->second;
  auto names = names_.find(dir);
  if (names == names_.end()) {
    TNames listed;  // none when the folder is not there: the names are then as the archive gives them
    if (DIR* d = ::opendir((root_ + dir).c_str())) {
      while (const dirent* e = ::readdir(d)) {
        listed.exact.insert(e->d_name);
        listed.folded.emplace(Folded(e->d_name), e->d_name);
      }
      ::closedir(d);
    }
    names = names_.emplace(dir, std::move(listed)).first;
  }
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  if (names->second.exact.count(last)) return prefix + last;
  const auto match = names->second.folded.find(Folded(last));
  return prefix + (match == names->second.folded.end() ? last : match->second);
}

int TInstall::Undo(int code, const std::string& reason) {
  if (why_.empty()) why_ = reason;
  const TUndo undo = RollBack(root_, journal_, reason);
  if (!undo.finished) {
    // Stopped short: the person hears which files, and that the next start goes on with it.
    TInstallNote note;
    note.kind = TInstallNote::TKind::Unfinished;
    note.reason = why_;
    for (const std::string& f : undo.left)
      if (f.back() != '/') note.files.push_back(f);
    why_ = RolledBackText(note, false);
  }
  return code;
}

// Writes the entry's data, at most size bytes (what the first pass found): data that inflates
// past it fails (-3) at the size. Not synced here: the staged files are synced together once
// all are written (Extract).
int TInstall::WriteEntry(archive* a, archive_entry* entry, const std::string& rel, int64_t size) {
  std::string parent, name;
  Split(rel, parent, name);
  const int folder = staged_.Open(parent, true);
  if (folder < 0) return -folder;
  const mode_t mode = archive_entry_perm(entry) & 0777;
  const auto create = [&] {
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? mode : 0644);
  };
  TFd file(create());
  if (!file && errno == EEXIST) {
    ::unlinkat(folder, name.c_str(), 0);  // an entry the archive holds twice: the later one counts
    file = TFd(create());
  }
  if (!file) return errno;
  const void* block = nullptr;
  size_t length = 0;
  la_int64_t offset = 0;
  la_int64_t end = 0;
  int r;
  while ((r = archive_read_data_block(a, &block, &length, &offset)) == ARCHIVE_OK) {
    if (stop_) return -1;
    if (offset < 0 || static_cast<int64_t>(length) > size - offset) return -3;
    const char* p = static_cast<const char*>(block);
    la_int64_t at = offset;
    while (length > 0) {
      const ssize_t n = ::pwrite(file.fd, p, length, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ENOSPC;
      p += n;
      at += n;
      length -= static_cast<size_t>(n);
    }
    end = std::max(end, at);
  }
  if (r != ARCHIVE_EOF) return -2;
  if (size > end && ::ftruncate(file.fd, size) != 0) return errno;
  if (archive_entry_mtime_is_set(entry)) {
    const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    ::futimens(file.fd, times);
  }
  return 0;
}

int TInstall::Extract(int archiveFd) {
  archive* a = OpenReader(archiveFd);
  if (!a) return Undo(kUnreadable, kDamagedArchive);
  struct Closer {
    archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  std::set<std::string> seen;
  archive_entry* entry = nullptr;
  size_t index = 0;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    if (stop_) return Stopped();
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? SafeName(raw) : std::string();
    // Examined already; tested again in case the archive changed in between (an entry more
    // than the first pass counted is such a change).
    if (name.empty() || !Installable(entry) || index >= sizes_.entries.size())
      return Undo(kRefused, "升级包在检查之后被改动了");
    const int64_t size = sizes_.entries[index++];
    const std::string rel = Resolve(name);
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      if (const int made = staged_.Open(rel, true); made < 0) return Undo(kWriteFailed, plinth::FileErrorCause(-made));
      if (seen.insert(rel + "/").second) content_.folders.push_back(rel);
      continue;
    }
    const int rc = WriteEntry(a, entry, rel, size);
    if (rc == -1 || stop_) return Stopped();
    if (rc == -3) {
      std::fprintf(stderr, "QOB_Compress.JW: %s: more data than its size %lld\n", rel.c_str(),
                   static_cast<long long>(size));
      return Undo(kRefused, "升级包中的文件(" + rel + ")比它声明的大小(" + plinth::SizeText(size) + ")大");
    }
    if (rc == -2) {
      std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", rel.c_str(), archive_error_string(a));
      return Undo(kUnreadable, kDamagedArchive);
    }
    if (rc != 0) {
      std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", rel.c_str(), std::strerror(rc));
      return Undo(kWriteFailed, plinth::FileErrorCause(rc));
    }
    if (seen.insert(rel).second) content_.files.push_back(rel);
  }
  if (r != ARCHIVE_EOF) {
    std::fprintf(stderr, "QOB_Compress.JW: %s\n", archive_error_string(a));
    return Undo(kUnreadable, kDamagedArchive);
  }
  // The staged files, their data and their names, on disk before the journal says that files
  // move (Run) and so before the first of them moves: one sync of the whole file system, as
  // fast as the disk can take everything that was written, instead of one for each file, which
  // waits for the disk once per file. The file system's write-back errors since the work folder
  // was opened (before the first file) are its answer (since Linux 5.8): a file whose data did
  // not reach the disk fails the install here. Then each staged folder, for file systems whose
  // sync of the whole leaves folders out (after that sync a folder costs next to nothing).
  // A power cut before these syncs end finds the journal saying "staging" (or nothing): the
  // program folder is untouched, and the work folder goes.
  if (::syncfs(workFd_.fd) != 0) {
    const int err = errno;
    std::fprintf(stderr, "QOB_Compress.JW: syncfs: %s\n", std::strerror(err));
    return Undo(kWriteFailed, plinth::FileErrorCause(err));
  }
  std::set<std::string> folders(content_.folders.begin(), content_.folders.end());
  for (const std::string& f : content_.files) {
    std::string parent, name;
    Split(f, parent, name);
    folders.insert(parent);
  }
  if (const int rc = staged_.Sync(folders)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  return kOk;
}

int TInstall::Plan() {
  std::set<std::string> planned, present;
  // Every folder a file or folder entry needs: present as a folder, or made by the install.
  auto need = [&](const std::string& rel) -> bool {
    if (present.count(rel) || planned.count(rel)) return true;
    size_t pos = 0;
    bool missing = false;
    while (pos <= rel.size()) {
      size_t next = rel.find('/', pos);
      if (next == std::string::npos) next = rel.size();
      const std::string prefix = rel.substr(0, next);
      pos = next + 1;
      if (prefix.empty()) continue;
      if (!missing && !present.count(prefix)) {
        // Only through real folders: a link is in the way like a file.
        const int fd = program_.Open(prefix);
        if (fd >= 0) {
          present.insert(prefix);
          continue;
        }
        if (-fd != ENOENT) {
          why_ = -fd == ELOOP     ? "升级包中的(" + prefix + ")与程序目录中的链接冲突"
                 : -fd == ENOTDIR ? "升级包中的(" + prefix + ")与程序目录中的文件冲突"
                                  : "程序目录中的(" + prefix + ")无法打开：" + plinth::FileErrorCause(-fd);
          return false;
        }
        missing = true;
      }
      if (missing && planned.insert(prefix).second) journal_.folders.push_back(prefix);
    }
    return true;
  };
  for (const std::string& f : content_.folders)
    if (!need(f)) return kRefused;
  std::vector<std::pair<std::string, bool>> last;
  for (const std::string& f : content_.files) {
    std::string parent, name;
    Split(f, parent, name);
    if (!parent.empty() && !need(parent)) return kRefused;
    bool replaces = false;
    if (!planned.count(parent)) {
      const int fd = program_.Open(parent);
      struct stat st;
      if (fd >= 0 && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
          why_ = "升级包中的文件(" + f + ")与程序目录中的文件夹冲突";
          return kRefused;
        }
        replaces = true;
      }
    }
    // "Upgrade.txt" comes in last: it says which version is installed.
    (IsUpgradeFile(f) ? last : journal_.files).emplace_back(f, replaces);
  }
  journal_.files.insert(journal_.files.end(), last.begin(), last.end());
  return kOk;
}

// Opens the work folder's Old/, made when missing, for the kept files.
int TInstall::OpenKept() {
  if (keptFd_) return 0;
  if (::mkdirat(workFd_.fd, "Old", 0700) != 0 && errno != EEXIST) return errno;
  keptFd_ = TFd(OpenInside(workFd_.fd, "Old"));
  if (!keptFd_) return -keptFd_.fd;
  kept_.Reset(keptFd_.fd);
  return 0;
}

// The journal says "moving" on disk, and the staged files are on disk (Extract), before this
// begins: a file renamed into the program folder is always whole, whichever renames a power
// cut keeps, and the recorded undo takes out every new one that is no longer staged.
int TInstall::MoveIn() {
  // A folder new to the program folder (in one that is there) comes in whole, by one rename of
  // its staged folder with everything in it, unless a version file lies in it (that one comes
  // in last, on its own). The undo takes its files and folders out as it takes out those that
  // came one by one: each new file that is no longer staged, then each folder made.
  const std::set<std::string> made(journal_.folders.begin(), journal_.folders.end());
  std::set<std::string> whole;
  for (const std::string& f : journal_.folders) {
    std::string parent, name;
    Split(f, parent, name);
    if (!made.count(parent)) whole.insert(f);
  }
  // The folder that comes in whole with rel in it, or "".
  const auto wholeOf = [&](const std::string& rel) {
    for (size_t slash = rel.find('/');; slash = rel.find('/', slash + 1)) {
      const std::string prefix = rel.substr(0, slash);
      if (whole.count(prefix)) return prefix;
      if (slash == std::string::npos) return std::string();
    }
  };
  for (const auto& [rel, replaces] : journal_.files)
    if (IsUpgradeFile(rel)) whole.erase(wholeOf(rel));

  for (const std::string& f : journal_.folders) {
    if (!wholeOf(f).empty()) continue;
    std::string parent, name;
    Split(f, parent, name);
    const int fd = program_.Open(parent);
    if (fd < 0) return Undo(kWriteFailed, plinth::FileErrorCause(-fd));
    if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST)
      return Undo(kWriteFailed, plinth::FileErrorCause(errno));
  }

  // Every file that is replaced is kept first, as a second name of the same file, on disk
  // before the first file moves: from here on each file is either the old one or the new one,
  // and the old one can always come back.
  bool keptAside = true;
  std::set<std::string> keptFolders;
  for (const auto& [rel, replaces] : journal_.files) {
    if (!replaces) continue;
    std::string parent, name;
    Split(rel, parent, name);
    if (const int rc = OpenKept()) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
    const int from = program_.Open(parent);
    const int to = kept_.Open(parent, true);
    if (from < 0 || to < 0) return Undo(kWriteFailed, plinth::FileErrorCause(from < 0 ? -from : -to));
    if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) {
      if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV) {
        keptAside = false;  // no second names here: each is moved aside just before its turn
        break;
      }
      if (errno != EEXIST) return Undo(kWriteFailed, plinth::FileErrorCause(errno));
    }
    keptFolders.insert(parent);
  }
  // Old/ itself, and its entry in the work folder, with the folders that hold the kept files.
  if (!keptFolders.empty()) {
    if (const int rc = kept_.Sync(keptFolders)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
    if (const int rc = SyncFolder(workFd_.fd)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  }

  // The program folder's folders that files came into since they were last synced; each is
  // synced with the folders above it (which hold the folders that the install made).
  std::set<std::string> touched(journal_.folders.begin(), journal_.folders.end());
  std::set<std::string> keptSynced;  // the folders of Old/ on disk already, when files are moved aside
  std::set<std::string> moved;       // the folders in whole
  const auto moveWhole = [&](const std::string& folder) {
    if (!moved.insert(folder).second) return 0;
    std::string parent, name;
    Split(folder, parent, name);
    const int target = program_.Open(parent);
    const int staged = staged_.Open(parent);
    if (target < 0 || staged < 0) return target < 0 ? -target : -staged;
    if (::renameat(staged, name.c_str(), target, name.c_str()) != 0) return errno;
    touched.insert(folder);
    return 0;
  };
  // The folders in whole that no file brought in (only folders are in them).
  const auto moveRest = [&] {
    for (const std::string& f : whole)
      if (const int rc = moveWhole(f)) return rc;
    return 0;
  };
  bool synced = false;
  for (const auto& [rel, replaces] : journal_.files) {
    if (stop_) return Stopped();
    std::string parent, name;
    Split(rel, parent, name);
    if (const std::string in = wholeOf(parent); !in.empty()) {
      if (const int rc = moveWhole(in)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
      continue;
    }
    if (IsUpgradeFile(rel) && !synced) {
      // Everything else is on disk before the version changes.
      if (const int rc = moveRest()) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
      if (const int rc = program_.Sync(touched)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
      touched.clear();
      synced = true;
    }
    if (replaces && !keptAside) {
      if (const int rc = OpenKept()) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
      const int target = program_.Open(parent);
      const int old = kept_.Open(parent, true);
      if (target < 0 || old < 0) return Undo(kWriteFailed, plinth::FileErrorCause(target < 0 ? -target : -old));
      if (::renameat(target, name.c_str(), old, name.c_str()) != 0 && errno != ENOENT)
        return Undo(kWriteFailed, plinth::FileErrorCause(errno));
      // The first time in a folder also the folders above it, which it may have made.
      int rc = 0;
      if (!keptSynced.insert(parent).second)
        rc = SyncFolder(kept_.Open(parent));
      else if ((rc = kept_.Sync({parent})) == 0)
        rc = SyncFolder(workFd_.fd);
      if (rc) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
    }
    const int target = program_.Open(parent);
    const int staged = staged_.Open(parent);
    if (target < 0 || staged < 0) return Undo(kWriteFailed, plinth::FileErrorCause(target < 0 ? -target : -staged));
    // A rename: a running program keeps the file it has open or mapped.
    if (::renameat(staged, name.c_str(), target, name.c_str()) != 0)
      return Undo(kWriteFailed, plinth::FileErrorCause(errno));
    touched.insert(parent);
  }
  if (const int rc = moveRest()) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  // Committed (Run) only once every file is in on disk.
  if (const int rc = program_.Sync(touched)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  return kOk;
}

// What an earlier install left: finished or undone first. One whose undo stopped short, or
// whose journal cannot be trusted, stays for the person and nothing is installed over it; a
// work folder that is not this user's is left alone too.
int TInstall::TakeOver() {
  RecoverInstallLocked(root_);
  int fd;
  switch (OpenWorkFolder(rootFd_.fd, &fd)) {
    case TWorkFolder::Missing: return kOk;
    case TWorkFolder::Link:
      // Not followed; only the link goes.
      if (::unlinkat(rootFd_.fd, kWorkFolder, 0) != 0) return Fail(kWriteFailed, plinth::FileErrorCause(errno));
      return kOk;
    case TWorkFolder::Foreign:
      return Fail(kBusy, std::string("程序目录中的(") + kWorkFolder + ")不是本用户的安装文件夹，请检查后删除它");
    case TWorkFolder::Own: ::close(fd); break;
  }
  const std::optional<TInstallNote> note = ReadInstallNote(root_, false);
  if (note && note->kind != TInstallNote::TKind::RolledBack) return Fail(kBusy, RolledBackText(*note, true));
  return kOk;
}

int TInstall::Run(const std::string& archive) {
  std::string lockFailure;
  const int lock = LockInstall(root_, 0, &lockFailure);
  if (lock == -1) return Fail(kBusy, "另一个升级正在进行");
  if (lock < 0) return Fail(kWriteFailed, lockFailure);
  TFd held(lock);
  if (stop_) return Fail(kStopped, stopReason_ ? stopReason_() : std::string(kReasonStopped));
  rootFd_ = TFd(plinth::OpenFolder(root_));
  if (!rootFd_) return Fail(kWriteFailed, "程序目录无法打开：" + plinth::FileErrorCause(-rootFd_.fd));
  program_.Reset(rootFd_.fd);
  if (const int rc = TakeOver(); rc != kOk) return rc;

  TFd archiveFd(plinth::OpenForReading(archive));
  if (!archiveFd) {
    std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", archive.c_str(), std::strerror(-archiveFd.fd));
    return Fail(kUnreadable, -archiveFd.fd == ENOENT ? std::string("升级包不存在")
                                                     : "升级包无法打开：" + plinth::FileErrorCause(-archiveFd.fd));
  }
  // The files must fit the limit, and (below) the free space of the folder's disk, before any
  // is written.
  struct statvfs disk {};
  if (::fstatvfs(rootFd_.fd, &disk) != 0) return Fail(kWriteFailed, plinth::FileErrorCause(errno));
  const int64_t blockSize = std::max<int64_t>(static_cast<int64_t>(disk.f_frsize), 1);
  std::string refused;
  if (const int examined = Examine(archiveFd.fd, kMaxInstallSize, blockSize, sizes_, refused); examined != kOk)
    return Fail(examined, refused);

  // An undone install's note is superseded by this install's outcome.
  if (!RemoveWorkFolder(rootFd_.fd) && ::faccessat(rootFd_.fd, kWorkFolder, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
    return Fail(kWriteFailed, "上次升级的安装文件夹无法删除");
  if (::mkdirat(rootFd_.fd, kWorkFolder, 0700) != 0) return Fail(kWriteFailed, plinth::FileErrorCause(errno));
  workFd_ = TFd(OpenInside(rootFd_.fd, kWorkFolder));
  if (!workFd_) return Fail(kWriteFailed, plinth::FileErrorCause(-workFd_.fd));

  journal_.state = kStaging;
  // The package as the folder's own path names it (the program folder may be reached by a link).
  {
    const size_t slash = archive.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : archive.substr(0, slash + 1);
    char real[PATH_MAX];
    journal_.archive = ::realpath(dir.c_str(), real) ? WithSlash(real) + archive.substr(slash + 1) : archive;
  }
  if (const int rc = WriteJournal(root_, journal_)) {
    RemoveWorkFolder(rootFd_.fd);  // nothing of the program folder changed, nothing recorded
    return Fail(kWriteFailed, plinth::FileErrorCause(rc));
  }
  // Too little room is undone at once, its reason kept for the person like any full disk's.
  if (::fstatvfs(workFd_.fd, &disk) != 0) return Undo(kWriteFailed, plinth::FileErrorCause(errno));
  if (const auto free = static_cast<int64_t>(
          std::min<unsigned long long>(static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize, INT64_MAX));
      sizes_.total > free)
    return Undo(kWriteFailed, plinth::FileErrorCause(ENOSPC) + "(解压需要 " + plinth::SizeText(sizes_.total) +
                                  "，只有 " + plinth::SizeText(free) + " 可用)");
  if (::mkdirat(workFd_.fd, "New", 0700) != 0) return Undo(kWriteFailed, plinth::FileErrorCause(errno));
  stagedFd_ = TFd(OpenInside(workFd_.fd, "New"));
  if (!stagedFd_) return Undo(kWriteFailed, plinth::FileErrorCause(-stagedFd_.fd));
  staged_.Reset(stagedFd_.fd);

  if (const int rc = Extract(archiveFd.fd); rc != kOk) return rc;
  if (const int rc = Plan(); rc != kOk) return Undo(rc, why_);
  if (stop_) return Stopped();
  journal_.state = kMoving;
  if (const int rc = WriteJournal(root_, journal_)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  if (const int rc = MoveIn(); rc != kOk) return rc;

  // Everything is in, on disk. Only a journal that says so keeps it: one that cannot undoes it.
  TJournal committed = journal_;
  committed.state = kCommitted;
  if (const int rc = WriteJournal(root_, committed)) return Undo(kWriteFailed, plinth::FileErrorCause(rc));
  FinishInstall(root_, committed);
  return kOk;
}

}  // namespace

int InstallArchive(const std::string& archive, const std::string& folder, const std::atomic<bool>& stop,
                   std::string& why, const std::function<std::string()>& stopReason) {
  why.clear();
  TInstall install(WithSlash(folder), stop, why, stopReason);
  return install.Run(archive);
}

}  // namespace unpack
