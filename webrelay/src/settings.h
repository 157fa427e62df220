// The library's settings, Config/Webrelay.ini in the program folder:
//
//   [Hosts]     SSO, API, Assistant, Service, Forum, Portal: the six service host names
//   [Network]   the transport's settings (net/settings.h)
//   [Forum]     Secret: the text the forum service checks question signatures with
//   [Browser]   Path: the program that opens web addresses (default: the desktop's opener
//                 for ShellWebUrl, the browser registry value for the forum addresses)
//   [Files]     ErrorPage: where the online-service host's page goes when a free trial
//                 cannot be opened; relative names are taken in the user's private
//                 state folder ($XDG_STATE_HOME/Corvane/, else ~/.local/state/Corvane/);
//                 default "err.htm"
//
// Read anew on every use; a missing file leaves every setting empty.
#pragma once

#include <string>
#include <vector>

namespace webrelay {

struct Settings {
  std::string ssoHost;        // sign-on host, https
  std::string apiHost;        // API host, https
  std::string assistantHost;  // assistant host, http
  std::string serviceHost;    // online-service host, http
  std::string forumHost;      // forum host, http
  std::string portalHost;     // portal host, http
  std::string forumSecret;    // never logged
  std::string browserPath;    // as written, or empty
  std::string errorPage;      // as written, or empty

  // The six host names, for checking addresses that answers hand us.
  std::vector<std::string> Hosts() const {
    return {ssoHost, apiHost, assistantHost, serviceHost, forumHost, portalHost};
  }
};

Settings ReadSettings();

}  // namespace webrelay
