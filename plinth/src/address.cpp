/*
 * Decides whether a text is a web address: an http or https scheme, a non-empty host after any
 * user part, and no control bytes anywhere.
 */
#include "plinth/address.h"

#include "plinth/ascii.h"

namespace plinth {

bool IsWebAddress(const std::string& address) {
  std::size_t start;
  if (AsciiStartsNoCase(address, "http://"))
    start = 7;
  else if (AsciiStartsNoCase(address, "https://"))
    start = 8;
  else
    return false;
  const std::size_t end = address.find_first_of("/?#", start);
  std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty() || authority.front() == ':') return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace plinth
