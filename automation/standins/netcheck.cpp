// DUZizuraZeduvid.DUZizuraZeduvid.1: tells whether an http or https address answers.
#include <vector>

#include "module.h"
#include "netload.h"
#include "settings.h"

namespace standins {
namespace {

// libcurl's number for a transfer that could not be set up (CURLE_FAILED_INIT).
constexpr int kCannotSetUp = 2;

// 0 when the address gave any HTTP answer (a HEAD request; a redirect is an answer and is not
// followed), else a non-zero code of the failure.
int Probe(const std::string& address) {
  const TNetCalls* net = NetCalls();
  if (!net) return kCannotSetUp;
  const std::string ca = SettingPath("ca_file");
  const StandinsProbe probe{address.c_str(), ca.c_str()};
  return net->check(&probe);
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
