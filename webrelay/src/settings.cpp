#include "settings.h"

#include <fstream>
#include <sstream>

#include "plinth/files.h"

namespace webrelay {
namespace {

constexpr const char* kSettingsFile = "Config/Webrelay.ini";

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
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

Settings ParseSettings(const std::string& text) {
  Settings s;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(Trimmed(line.substr(1, line.size() - 2)));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trimmed(line.substr(0, eq)));
    const std::string value = Trimmed(line.substr(eq + 1));
    if (section == "hosts") {
      if (key == "sso")
        s.ssoHost = value;
      else if (key == "api")
        s.apiHost = value;
      else if (key == "assistant")
        s.assistantHost = value;
      else if (key == "service")
        s.serviceHost = value;
      else if (key == "forum")
        s.forumHost = value;
      else if (key == "portal")
        s.portalHost = value;
    } else if (section == "network") {
      if (key == "cafile")
        s.caFile = ResolvePath(value);
      else if (key == "connectto")
        s.connectTo = SplitList(value);
      else if (key == "connecttimeout")
        ReadLimit(value, s.connectTimeout);
      else if (key == "lowspeedlimit")
        ReadLimit(value, s.lowSpeedLimit);
      else if (key == "lowspeedtime")
        ReadLimit(value, s.lowSpeedTime);
      else if (key == "requesttimeout")
        ReadLimit(value, s.requestTimeout);
      else if (key == "downloadtimeout")
        ReadLimit(value, s.downloadTimeout);
    } else if (section == "forum") {
      if (key == "secret") s.forumSecret = value;
    } else if (section == "browser") {
      if (key == "path") s.browserPath = value;
    } else if (section == "files") {
      if (key == "errorpage") s.errorPage = value;
    }
  }
  return s;
}

}  // namespace

Settings ReadSettings() {
  std::ifstream in(plinth::NativePath(plinth::ProgramDir() + kSettingsFile), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str());
}

}  // namespace webrelay
