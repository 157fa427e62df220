#include "settings.h"

#include "net/settings.h"

namespace webrelay {

Settings ReadSettings() {
  const net::TIniText ini = net::ReadNetworkFile();
  auto value = [&ini](const char* section, const char* key) -> std::string {
    const auto s = ini.find(section);
    if (s == ini.end()) return {};
    const auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
  };
  Settings s;
  s.ssoHost = value("hosts", "sso");
  s.apiHost = value("hosts", "api");
  s.assistantHost = value("hosts", "assistant");
  s.serviceHost = value("hosts", "service");
  s.forumHost = value("hosts", "forum");
  s.portalHost = value("hosts", "portal");
  s.forumSecret = value("forum", "secret");
  s.browserPath = value("browser", "path");
  s.errorPage = value("files", "errorpage");
  return s;
}

}  // namespace webrelay
