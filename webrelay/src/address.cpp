#include "address.h"

#include "text.h"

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

bool StartsWithNoCase(const std::string& text, const char* lead) {
  for (std::size_t i = 0; lead[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lead[i]) return false;
  }
  return true;
}

}  // namespace

Address SplitAddress(const std::string& url) {
  Address a;
  std::string rest = url;
  std::size_t sep = url.find("://");
  if (sep != std::string::npos && sep + 3 < url.size()) {
    const std::string scheme = LowerAscii(url.substr(0, sep));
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

bool IsWebAddress(const std::string& url) {
  std::size_t start;
  if (StartsWithNoCase(url, "http://"))
    start = 7;
  else if (StartsWithNoCase(url, "https://"))
    start = 8;
  else
    return false;
  // The authority must name a host.
  const std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty() || authority.front() == ':') return false;
  // Nothing that would end the argument or change its meaning for a program.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace webrelay
