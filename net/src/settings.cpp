/*
 * Reads Config/Webrelay.ini from the program folder into an INI object and turns it into
 * TNetSettings. Each non-empty host entry is kept as written, in the fixed order of its keys. The
 * authority path is made absolute against the program folder, and the connect-to value is split
 * into entries. Each limit is replaced only by a positive number of at most nine digits.
 */
#include "net/settings.h"

#include <fstream>
#include <sstream>

#include "plinth/files.h"
#include "plinth/ini.h"

namespace net {
namespace {

constexpr const char* kSettingsFile = "Config/Webrelay.ini";

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> out;
  std::string item;
  // The appended comma ends the last item, so "a, b" gives two entries; runs of separators give no
  // empty entries.
  for (char c : value + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

// A positive whole number of the setting; anything else keeps the default.
void ReadLimit(const std::string& value, long& limit) {
  // Nine digits at most keep n inside even a 32-bit long (999999999), so longer text is refused
  // instead of overflowing.
  if (value.empty() || value.size() > 9) return;
  long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    n = n * 10 + (c - '0');
  }
  if (n > 0) limit = n;
}

std::string ResolvePath(const std::string& p) {
  if (p.empty()) return p;
  // A relative path is joined straight onto ProgramDir(), with no separator added here.
  return plinth::NativePath(p.front() == '/' ? p : plinth::ProgramDir() + p);
}

}  // namespace

plinth::TIniFile ReadNetworkFile() {
  std::ifstream in(plinth::NativePath(plinth::ProgramDir() + kSettingsFile), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return plinth::TIniFile(text.str());
}

TNetSettings NetSettingsOf(const plinth::TIniFile& ini) {
  TNetSettings s;
  for (const char* key : {"sso", "api", "assistant", "service", "forum", "portal"})
    if (const std::string* host = ini.Find("hosts", key); host && !host->empty()) s.hosts.push_back(*host);
  if (const std::string* v = ini.Find("network", "cafile")) s.caFile = ResolvePath(*v);
  if (const std::string* v = ini.Find("network", "connectto")) s.connectTo = SplitList(*v);
  const struct {
    const char* key;
    long& limit;
  } limits[] = {{"connecttimeout", s.connectTimeout},
                {"lowspeedlimit", s.lowSpeedLimit},
                {"lowspeedtime", s.lowSpeedTime},
                {"requesttimeout", s.requestTimeout},
                {"downloadtimeout", s.downloadTimeout}};
  for (const auto& l : limits)
    if (const std::string* v = ini.Find("network", l.key)) ReadLimit(*v, l.limit);
  return s;
}

}  // namespace net
