// Readers of the pages and answers that the services send as plain text: the values of
// the sign-on host's HTML forms, found by text search, and the pieces of the forum's
// thread list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace webrelay {

// The value that follows the first occurrence of the name in double quotes: the text
// after the next `VALUE="` up to the next double quote; none when the page lacks it.
std::optional<std::string> GetQuotedValue(const std::string& page, const std::string& name);
// The value of the input named name (`NAME="name"`), read the same way.
std::optional<std::string> GetInputValue(const std::string& page, const std::string& name);
// The value of the first attribute attr written with a double quote; false when the page
// has none.
bool GetFormAction(const std::string& page, const std::string& attr, std::string& value);

// The forum's thread-list answer cut into the texts of its objects: one "[" at the start
// and one "]" at the end removed, the rest split at every "}," with "}" put back on every
// piece but the last. The empty text gives no piece.
std::vector<std::string> SplitThreadList(std::string reply);

}  // namespace webrelay
