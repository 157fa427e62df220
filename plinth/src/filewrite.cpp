/*
 * Writes files so that readers see either the old or the whole new content, and opens files
 * without following a link as their last component. TFileReplacement needs Begin, Write and Commit
 * in that order. Begin creates a hidden, uniquely named temporary beside the target. Commit fsyncs
 * it, renames it over the target and fsyncs the folder, and any failure or destruction before that
 * removes the temporary. Folders under the program's folder are walked one component at a time by
 * OpenBelow. Stale temporaries of ended processes are removed the first time this process writes
 * into a folder. The open functions return a descriptor or a negated error, and the replacement
 * returns 0 or a positive error.
 */
#include "plinth/filewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>

#include "plinth/errors.h"
#include "plinth/fd.h"
#include "plinth/files.h"

namespace plinth {
namespace {

// Begin appends this suffix and IsTemporaryName requires it, which is how RemoveStaleTemporaries
// tells temporaries from other files.
constexpr std::string_view kTemporaryEnd = ".tmp";

// A negative descriptor means none is open, so Abandon can pass an unset folder descriptor.
void CloseFd(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

// The folder part (ending in "/", or empty for the working folder) and the last component.
void Split(const std::string& path, std::string& folder, std::string& name) {
  // For "a/b/c.txt" folder is "a/b/" and name is "c.txt"; for "c.txt" folder is empty; for "a/b/"
  // name is empty, which callers refuse with EISDIR.
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(std::string_view text) {
  // Eighteen digits at most, so the value always fits in a long long and std::stoll in
  // IsTemporaryName cannot overflow; empty text is not a number.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// When this code was loaded: at the start of the process that links it, or when the library
// holding it was loaded. In nanoseconds of the wall clock, as file times are.
const long long g_loadedNs = [] {
  // Taken once during static initialisation; RemoveStaleTemporaries keeps any temporary changed at
  // or after this moment.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}();

// Removes the stale temporary files of the folder the first time this process writes there.
void CleanFolderOnce(const std::string& folder) {
  static std::mutex mutex;
  // Shared by all threads and keyed by the folder as spelled, so two spellings of one folder are
  // each cleaned once.
  static std::set<std::string> cleaned;
  {
    std::lock_guard lock(mutex);
    // Only the first caller for a folder goes on to clean; the lock is dropped before the scan, so
    // writers to other folders never wait for it.
    if (!cleaned.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}

// Opens each component of rest below the folder fd. A ".." is refused: nothing below a
// folder leads out of it. A link in place of a folder is followed only when links allows it
// and it belongs to the owner of the folder that holds it (as the kernel does in shared
// folders): one that someone else planted there is refused.
int OpenBelow(int fd, const std::string& rest, TFolderLinks links) {
  // Owns fd: each path closes it or returns it or its successor. Empty and "." components are
  // skipped, so "a//./b" opens a, then b.
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    const std::string part = rest.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(fd);
      return -kOutsideFolder;
    }
    int sub;
    // O_NOFOLLOW first, so a link is opened only after the owner check below.
    do sub = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (sub < 0 && errno == EINTR);
    int err = errno;
    // A link refused under O_NOFOLLOW and a non-folder both fail this way; fstatat without
    // following tells which one it is.
    if (sub < 0 && (err == ELOOP || err == ENOTDIR)) {
      struct stat link, holder;
      if (::fstatat(fd, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        // A link left unopened reports ELOOP, while a plain file keeps ENOTDIR.
        err = ELOOP;
        if (links == TFolderLinks::OwnersOnly && ::fstat(fd, &holder) == 0 && link.st_uid == holder.st_uid) {
          do sub = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          while (sub < 0 && errno == EINTR);
          // After a successful open errno is stale, but err is read only when sub is negative.
          err = errno;
        }
      }
    }
    ::close(fd);
    // The parent is closed either way, so a failure leaves nothing open.
    if (sub < 0) return -err;
    fd = sub;
  }
  return fd;
}

}  // namespace

// Maps a positive errno or one of this library's own codes to a message for the user; an unknown
// code gets a text carrying its number.
std::string FileErrorCause(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case kFolderNotWritable: return "文件夹不可写";
    case EACCES:
    case EPERM: return "没有写入的权限";
    case EROFS: return "磁盘是只读的";
    case ELOOP: return "它是一个链接";
    case kOutsideFolder: return "路径指向文件夹之外";
    case kNotRegularFile:
    case ENXIO: return "它不是普通文件";
    case EISDIR: return "它是一个文件夹";
    case ENOENT: return "文件夹不存在";
    case ENOTDIR: return "路径中有一部分不是文件夹";
    case ENAMETOOLONG: return "文件名太长";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case EIO: return "磁盘读写错误";
    case EEXIST: return "文件已经存在";
    case EBUSY:
    case ETXTBSY: return "文件正在使用中";
    default: return "系统错误(" + std::to_string(error) + ")";
  }
}

std::string WriteFailureText(const std::string& fileName, int error) {
  return "无法写入文件(" + fileName + ")：" + FileErrorCause(error);
}

std::string SizeText(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  long long unit = 1024;
  size_t u = 0;
  // Climbs while at least 1024 of the current unit remain, stopping at TB, so larger sizes count
  // TB past 1024.
  while (u + 1 < std::size(kUnits) && bytes / unit >= 1024) {
    unit *= 1024;
    ++u;
  }
  // The remainder below one unit gives the first decimal, truncated: 1536 gives "1.5 KB"
  // (512*10/1024 = 5), 2047 gives "1.9 KB", and 3145728 gives "3 MB" with no ".0".
  const long long tenths = bytes % unit * 10 / unit;
  return std::to_string(bytes / unit) + (tenths ? "." + std::to_string(tenths) : std::string()) + " " + kUnits[u];
}

int OpenFolder(const std::string& folder) noexcept {
  try {
    const std::string root = ProgramDir();
    int fd;
    // A plain text prefix test against ProgramDir: only then is the root opened by path and the
    // rest walked by OpenBelow, refusing ".." and links of other owners. Any other folder is
    // opened in one call, following links, and an empty one means ".".
    if (!folder.empty() && folder.size() >= root.size() && folder.compare(0, root.size(), root) == 0) {
      do fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      while (fd < 0 && errno == EINTR);
      if (fd < 0) return -errno;
      return OpenBelow(fd, folder.substr(root.size()), TFolderLinks::OwnersOnly);
    }
    do fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
  } catch (...) {
    return -ENOMEM;
  }
}

int OpenFolderAt(int base, const std::string& relative, TFolderLinks links) noexcept {
  try {
    // OpenBelow closes what it gets, so it is given a duplicate and the caller's base stays open.
    const int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? -errno : OpenBelow(fd, relative, links);
  } catch (...) {
    return -ENOMEM;
  }
}

// ".data.ini.1234.7.tmp" gives rest "data.ini.1234.7", counter "7" and pid 1234. Both searches run
// from the right, so dots inside the stem are allowed, but the stem and counter must not be empty.
bool IsTemporaryName(std::string_view name, long long* pid) {
  // .<name>.<pid>.<n>.tmp
  if (name.size() < 1 + kTemporaryEnd.size() || name[0] != '.' ||
      name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd)
    return false;
  const std::string_view rest = name.substr(1, name.size() - 1 - kTemporaryEnd.size());
  const size_t counterDot = rest.rfind('.');
  if (counterDot == std::string_view::npos || counterDot == 0 || !AllDigits(rest.substr(counterDot + 1))) return false;
  // counterDot is above 0 here, so counterDot - 1 cannot wrap.
  const size_t pidDot = rest.rfind('.', counterDot - 1);
  if (pidDot == std::string_view::npos || pidDot == 0) return false;
  const std::string_view owner = rest.substr(pidDot + 1, counterDot - pidDot - 1);
  if (!AllDigits(owner)) return false;
  if (pid) *pid = std::stoll(std::string(owner));
  return true;
}

void RemoveStaleTemporaries(const std::string& folder) noexcept {
  try {
    const int fd = OpenFolder(folder);
    if (fd < 0) return;
    // On success fdopendir takes over fd and closedir closes it, so only a failed fdopendir needs
    // the manual close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    // Closes the stream on every exit, including an exception thrown in the loop.
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      long long owner = 0;
      if (!IsTemporaryName(entry->d_name, &owner)) continue;
      // This process's own temporaries are live, and numbers outside the positive pid_t range name
      // no process.
      if (owner <= 0 || owner == ::getpid() || owner > 0x7fffffff) continue;
      // Signal 0 only probes; EPERM means the process exists under another user.
      if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM) continue;  // its writer still runs
      struct stat st;
      // Not following links and accepting only regular files, so a link or folder with a matching
      // name is never unlinked.
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      const long long changed = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
      // A file changed since this code was loaded is kept even when kill finds no process of that
      // number.
      if (changed >= g_loadedNs) continue;
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  } catch (...) {
  }
}

// An unfinished replacement leaves no temporary behind.
TFileReplacement::~TFileReplacement() { Abandon(); }

// Each step checks its own field, so repeated calls do nothing more. temp_ is unlinked only while
// set, and Commit clears it after the rename so the target is not removed.
void TFileReplacement::Abandon() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, temp_.c_str(), 0);
  temp_.clear();
  CloseFd(dirFd_);
  dirFd_ = -1;
}

int TFileReplacement::Fail(int error) noexcept {
  Abandon();
  return error;
}

int TFileReplacement::Begin(const std::string& fileName, const TReplaceOptions& options) noexcept {
  // Static and atomic, so concurrent Begins in one process get different names even for the same
  // stem and pid.
  static std::atomic<unsigned> counter{0};
  // A second Begin first drops any earlier unfinished temporary.
  Abandon();
  try {
    path_ = NativePath(fileName);
    std::string folder;
    Split(path_, folder, name_);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    const int dirFd = OpenFolder(folder);
    // OpenFolder's negated error is made positive, as Begin returns positive errors.
    if (dirFd < 0) return -dirFd;
    dirFd_ = dirFd;
    CleanFolderOnce(folder);

    // The temporary name starts with "." and ends in ".tmp", so no file mask of ours matches
    // it; a long name is cut so that the temporary one still fits.
    const std::string pid = std::to_string(::getpid());
    // Leaves room for the leading dot, the pid, two more dots with up to ten counter digits, and
    // ".tmp". With NAME_MAX 255 and pid "1234", room is 255-1-4-12-4 = 234 bytes of the name.
    const size_t room = NAME_MAX - 1 - pid.size() - 12 - kTemporaryEnd.size();
    const std::string stem = name_.size() > room ? name_.substr(0, room) : name_;
    // O_EXCL never reuses an existing name; EEXIST or EINTR moves on to the next counter, for up
    // to 101 tries.
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_ = "." + stem + "." + pid + "." + std::to_string(counter++) + std::string(kTemporaryEnd);
      fd_ = ::openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
      if (fd_ >= 0) break;
      const int err = errno;
      if ((err != EEXIST && err != EINTR) || attempt >= 100) {
        // Cleared first so Fail does not unlink a name this call never created; EACCES or EPERM
        // here means the folder refuses new files.
        temp_.clear();
        return Fail(err == EACCES || err == EPERM ? kFolderNotWritable : err);
      }
    }
    struct stat st;
    // forceMode sets exactly options.mode with no umask. Without it, and with no regular file at
    // the name, the temporary keeps the mode openat gave it.
    if (options.forceMode) {
      if (::fchmod(fd_, options.mode & 07777) != 0) return Fail(errno);
    } else if (::fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      // The replaced file's permissions stay (as far as this user may give them).
      ::fchmod(fd_, st.st_mode & 07777);
    }
    // Success leaves fd_, dirFd_ and temp_ set for Write and Commit.
    return 0;
  } catch (...) {
    return Fail(ENOMEM);
  }
}

int TFileReplacement::Write(const void* data, std::size_t size) noexcept {
  // EBADF when Begin did not succeed or an earlier step failed, since Fail closes fd_.
  if (fd_ < 0) return EBADF;
  if (const int error = WriteAll(fd_, data, size)) return Fail(error);
  return 0;
}

int TFileReplacement::Commit() noexcept {
  if (fd_ < 0) return EBADF;
  // The data reaches the disk before the rename, so after a crash the name never points at content
  // that was not written.
  if (::fsync(fd_) != 0) return Fail(errno);
  const int fd = fd_;
  // Cleared before close so a failing close does not lead Abandon to close it again; EINTR counts
  // as closed.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  // Within one folder the rename replaces the target in one step, so readers see the old file or
  // the new one.
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) return Fail(errno);
  // Cleared so Abandon does not unlink the name that now holds the new content.
  temp_.clear();
  // The rename itself is on disk only once the folder is.
  const int synced = ::fsync(dirFd_) == 0 ? 0 : errno;
  Abandon();
  return synced == EINVAL ? 0 : synced;  // a file system that cannot sync folders syncs renames itself
}

