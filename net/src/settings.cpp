#include "net/settings.h"

#include <fstream>
#include <sstream>

#include "plinth/files.h"

namespace net {
namespace {

constexpr const char* kSettingsFile = "Config/Webrelay.ini";

std::string Trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> out;
  std::string item;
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
  return plinth::NativePath(p.front() == '/' ? p : plinth::ProgramDir() + p);
}

const std::string* Find(const TIniText& ini, const char* section, const char* key) {
  const auto s = ini.find(section);
  if (s == ini.end()) return nullptr;
  const auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

TIniText ParseIni(const std::string& text) {
  TIniText ini;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(Trimmed(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    ini[section][Lower(Trimmed(line.substr(0, eq)))] = Trimmed(line.substr(eq + 1));
  }
  return ini;
}

TIniText ReadNetworkFile() {
  std::ifstream in(plinth::NativePath(plinth::ProgramDir() + kSettingsFile), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseIni(text.str());
}

TNetSettings NetSettingsOf(const TIniText& ini) {
  TNetSettings s;
  for (const char* key : {"sso", "api", "assistant", "service", "forum", "portal"})
    if (const std::string* host = Find(ini, "hosts", key); host && !host->empty()) s.hosts.push_back(*host);
  if (const std::string* v = Find(ini, "network", "cafile")) s.caFile = ResolvePath(*v);
  if (const std::string* v = Find(ini, "network", "connectto")) s.connectTo = SplitList(*v);
  const struct {
    const char* key;
    long& limit;
  } limits[] = {{"connecttimeout", s.connectTimeout},
                {"lowspeedlimit", s.lowSpeedLimit},
                {"lowspeedtime", s.lowSpeedTime},
                {"requesttimeout", s.requestTimeout},
                {"downloadtimeout", s.downloadTimeout}};
  for (const auto& l : limits)
    if (const std::string* v = Find(ini, "network", l.key)) ReadLimit(*v, l.limit);
  return s;
}

}  // namespace net
