// A plug-in for the manager tests: echoes, fails, unloads itself and calls the host.
#include <cstdlib>
#include <fstream>

#include "plinth/plugin.h"

namespace {

int g_instances = 0;

class TEchoPlugin : public plinth::TClientPlugin {
 public:
  TEchoPlugin() {
    ++g_instances;
    Handle(1, &TEchoPlugin::REQ_1);
    Handle(2, &TEchoPlugin::REQ_2);
    Handle(3, &TEchoPlugin::REQ_3);
    Handle(4, &TEchoPlugin::REQ_4);
  }
  ~TEchoPlugin() override {
    // Lets the test see that the object was destroyed before its library went.
    if (const char* f = std::getenv("ECHO_PLUGIN_FREED")) std::ofstream(f, std::ios::app) << "freed\n";
  }
  std::string PluginName() const override { return "Echo"; }

 private:
  // Echo: counts the items it received and answers how many plug-in objects were made.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
    res.SetInt("Result", 1);
    res.SetInt("Count", req.GetCount());
    res.SetInt("Instances", g_instances);
    res.SetString("Echo", req.GetString("Text") + "!");
  }
  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
    throw plinth::EPlugin("echo failed: %s", {req.GetString("Text")}, "TEchoPlugin.REQ_2(req, res: TBSONDocument)");
  }
  // Asks the manager to unload this very library while its code runs.
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
    plinth::Orvik().UnloadPlugin(req.GetString("Self"));
    res.SetBool("StillLoaded", plinth::Orvik().IsLoaded(req.GetString("Self")));
  }
  // Calls the host plug-in through the manager's slot.
  void REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
    auto doc = plinth::TakeDataDocument(static_cast<uint16_t>(req.GetInt("HostReq")));
    auto answer = plinth::Orvik().Invoke("uip", doc->Document());
    res.SetString("Host", answer->Document().GetString("Answer"));
  }
};

}  // namespace

CORVANE_PLUGIN(TEchoPlugin)
