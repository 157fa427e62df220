// The plain GET of a file into a target path, and the logout.
#pragma once

#include <string>

#include "settings.h"

namespace webrelay {

// DownloadFile: fetches the address into the target (net::DownloadUrlToFile: a failed fetch
// leaves the target as it was); true when the target now holds the body. Never throws: a
// failure after the server answered, and a target that cannot be written, show a message box
// first.
bool DownloadFile(const std::string& url, const std::string& target);

// LogOut: requests the assistant host's logout page (redirects followed, for at most 15
// seconds, while the caller's thread processes its window messages), then forgets the
// process's sign-in. Never throws.
void LogOut(const Settings& s);

}  // namespace webrelay