int ReplaceFileContent(const std::string& fileName, std::string_view bytes, const TReplaceOptions& options) noexcept {
  // The destructor abandons on each early return, leaving the old file and no temporary.
  TFileReplacement file;
  if (int rc = file.Begin(fileName, options)) return rc;
  if (int rc = file.Write(bytes)) return rc;
  return file.Commit();
}

void ReplaceFile(const std::string& fileName, std::string_view bytes, const char* location,
                 const TReplaceOptions& options) {
  if (const int rc = ReplaceFileContent(fileName, bytes, options)) throw ETax(WriteFailureText(fileName, rc), location);
}

int OpenForWritingAt(int folderFd, const std::string& name, unsigned flags, mode_t mode) noexcept {
  // A single name directly in folderFd only; a '/' would let components pass unchecked.
  if (name.empty() || name == "." || name == "..") return -EISDIR;
  if (name.find('/') != std::string::npos) return -EINVAL;
  // O_NONBLOCK stops the open from hanging on a pipe with no reader (it fails with ENXIO instead),
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  int oflags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | ((flags & kOpenReadWrite) ? O_RDWR : O_WRONLY);
  if (flags & kOpenCreate) oflags |= O_CREAT;
  // Exclusive implies create, so an existing name fails with EEXIST.
  if (flags & kOpenExclusive) oflags |= O_CREAT | O_EXCL;
  if (flags & kOpenAppend) oflags |= O_APPEND;
  int fd;
  do fd = ::openat(folderFd, name.c_str(), oflags, mode);
  while (fd < 0 && errno == EINTR);
  int err = errno;
  if (fd < 0 && (err == EACCES || err == EPERM) && (flags & kOpenCreate)) {
    // Missing and not makeable: the folder is what refuses.
    struct stat st;
    // If the name exists, the refusal is the file's own and err stays.
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = kFolderNotWritable;
  }
  if (fd < 0) return -(err == ENXIO ? kNotRegularFile : err);  // ENXIO: a pipe nobody reads
  struct stat st;
  // Anything but a regular file, such as a pipe with a reader or a device, is closed again.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -kNotRegularFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Truncating here instead of with O_TRUNC means nothing is cut before the file is known to be
  // regular.
  if ((flags & kOpenTruncate) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

// Opens the path's folder through OpenFolder and the name inside it; the folder descriptor is
// closed either way, and the file's stays with the caller.
int OpenForWriting(const std::string& fileName, unsigned flags, mode_t mode) noexcept {
  try {
    const std::string path = NativePath(fileName);
    std::string folder, name;
    Split(path, folder, name);
    if (name.empty() || name == "." || name == "..") return -EISDIR;
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0) return dirFd;
    const int fd = OpenForWritingAt(dirFd, name, flags, mode);
    ::close(dirFd);
    return fd;
  } catch (...) {
    return -ENOMEM;
  }
}

// Same folder handling as OpenForWriting, but read-only; a link as the last component fails, and a
// non-regular file gives kNotRegularFile.
int OpenForReading(const std::string& fileName) noexcept {
  try {
    const std::string path = NativePath(fileName);
    std::string folder, name;
    Split(path, folder, name);
    if (name.empty() || name == "." || name == "..") return -EISDIR;
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0) return dirFd;
    int fd;
    do fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    const int err = errno;
    ::close(dirFd);
    if (fd < 0) return -err;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -kNotRegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  } catch (...) {
    return -ENOMEM;
  }
}

}  // namespace plinth
