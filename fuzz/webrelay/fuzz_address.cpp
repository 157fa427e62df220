// libFuzzer target: the splitting of addresses as the transport reads them, and the check
// of addresses that may be opened in a browser. The split must give a path beginning with
// "/" and a port the transport can range-check; a web address must name a host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address.h"
#include "plinth/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const webrelay::Address a = webrelay::SplitAddress(url);
  if (a.path.empty() || a.path.front() != '/') std::abort();
  if (a.port < 0) std::abort();
  if (a.host.size() > url.size()) std::abort();
  if (plinth::IsWebAddress(url)) {
    if (url.size() < 8) std::abort();
    for (unsigned char c : url)
      if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
