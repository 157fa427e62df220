// Portway, the login plug-in (Plugins/Login/Portway.so): sign up, log in, token login, log
// out and opening web pages signed in, for the desk's scripts and the other plug-ins.
//
// This header is the plug-in's whole contract: the request table below lists every number
// it answers, what each does, and the document keys it reads and answers. A request
// arrives as a document whose "@ReqCMD" holds the number (a script's "req_id") and runs the
// handler REQ_<number>; the answer starts as a copy of the request, so it also carries the
// request's own keys. The numbers and key texts are what travels: they never change.
#pragma once

#include <cstdint>
#include <string>

#include "plinth/plugin.h"

namespace portway {

// ---- the document keys, as they travel --------------------------------------------------
namespace keys {
inline constexpr const char* kUserName = "UserName";  // text: the account's user name
inline constexpr const char* kPassword = "Password";  // text: its password
inline constexpr const char* kUrl = "Url";            // text: a web address to open signed in
inline constexpr const char* kUrlNode = "UrlNode";    // text: a service setting holding one (below)
inline constexpr const char* kResult = "Result";      // answer, integer: 1 done, else 0 or the dialog's result
inline constexpr const char* kErrMsg = "ErrMsg";      // answer, text: why a page did not open
}  // namespace keys

// ---- the service settings that kUrlNode names (Config/larkspan.xml) ----------------------
namespace nodes {
inline constexpr const char* kChangePassword = "changepassword_addr";
inline constexpr const char* kChangeUserInfo = "changeuserinfo_addr";
inline constexpr const char* kForum = "forum_addr";
}  // namespace nodes

// ---- the signed-in user in the host's key/value store (host request 10) -----------------
// Written by kLogIn and kLogOut, read by kTokenLogin, by the usage reports and by scripts.
namespace store {
inline constexpr const char* kNamespace = "Login";
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kPassword = "Password";
}  // namespace store

// ---- the request table --------------------------------------------------------------------
namespace req {
// Signs up through the dialog, then logs in as the new user (kLogIn): answers kResult; kUserName, kPassword blank.
inline constexpr uint16_t kSignUp = 2;
// Logs in silently with kUserName and kPassword (the dialog when both are empty), stores the user: kResult.
inline constexpr uint16_t kLogIn = 3;
// Does nothing and answers nothing.
inline constexpr uint16_t kNothing = 4;
// Opens the kChangePassword page signed in, as kOpenPage does: answers kResult, kErrMsg.
inline constexpr uint16_t kChangePassword = 5;
// Opens the kChangeUserInfo page signed in, as kOpenPage does: answers kResult, kErrMsg.
inline constexpr uint16_t kChangeUserInfo = 6;
// Token login of the stored user at the API host (kLogIn first when nobody is stored): answers kResult.
inline constexpr uint16_t kTokenLogin = 7;
// Forgets the stored user: answers kResult 1.
inline constexpr uint16_t kLogOut = 8;
// Opens kUrl, else the setting kUrlNode, signed in (raises without either): answers kResult, kErrMsg.
inline constexpr uint16_t kOpenPage = 9;
}  // namespace req

class TLoginPlugin : public plinth::TClientPlugin {
 public:
  TLoginPlugin();
  ~TLoginPlugin() override;
  std::string PluginName() const override { return "Portway"; }

  // Each handler answers the request of its number in the table above.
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
