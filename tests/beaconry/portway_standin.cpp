// Stands in for the login plug-in: appends the "UrlNode" of every request 9 it gets as a
// line to the file named by BEACONRY_PORTWAY_LOG.
#include <cstdlib>
#include <fstream>

#include "plinth/plugin.h"

namespace {

class TPortwayStandin : public plinth::TClientPlugin {
 public:
  TPortwayStandin() {
    Handle(9, [](const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
      if (const char* log = std::getenv("BEACONRY_PORTWAY_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << req.GetString("UrlNode") << "\n";
      }
      res.SetString("Result", "1");
      // A failure to report, when the test names one.
      if (const char* error = std::getenv("BEACONRY_PORTWAY_ERRMSG")) res.SetString("ErrMsg", error);
    });
  }
  std::string PluginName() const override { return "Portway"; }
};

}  // namespace

CORVANE_PLUGIN(TPortwayStandin)
