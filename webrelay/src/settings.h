// The library's settings, Config/Webrelay.ini in the program folder:
//
//   [Hosts]     SSO, API, Assistant, Service, Forum, Portal: the six service host names
//   [Network]   CAFile: extra certificate authorities (PEM) trusted besides the system's,
//                 relative to the program folder or absolute;
//               ConnectTo: "host:port:connect-host:connect-port" entries, separated by
//                 commas or blanks, that send a host's connections elsewhere while the
//                 address, the Host header and the certificate check keep the host name;
//               ConnectTimeout: seconds a connection attempt may take (default 30);
//               LowSpeedLimit, LowSpeedTime: a transfer slower than LowSpeedLimit bytes a
//                 second (default 100) for LowSpeedTime seconds (default 30) is given up;
//               RequestTimeout: seconds a form post may take in all (default 120);
//               DownloadTimeout: seconds a download may take in all (default 3600).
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
  std::string caFile;         // path on disk, or empty
  std::vector<std::string> connectTo;
  long connectTimeout = 30;    // seconds
  long lowSpeedLimit = 100;    // bytes a second
  long lowSpeedTime = 30;      // seconds
  long requestTimeout = 120;   // seconds, a whole form post
  long downloadTimeout = 3600;  // seconds, a whole download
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
