#include "common/route.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "plinth/files.h"

namespace common {

std::string GetAppPath() { return plinth::ProgramDir(); }
std::string GetPluginsPath() { return GetAppPath() + "Plugins/"; }
std::string GetPicturesPath() { return GetAppPath() + "Pictures/"; }
std::string GetConfigPath() { return GetAppPath() + "Config/"; }
std::string GetPngPackFile() { return GetConfigPath() + "pngs.sys"; }
std::string GetSysConfigFile() { return GetConfigPath() + "SysConfig.Xml"; }
std::string GetUserConfigFile() { return GetConfigPath() + "UserConfig.Xml"; }

std::string GetLogPath() {
  std::string dir = GetAppPath() + "Log/";
  ForceDir(dir);
  return dir;
}

std::string GetIssueFile() { return GetAppPath() + "Plugins/Appstore/Issue.xml"; }

std::string GetDownloadPath() {
  std::string dir = GetAppPath() + "Download/";
  ForceDir(dir);
  return dir;
}

void ForceDir(const std::string& dir) {
  if (dir.empty() || plinth::DirExists(dir)) return;
  std::error_code ec;
  std::filesystem::create_directories(plinth::NativePath(dir), ec);  // failure ignored on purpose
}

bool InCharSet(char c, TCharSet set) { return set.test(static_cast<unsigned char>(c)); }

namespace {

// Blanks and control characters (every byte up to the space) are trimmed; bytes of
// multi-byte UTF-8 characters are all above 0x7F and stay.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A drive path: ":\" first occurs right after the drive letter.
bool IsDrivePath(std::string_view s) { return s.find(":\\") == 1; }

std::string Backslashed(std::string s) {
  for (auto& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Cuts the last level off a path: up to the last "\" or ":", keeping a "\" that
// directly follows a ":" or another "\" (C:\App becomes C:\, C:\ stays).
std::string LoseLevel(const std::string& b) {
  size_t last = b.find_last_of("\\:");
  if (last == std::string::npos) return {};
  size_t keep = last + 1;  // characters kept
  if (last > 0 && b[last] == '\\' && b[last - 1] != '\\' && b[last - 1] != ':') keep = last;
  return b.substr(0, keep);
}

}  // namespace

std::string AddBackslash(const std::string& path) {
  std::string s = Trim(path);
  if (s.empty()) return s;
  // A final "\" byte could only be the trail byte of a double-byte character in a
  // double-byte code page; UTF-8 never uses a byte below 0x80 inside a multi-byte
  // character, so the last byte being "\" always means a real backslash.
  if (s.back() != '\\') s += '\\';
  return s;
}

std::string TrimTrailingSlash(const std::string& path) {
  std::string s = Trim(path);
  if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

std::string CombinePath(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  if (relative.empty()) return base;
  // Absolute relative paths, tested as received.
  if (IsDrivePath(relative) || StartsWith(relative, "\\\\") || Contains(relative, "://")) return relative;

  const size_t web = base.find("://");  // index of the scheme separator, npos when none
  const bool isWeb = web != std::string::npos;
  std::string b = Backslashed(base);
  std::string r = Backslashed(relative);
  std::string result;

  if (StartsWith(r, "\\")) {
    if (IsDrivePath(b)) {
      result = b.substr(0, 1) + ":" + r;
    } else if (StartsWith(b, "\\\\")) {
      // Keep "\\server" of "\\server\share\...".
      size_t q = b.find('\\', 2);
      result = (q == std::string::npos ? b : b.substr(0, q)) + r;
    } else if (isWeb) {
      // Keep "scheme://host" of "scheme://host/path".
      size_t q = b.find('\\', web + 3);
      result = (q == std::string::npos ? b : b.substr(0, q)) + r;
    } else {
      return relative;
    }
  } else {
    if (StartsWith(r, ".\\")) r.erase(0, 2);
    b = TrimTrailingSlash(b);
    while (Contains(r, "..\\")) {
      b = LoseLevel(b);
      r.erase(0, 3);
    }
    result = AddBackslash(b) + r;
  }

  if (isWeb)
    for (auto& c : result)
      if (c == '\\') c = '/';
  return result;
}

std::string DisplayPath(const std::string& path) {
  if (Contains(path, "://")) return path;
  std::string s = path;
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace common
