// A file descriptor that closes itself, and reading and writing whole buffers through one.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "plinth/export.h"

namespace plinth {

// Owns `fd` when it is not negative (a negative value may carry an error code, as the
// folder routines return -errno) and closes it at the end of its life.
struct TFd {
  int fd = -1;
  TFd() = default;
  explicit TFd(int f) : fd(f) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  TFd& operator=(TFd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  explicit operator bool() const { return fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd, -1); }
};

// Writes all `size` bytes, going on after short writes and interrupted calls: 0, or the
// errno of the failure (ENOSPC when the system took nothing).
PLINTH_API int WriteAll(int fd, const void* data, std::size_t size);
// Appends to `out` what the descriptor gives up to its end: 0, or the errno of the failure;
// EFBIG when more than `limit` bytes came (what came is kept).
PLINTH_API int ReadAll(int fd, std::string& out, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace plinth
