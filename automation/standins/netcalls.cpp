// StandinsNet.so: the stand-ins' transfers over the program's HTTP transport (netcalls.h).
#include "netcalls.h"

#include <curl/curl.h>

#include <cstring>
#include <string>

#include "net/settings.h"
#include "net/transport.h"

namespace {

constexpr long kProbeConnectMs = 3000;
constexpr long kProbeTotalMs = 5000;
constexpr long kPostConnectMs = 10 * 1000;
constexpr long kPostTotalMs = 60 * 1000;

// The transport's settings for the stand-ins' transfers: those of the program's network file
// (Config/Webrelay.ini: limits, connect-to entries, configured hosts), with the stand-ins'
// extra authorities in place of its own.
net::TNetSettings SettingsWith(const char* caFile) {
  net::TNetSettings settings = net::ReadNetSettings();
  settings.caFile = caFile ? caFile : "";
  return settings;
}

// A transfer's end as the checker answers it: 0 for any answer, else libcurl's number for that
// kind of failure.
int FailureCode(net::TFailure failure) {
  switch (failure) {
    case net::TFailure::None: return 0;
    case net::TFailure::Cancelled: return CURLE_ABORTED_BY_CALLBACK;
    case net::TFailure::NoConnection: return CURLE_COULDNT_CONNECT;
    case net::TFailure::TimedOut: return CURLE_OPERATION_TIMEDOUT;
    case net::TFailure::Broken: return CURLE_RECV_ERROR;
    case net::TFailure::Tls: return CURLE_PEER_FAILED_VERIFICATION;
    case net::TFailure::Refused: return CURLE_TOO_MANY_REDIRECTS;
    case net::TFailure::BadAddress: return CURLE_UNSUPPORTED_PROTOCOL;
    case net::TFailure::Stopped: return CURLE_WRITE_ERROR;
    case net::TFailure::TooLarge: return CURLE_FILESIZE_EXCEEDED;
  }
  return CURLE_RECV_ERROR;
}

const char* PostStatus(const std::string& collector, const std::string& json, const char* caFile) {
  net::TTransfer transfer(collector, net::TLimit::Request, SettingsWith(caFile));
  transfer.Post(json);
  transfer.AddHeader("Content-Type: application/json; charset=utf-8");
  transfer.SetFollowRedirects(false);
  transfer.SetConnectTimeoutMs(kPostConnectMs);
  transfer.SetTimeoutMs(kPostTotalMs);
  const net::TResult result = transfer.Perform();
  switch (result.failure) {
    case net::TFailure::None:
      if (result.status >= 200 && result.status < 300) return "#00";
      if (result.status >= 400 && result.status < 500) return "#03";
      return "#02";
    case net::TFailure::NoConnection:
    case net::TFailure::Tls:
    case net::TFailure::BadAddress: return "#06";
    // Out of time before the connection was set up: the server could not be reached.
    case net::TFailure::TimedOut: return transfer.Connected() ? "#02" : "#06";
    default: return "#02";
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int StandinsNetCheck(const StandinsProbe* probe) {
  try {
    net::TTransfer transfer(probe->address, net::TLimit::Request, SettingsWith(probe->caFile));
    transfer.SetHeadOnly();
    transfer.SetFollowRedirects(false);
    transfer.SetConnectTimeoutMs(kProbeConnectMs);
    transfer.SetTimeoutMs(kProbeTotalMs);
    return FailureCode(transfer.Perform().failure);
  } catch (...) {
    return FailureCode(net::TFailure::Broken);
  }
}

extern "C" __attribute__((visibility("default"))) void StandinsNetPost(const StandinsPost* post,
                                                                       StandinsPostAnswer* answer) {
  const char* status = "#02";
  try {
    status = PostStatus(post->collector, std::string(post->json, post->size), post->caFile);
  } catch (...) {
  }
  std::memcpy(answer->status, status, sizeof answer->status);
}
