// A stand-in for the application shelf plug-in: counts the notices (request 2) it gets and
// answers the count to request 900.
#include "plinth/plugin.h"

namespace {

class TAppshelfStandin : public plinth::TClientPlugin {
 public:
  TAppshelfStandin() {
    Handle(2, [this](const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
      ++notices_;
      items_ = req.GetCount();
    });
    Handle(900, [this](const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
      res.SetInt("Notices", notices_);
      res.SetInt("Items", items_);
    });
  }
  std::string PluginName() const override { return "Appshelf"; }

 private:
  int notices_ = 0;
  int items_ = 0;  // items of the last notice
};

}  // namespace

CORVANE_PLUGIN(TAppshelfStandin)
