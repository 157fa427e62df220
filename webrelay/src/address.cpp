#include "address.h"

#include "plinth/ascii.h"

namespace webrelay {
namespace {

// The leading decimal number of a text, 0 when it starts with none. Saturates far above
// any port, so that an absurd number still reads as too large.
std::int64_t LeadingNumber(const std::string& s) {
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    if (n < 1000000000) n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Address SplitAddress(const std::string& url) {
  Address a;
  std::string rest = url;
  std::size_t sep = url.find("://");
  if (sep != std::string::npos && sep + 3 < url.size()) {
    const std::string scheme = plinth::AsciiLowered(url.substr(0, sep));
    if (scheme == "https") {
      a.tls = true;
      a.port = 443;
      rest = url.substr(8);
    } else if (scheme == "http") {
      rest = url.substr(7);
    }
  }
  std::size_t slash = rest.find('/');
  std::string hostPart = slash == std::string::npos ? rest : rest.substr(0, slash);
  a.path = slash == std::string::npos ? std::string() : rest.substr(slash);
  std::size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    a.host = hostPart.substr(0, colon);
    std::string portText = hostPart.substr(colon + 1);
    std::size_t second = portText.find(':');
    if (second != std::string::npos) portText.resize(second);
    a.port = LeadingNumber(portText);
  } else {
    a.host = hostPart;
  }
  if (a.path.empty() || a.path.front() != '/') a.path = "/" + a.path;
  return a;
}

}  // namespace webrelay
