#include "common/filewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "plinth/errors.h"
#include "plinth/files.h"

namespace common {

void ReplaceFile(const std::string& fileName, const std::string& bytes, const char* location) {
  auto failed = [&](int err) -> void {
    throw plinth::ETax("Cannot write the file \"" + fileName + "\": " + std::strerror(err), location);
  };
  static std::atomic<unsigned> counter{0};
  const std::string path = plinth::NativePath(fileName);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // The temporary name starts with "." and ends in ".tmp", so no file mask of ours matches it.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) failed(errno);
  }
  if (fd < 0) failed(EEXIST);

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    failed(err);
  };
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    failed(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    failed(err);
  }
}

}  // namespace common
