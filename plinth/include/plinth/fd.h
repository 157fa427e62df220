// Two small helpers of the install: a descriptor that closes itself, and a relative path
// split into its folder and its last component.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace unpack {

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
};

// "a/b/c" gives "a/b" and "c"; "c" gives "" and "c".
inline void Split(const std::string& rel, std::string& parent, std::string& name) {
  const size_t slash = rel.rfind('/');
  parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace unpack
