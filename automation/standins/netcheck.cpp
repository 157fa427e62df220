// DUZizuraZeduvid.DUZizuraZeduvid.1: tells whether an http or https address answers.
#include <vector>

#include "module.h"
#include "net/transport.h"
#include "settings.h"

namespace standins {
namespace {

constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 5000;

// A transfer's end as the checker answers it: 0 for any answer, else libcurl's number for that
// kind of failure.
int FailureCode(const net::TResult& result) {
  switch (result.failure) {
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

// 0 when the address gave any HTTP answer (a HEAD request; a redirect is an answer and is not
// followed), else a non-zero code of the failure.
int Probe(const std::string& address) {
  try {
    net::TTransfer transfer(address, net::TLimit::Request, StandinsNetSettings());
    transfer.SetHeadOnly();
    transfer.SetFollowRedirects(false);
    transfer.SetConnectTimeoutMs(kConnectTimeoutMs);
    transfer.SetTimeoutMs(kTotalTimeoutMs);
    return FailureCode(transfer.Perform());
  } catch (...) {
    return FailureCode({net::TFailure::Broken, 0, "cannot be set up"});
  }
}

class NetCheck final : public ServerObject<NetCheck> {
 public:
  NetCheck() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"CheckNetwork", 1, kMethod, {InOut("Address", ParamType::Text)}}, &NetCheck::CheckNetwork},
    };
    return members;
  }

 private:
  Variant CheckNetwork(CallArgs& a) { return Probe(a.Text(0)); }
};

}  // namespace

IDispatch* NewNetCheck() { return MakeObject<NetCheck>().Detach(); }

}  // namespace standins
