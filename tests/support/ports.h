// Loopback ports without a web server: one that refuses connections, one that takes them and
// stays silent. Apart from the server so that programs which must not load TLS libraries can use them.
#pragma once

namespace loopback {

// A loopback port on which nothing listens.
int ClosedPort();

// A loopback port that takes connections and never reads or answers them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace loopback
