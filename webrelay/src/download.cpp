#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hooks.h"
#include "larkspan.h"
#include "net/transport.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "transport.h"

namespace webrelay {
namespace {

constexpr const char* kAgent = "QZ";
constexpr long kChunk = 16384;
constexpr auto kLogoutLimit = std::chrono::seconds(15);
constexpr const char* kBoxPrefix = "下载发生错误：";
constexpr const char* kBoxTitle = "下载文件";

// Why a download failed, as far as the caller is told.
struct DownloadError {
  bool show = true;         // false: no message box (nothing was answered)
  std::string description;  // after "下载发生错误："
};

std::string FileError(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// A file that is removed when this goes out of scope unless kept.
class TempFile {
 public:
  // A new empty file from the pattern (ending in "XXXXXX"), readable by the user alone.
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      err_ = errno;
      path_.clear();
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Errno() const { return err_; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  bool Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err_ = n < 0 ? errno : EIO;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::size_t Written() const { return written_; }

 private:
  std::string path_;
  int fd_ = -1;
  int err_ = 0;
  std::size_t written_ = 0;
};

// GetDownloadTempFile: a new file "PUV" + six characters in the user's temporary folder.
std::string TempPattern() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env && *env ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder + "PUVXXXXXX";
}

// Copies the downloaded bytes to the target: written beside it and renamed over it, so
// that the target is either the old file or the whole new one. A replaced file keeps its mode;
// a new one gets the mode the user's files get.
void CopyToTarget(const TempFile& temp, const std::string& target, DownloadError& error) {
  plinth::TFileReplacement copy;
  if (const int rc = copy.Begin(target)) {
    error.description = "无法创建文件 " + target + ": " + plinth::FileErrorCause(rc);
    return;
  }
  char buffer[kChunk];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(temp.Fd(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error.description = FileError("无法读取文件", temp.Path(), errno);
      return;
    }
    if (n == 0) break;
    if (const int rc = copy.Write(buffer, static_cast<std::size_t>(n))) {
      error.description = "无法写入文件 " + target + ": " + plinth::FileErrorCause(rc);
      return;
    }
    offset += n;
  }
  if (const int rc = copy.Commit()) {
    error.description = "无法写入文件 " + target + ": " + plinth::FileErrorCause(rc);
    return;
  }
  error.description.clear();
  error.show = false;
}

// The body of DownloadFile: true on success, else error says what the caller is shown.
bool DownloadToFile(const std::string& url, const std::string& target, DownloadError& error) {
  TempFile temp(TempPattern());
  if (!temp.Ok()) {
    error.description = FileError("无法创建临时文件", temp.Path().empty() ? TempPattern() : temp.Path(), temp.Errno());
    return false;
  }
  bool writeFailed = false;
  net::TResult result;
  {
    net::TTransfer transfer(url, net::TLimit::Download);
    transfer.SetUserAgent(kAgent);
    transfer.SetDirect();  // a direct connection
    transfer.SetBufferSize(kChunk);
    transfer.onData = [&](const char* data, std::size_t size) {
      if (temp.Write(data, size)) return true;
      writeFailed = true;
      return false;
    };
    transfer.AddHeader("Accept: */*");
    transfer.AddHeader("Pragma: no-cache");
    transfer.AddHeader("Cache-Control: no-cache");
    result = transfer.Perform();
  }
  const long status = result.status;
  if (writeFailed) {
    error.description = FileError("无法写入文件", temp.Path(), temp.Errno());
    return false;
  }
  if (result.failure == net::TFailure::Cancelled) {
    // A cancel is no failure to tell anybody about.
    error.show = false;
    return false;
  }
  if (!result.Ok()) {
    // Nothing answered (no connection, a name that does not resolve, a refused
    // certificate, an address that is not http or https): no message box. A transfer that
    // broke off after the answer began is a read failure, said with its cause.
    error.show = status != 0;
    error.description = net::FailureText(result);
    return false;
  }
  if (status >= 400) {
    error.description = net::FailureText(result);
    return false;
  }
  if (temp.Written() == 0) {
    error.description = "文件下载失败，请检查网络。";
    return false;
  }
  CopyToTarget(temp, target, error);
  return !error.show;
}

}  // namespace

bool DownloadFile(const std::string& url, const std::string& target) {
  DownloadError error;
  bool ok = false;
  try {
    ok = DownloadToFile(url, plinth::NativePath(target), error);
  } catch (const std::exception& e) {
    error = {true, e.what()};
  }
  if (!ok && error.show) MessageBox(kBoxPrefix + error.description, kBoxTitle, kBoxOk | kIconExclamation);
  return ok;
}

void LogOut(const Settings& s) {
  try {
    net::TTransfer transfer(HttpAddress(s.assistantHost, "/logout.do"));
    transfer.SetTimeoutMs(static_cast<long>(std::chrono::milliseconds(kLogoutLimit).count()));
    transfer.onData = [](const char*, std::size_t) { return true; };
    transfer.Perform();
  } catch (...) {
    // Whatever the page did, the sign-in ends below.
  }
  ForgetCookies();
}

}  // namespace webrelay
