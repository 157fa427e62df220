// libFuzzer target: the readers of the sign-on host's pages (quoted values, inputs, the
// form's address) and the cutting of the forum's thread list, on any text. Every value read
// must lie inside the page, and the pieces of a list must not grow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages.h"

namespace {

void ExpectInside(const std::string& page, const std::string& value) {
  if (value.size() > page.size() || page.find(value) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"SAMLResponse", "ssoToken", "cipherCode", "iv", "name", ""}) {
    if (const auto value = webrelay::GetQuotedValue(page, name)) ExpectInside(page, *value);
    if (const auto value = webrelay::GetInputValue(page, name)) ExpectInside(page, *value);
  }
  std::string action;
  if (webrelay::GetFormAction(page, "ACTION", action)) ExpectInside(page, action);

  std::size_t total = 0;
  for (const std::string& piece : webrelay::SplitThreadList(page)) total += piece.size();
  // Each cut gives back the "}" it took; nothing else is added.
  if (total > page.size()) std::abort();
  return 0;
}
