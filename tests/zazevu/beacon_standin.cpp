// Stands in for the channels plug-in Beaconry: keeps the function keys of the usage
// reports it receives (request 301) and hands them out, and forgets them, on request 900.
#include <string>
#include <vector>

#include "plinth/plugin.h"

namespace {

class TBeaconStandin : public plinth::TClientPlugin {
 public:
  TBeaconStandin() {
    Handle(301, [this](const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
      keys_.push_back(req.GetString("FFunctionKey"));
      users_.push_back(req.GetString("FLKUser"));
    });
    Handle(900, [this](const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
      std::string keys;
      for (const std::string& k : keys_) keys += k + "|";
      res.SetString("Keys", keys);
      res.SetString("LastUser", users_.empty() ? std::string() : users_.back());
      keys_.clear();
      users_.clear();
    });
  }
  std::string PluginName() const override { return "Beaconry"; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> users_;
};

}  // namespace

CORVANE_PLUGIN(TBeaconStandin)
