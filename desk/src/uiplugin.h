// The host plug-in: answers the requests of scripts and plug-ins on behalf of the desk.
#pragma once

#include "plinth/plugin.h"

namespace desk {

class TUIPlugin : public plinth::TClientPlugin {
 public:
  TUIPlugin();
  ~TUIPlugin() override;
  std::string PluginName() const override { return "uip"; }
};

}  // namespace desk
