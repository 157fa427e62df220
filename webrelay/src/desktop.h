// Opening web addresses on the desktop: always a program started with one argument (never
// a shell), and only for http and https addresses.
#pragma once

#include <string>

#include "settings.h"

namespace webrelay {

// GetBrowserPath: the browser program's path between double quotes: the [Browser] Path
// setting, else the browser's registry value (pxr.Reg), whose failure is the caller's.
std::string GetBrowserPath(const Settings& s);

// Starts the browser of GetBrowserPath on a private page that forwards to the address (a
// signed-in one, whose token no command line shows), for the forum methods; fails when the
// address is not http or https, the page cannot be written or the browser cannot be started.
void StartBrowser(const Settings& s, const std::string& address);

// ShellWebUrl: opens the address with the desktop's opener ([Browser] Path, else
// xdg-open); when that is not possible shows the error box "调用浏览器错误！".
void ShellWebUrl(const Settings& s, const std::string& url);

}  // namespace webrelay
