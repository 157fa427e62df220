/*
 * Reads values out of service pages by searching the text case-insensitively with FindNoCase
 * instead of parsing HTML, so each lookup takes the first match. SplitThreadList cuts the forum's
 * thread list by text alone.
 */
#include "pages.h"

#include "text.h"

namespace webrelay {
namespace {

// The text after `VALUE="` that follows position from, up to the next double quote.
std::optional<std::string> ValueAfter(const std::string& page, std::size_t from) {
  std::size_t value = FindNoCase(page, "VALUE=\"", from);
  if (value == std::string::npos) return std::nullopt;
  // Skips the seven characters of `VALUE="`.
  value += 7;
  std::size_t end = page.find('"', value);
  if (end == std::string::npos) return std::nullopt;
  return page.substr(value, end - value);
}

}  // namespace

std::optional<std::string> GetQuotedValue(const std::string& page, const std::string& name) {
  // Example: in a page with `"token" ... value="abc"`, the name is found and the value "abc" comes
  // back. The `VALUE="` found may belong to a later element when this one has none.
  std::size_t at = FindNoCase(page, "\"" + name + "\"");
  if (at == std::string::npos) return std::nullopt;
  return ValueAfter(page, at);
}

std::optional<std::string> GetInputValue(const std::string& page, const std::string& name) {
  std::size_t at = FindNoCase(page, "NAME=\"" + name + "\"");
  if (at == std::string::npos) return std::nullopt;
  return ValueAfter(page, at);
}

bool GetFormAction(const std::string& page, const std::string& attr, std::string& value) {
  const std::string lead = attr + "=\"";
  std::size_t at = FindNoCase(page, lead);
  if (at == std::string::npos) return false;
  // Moves past `attr="`; for attr "action" that is eight characters.
  at += lead.size();
  std::size_t end = page.find('"', at);
  if (end == std::string::npos) return false;
  value = page.substr(at, end - at);
  return true;
}

std::vector<std::string> SplitThreadList(std::string reply) {
  // Example: `[{"a":1},{"b":2}]` is stripped to `{"a":1},{"b":2}`. The first "}," is at 6, giving
  // `{"a":1}` with its "}" put back. The rest, `{"b":2}`, becomes the last piece. "[]" becomes
  // empty and gives no piece.
  if (!reply.empty() && reply.front() == '[') reply.erase(0, 1);
  if (!reply.empty() && reply.back() == ']') reply.pop_back();
  std::vector<std::string> pieces;
  if (reply.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = reply.find("},", start);
    if (at == std::string::npos) {
      pieces.push_back(reply.substr(start));
      return pieces;
    }
    pieces.push_back(reply.substr(start, at - start) + "}");
    start = at + 2;
  }
}

}  // namespace webrelay
