// The login plug-in object: sign up, log in, token login, log out and opening web pages
// signed in, for the desk's scripts and the other plug-ins.
#pragma once

#include <string>

#include "plinth/plugin.h"

namespace portway {

class TLoginPlugin : public plinth::TClientPlugin {
 public:
  TLoginPlugin();
  ~TLoginPlugin() override;
  std::string PluginName() const override { return "Portway"; }

  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_8(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
};

// The address on the assistant host that the token login sends the browser on from:
// "http://" + the assistant host of Config/Webrelay.ini + "/myaccount/loginSend.do?sendTo=".
// Raises when no assistant host is set.
std::string LoginSendBase();

}  // namespace portway
