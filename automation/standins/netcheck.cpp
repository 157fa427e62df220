// DUZizuraZeduvid.DUZizuraZeduvid.1: tells whether an http or https address answers.
#include <vector>

#include "module.h"
#include "settings.h"

namespace standins {
namespace {

constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 5000;

// 0 when the address gave any HTTP answer, else the transfer's failure code (non-zero).
int Probe(const std::string& address) {
  const Curl* api = EnsureCurl();
  if (!api) return CURLE_FAILED_INIT;
  CURL* curl = api->easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  api->easy_setopt(curl, CURLOPT_URL, address.c_str());
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(curl, CURLOPT_NOBODY, 1L);
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  const std::string ca = SettingPath("ca_file");
  if (!ca.empty()) api->easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  CURLcode rc = api->easy_perform(curl);
  api->easy_cleanup(curl);
  return rc == CURLE_OK ? 0 : static_cast<int>(rc);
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
