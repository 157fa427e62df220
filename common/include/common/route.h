// Application folders and path resolution.
//
// Every folder derives from the host program's folder, so a plug-in finds Config/,
// Plugins/ and Log/ beside Corvane. Folder functions return native folders ending in "/".
// The path functions below them (AddBackslash, TrimTrailingSlash, CombinePath) are pure
// text functions with Windows path rules ("\", drives, "\\server" shares, "scheme://"
// addresses): scripts, settings and plug-in documents carry such paths, and a result
// reaches the file system only through plinth::NativePath.
#pragma once

#include <bitset>
#include <string>

namespace common {

// Folder of the running program (the host program inside a plug-in), ending in "/".
std::string GetAppPath();
std::string GetPluginsPath();     // GetAppPath() + "Plugins/"
std::string GetPicturesPath();    // GetAppPath() + "Pictures/"
std::string GetConfigPath();      // GetAppPath() + "Config/"
std::string GetPngPackFile();     // GetConfigPath() + "pngs.sys"
std::string GetSysConfigFile();   // GetConfigPath() + "SysConfig.Xml"
std::string GetUserConfigFile();  // GetConfigPath() + "UserConfig.Xml"
// GetAppPath() + "Log/"; the folder is created on every call when it is missing.
std::string GetLogPath();
std::string GetIssueFile();  // GetAppPath() + "Plugins/Appstore/Issue.xml"
// GetAppPath() + "Download/"; the folder is created on every call when it is missing.
std::string GetDownloadPath();

// Creates the folder with all missing parents when it does not exist. A folder that
// cannot be created is ignored: the later file operation fails instead.
void ForceDir(const std::string& dir);

// A set of 256 byte values.
using TCharSet = std::bitset<256>;
bool InCharSet(char c, TCharSet set);

// The path without leading and trailing blanks and control characters, with "\"
// appended unless it already ends in one; empty stays empty.
std::string AddBackslash(const std::string& path);
// The trimmed path with one final "/" or "\" removed (one character at most).
std::string TrimTrailingSlash(const std::string& path);
// Resolves relative against base (a folder, drive, "\\server\share" or web address):
// ".\" and "..\" are resolved, a rooted relative path goes to the base's drive, share
// server or web host, and absolute, UNC and URL paths come back unchanged.
std::string CombinePath(const std::string& base, const std::string& relative);

// A path as a person reads it in a message or a log entry: the native form, every "\"
// separator turned into "/" ("\tmp\app\x" becomes "/tmp/app/x"). Web addresses ("://")
// come back unchanged. The Windows form stays the one that paths are worked with.
std::string DisplayPath(const std::string& path);

}  // namespace common
