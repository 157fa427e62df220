// Addresses as the library reads them, split for the transport (plinth/address.h checks
// them before a program is started with one).
#pragma once

#include <cstdint>
#include <string>

namespace webrelay {

// An address split the way the transport reads it.
struct Address {
  bool tls = false;  // the scheme was https
  std::string host;
  std::int64_t port = 80;  // 0 when a port was written without a number
  std::string path = "/";  // with its query; always begins with "/"
};
Address SplitAddress(const std::string& url);

}  // namespace webrelay
