// The network settings of the program, read from Config/Webrelay.ini in the program folder
// (the file also holds the online-service client's own settings):
//
//   [Hosts]     SSO, API, Assistant, Service, Forum, Portal: the service host names, each
//                 with a port after a colon where it is not the scheme's default; a
//                 redirect may lead to one of them at that port (or to the address's own
//                 origin) only
//   [Network]   CAFile: extra certificate authorities (PEM) trusted besides the system's,
//                 relative to the program folder or absolute;
//               ConnectTo: "host:port:connect-host:connect-port" entries, separated by
//                 commas or blanks, that send a host's connections elsewhere while the
//                 address, the Host header and the certificate check keep the host name;
//               ConnectTimeout: seconds a connection attempt may take (default 30);
//               LowSpeedLimit, LowSpeedTime: a transfer slower than LowSpeedLimit bytes a
//                 second (default 100) for LowSpeedTime seconds (default 30) is given up;
//               RequestTimeout: seconds a form post or a small file may take in all
//                 (default 120); DownloadTimeout: seconds a download may take in all
//                 (default 3600).
//
// Read anew on every use; a missing file leaves every setting at its default.
#pragma once

#include <string>
#include <vector>

#include "net/export.h"
#include "plinth/ini.h"

namespace net {

// Config/Webrelay.ini of the program folder, parsed by plinth's INI reader; empty when it
// cannot be read.
NET_API plinth::TIniFile ReadNetworkFile();

struct TNetSettings {
  std::vector<std::string> hosts;  // the configured host names, as written (ports included)
  std::string caFile;              // path on disk, or empty
  std::vector<std::string> connectTo;
  long connectTimeout = 30;     // seconds
  long lowSpeedLimit = 100;     // bytes a second
  long lowSpeedTime = 30;       // seconds
  long requestTimeout = 120;    // seconds
  long downloadTimeout = 3600;  // seconds
};

NET_API TNetSettings NetSettingsOf(const plinth::TIniFile& ini);
inline TNetSettings ReadNetSettings() { return NetSettingsOf(ReadNetworkFile()); }

}  // namespace net
