/*
 * Loops around write and read until all bytes move, retrying on EINTR and returning an errno
 * value, or 0 on success.
 */
#include "plinth/fd.h"

#include <cerrno>

namespace plinth {

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that moves nothing is reported as a full disk.
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, std::string& out, std::size_t limit) {
  const std::size_t base = out.size();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
    // The limit counts only the bytes this call appended; passing it gives EFBIG, with the bytes
    // read left appended.
    if (out.size() - base > limit) return EFBIG;
  }
}

}  // namespace plinth
