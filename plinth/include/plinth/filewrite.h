// The one way files are written: a file is either replaced whole (a new file beside it,
// renamed over it) or opened to be written in place (a download, the monthly log, a lock
// file). Neither ever writes through a link, opens anything but a regular file, or blocks on
// a pipe, and no descriptor is inherited by a started program.
//
// Folders: the folder a file lies in is opened as the caller names it, except below the
// program folder: there a link in place of a folder (Log/, Download/, LKLOG/, Config/) is
// followed only when it belongs to the owner of the folder that holds it, as the kernel does
// in shared folders; a link that someone else planted there is refused. The program folder
// itself, and what lies above it, may be a link (an installation in /opt/corvane ->
// /opt/corvane-2), and its owner may put Log/ on another disk by a link. A ".." below the
// program folder (or below a folder given as a descriptor) is refused: it never leads out.
//
// These routines use no Qt and raise nothing (apart from ReplaceFile below): they return 0 or
// an error number, an errno value or one of the codes below, which FileErrorCause puts into
// words. The unpacking tool builds them into itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "plinth/export.h"

namespace plinth {

// Codes beside the errno values.
inline constexpr int kNotRegularFile = 0x10001;     // a folder, pipe, device or socket is in the way
inline constexpr int kFolderNotWritable = 0x10002;  // no new file may be made in the folder
inline constexpr int kOutsideFolder = 0x10003;      // a ".." in the path would leave the folder

// The cause in the person's words: "磁盘空间不足", "文件夹不可写", "它是一个链接", ...
PLINTH_API std::string FileErrorCause(int error);
// "无法写入文件(<file>)：<cause>".
PLINTH_API std::string WriteFailureText(const std::string& fileName, int error);
// A size in the person's words: "512 字节", "97.6 KB", "3 MB", "2 GB" (tenths cut, not rounded).
PLINTH_API std::string SizeText(long long bytes);

struct TReplaceOptions {
  mode_t mode = 0666;      // a new file's mode; the umask applies
  bool forceMode = false;  // the file gets exactly mode, also when it existed (a private file)
};

// Replaces a file's content by streaming: Begin makes a unique temporary file beside the
// target, named ".<name>.<pid>.<n>.tmp" (close-on-exec, never through a link), Write fills
// it, Commit syncs it, renames it over the target and syncs the folder. Until Commit the
// target is untouched; afterwards it is the whole new content, never a part. An existing
// regular file's permissions are kept. A replacement that is not committed (a failure, the
// destructor) removes its temporary file. Every call returns 0 or the error; after an error
// only the destructor is left to call.
class PLINTH_API TFileReplacement {
 public:
  TFileReplacement() = default;
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // The target name goes through NativePath.
  int Begin(const std::string& fileName, const TReplaceOptions& options = {}) noexcept;
  int Write(const void* data, std::size_t size) noexcept;
  int Write(std::string_view bytes) noexcept { return Write(bytes.data(), bytes.size()); }
  int Commit() noexcept;
  // The temporary file's descriptor (-1 outside Begin..Commit), for writers that need one.
  int Fd() const noexcept { return fd_; }
  // The target's native path.
  const std::string& Path() const noexcept { return path_; }

 private:
  void Abandon() noexcept;
  int Fail(int error) noexcept;
  int dirFd_ = -1;
  int fd_ = -1;
  std::string path_;
  std::string name_;
  std::string temp_;
};

// Replaces the file's content with bytes at once (TFileReplacement); 0 or the error.
PLINTH_API int ReplaceFileContent(const std::string& fileName, std::string_view bytes,
                                  const TReplaceOptions& options = {}) noexcept;
// The same, raising plinth::ETax with WriteFailureText and the given location.
PLINTH_API void ReplaceFile(const std::string& fileName, std::string_view bytes,
                            const char* location = "ReplaceFile(AFileName: string; ABytes: RawByteString)",
                            const TReplaceOptions& options = {});

// Whether name is the name of one of TFileReplacement's temporary files; its writer's process
// id in *pid when it is.
PLINTH_API bool IsTemporaryName(std::string_view name, long long* pid = nullptr);
// Removes what writers killed mid-write left in the folder: entries with a temporary name,
// regular files, whose writing process no longer runs and that were last changed before this
// code was loaded. Anything else stays. The first replacement in a folder in a process does
// this by itself. Never raises.
PLINTH_API void RemoveStaleTemporaries(const std::string& folder) noexcept;

// How OpenForWriting opens.
enum TOpenFlags : unsigned {
  kOpenCreate = 1,      // made when missing (with mode; the umask applies)
  kOpenExclusive = 2,   // only a new file: an existing one is an error (EEXIST)
  kOpenTruncate = 4,    // emptied once it is known to be a regular file
  kOpenAppend = 8,      // every write goes to the end
  kOpenReadWrite = 16,  // readable as well
};

// Opens a file to be written in place: the descriptor (close-on-exec, blocking) or -error.
// Only a regular file is opened: a link as the last component gives -ELOOP, a pipe, device,
// folder or socket -kNotRegularFile; a pipe never makes the call wait.
PLINTH_API int OpenForWriting(const std::string& fileName, unsigned flags, mode_t mode = 0666) noexcept;
// The same for the name (one component) in the open folder folderFd, which stays open.
PLINTH_API int OpenForWritingAt(int folderFd, const std::string& name, unsigned flags, mode_t mode = 0666) noexcept;
// The same for reading a file that the program wrote (records, settings).
PLINTH_API int OpenForReading(const std::string& fileName) noexcept;
// Opens a folder under the rules above: the descriptor or -error.
PLINTH_API int OpenFolder(const std::string& folder) noexcept;
// Which links in place of a folder OpenFolderAt follows.
enum class TFolderLinks {
  OwnersOnly,  // those of the owner of the folder that holds them, as below the program folder
  Never,       // none: a link gives -ELOOP
};
// Opens the folder relative below the open folder base as a folder below the program folder
// is opened (base stays open): the descriptor or -error.
PLINTH_API int OpenFolderAt(int base, const std::string& relative,
                            TFolderLinks links = TFolderLinks::OwnersOnly) noexcept;

}  // namespace plinth
