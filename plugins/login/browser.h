// Opening web addresses in the browser: the program that "[Browser] Path" of
// Config/Webrelay.ini names, else the desktop's opener.
#pragma once

#include <string>

namespace portway {

// The text the person reads when no browser can be started.
inline constexpr const char* kNoBrowser = "无法启动浏览器打开网页，请检查系统的默认浏览器设置。";

// The program that "[Browser] Path" of Config/Webrelay.ini names, as written; "" when the
// setting is empty (or the file cannot be read): the desktop's opener serves.
std::string BrowserSetting();

// Opens the address with the program the setting names, or with the desktop's opener,
// the address being its one argument (never through a shell). When no browser can be
// started, the person is told (kNoBrowser) and the log keeps it: a named program that
// cannot be started, or the desktop's opener ending in failure (it found no browser).
void OpenInBrowser(const std::string& address);

// Stops watching the browser programs still running (the plug-in is going): their ends no
// longer reach this library. The browsers stay open.
void ForgetBrowserStarts();

}  // namespace portway
