/*
 * Reads the file net::ReadNetworkFile supplies afresh on every call and copies nine values from
 * its hosts, forum, browser and files sections into a new Settings; nothing is cached.
 */
#include "settings.h"

#include "net/settings.h"

namespace webrelay {

Settings ReadSettings() {
  const plinth::TIniFile ini = net::ReadNetworkFile();
  auto value = [&ini](const char* section, const char* key) { return ini.Value(section, key); };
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
