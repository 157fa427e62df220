#include "plugin.h"

#include <stdexcept>

#include "automation/object.h"
#include "browser.h"
#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/helper.h"
#include "common/inifile.h"
#include "common/log.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "common/waitwindow.h"
#include "frmlogin.h"
#include "loginfuncs.h"
#include "plinth/cancel.h"
#include "plinth/forwardpage.h"

namespace portway {

namespace {

std::string StoredValue(const std::string& key) {
  return common::GetConfigValue(store::kNamespace, key)->Document().GetString("value");
}

// Tells the application shelf, when it is installed, that somebody logged in. Its answer
// is not read, and its failure does not undo the login.
void NotifyAppshelf() {
  try {
    auto notice = plinth::TakeDataDocument(2);
    plinth::DataDocumentPtr answer;
    common::InvokePluginFile(common::GetPluginsPath() + "Myapps\\Appshelf.dll", notice->Document(), answer);
  } catch (const std::exception& e) {
    common::TTaxLog::LogOrWarn("通知Appshelf登录失败: " + std::string(e.what()));
  }
}

// The texts the person reads when opening a page signed in fails.
constexpr const char* kTokenLoginFailed = "令牌登录失败：";
constexpr const char* kTokenRefused = "服务没有接受这个用户的登录";

void TellPerson(const std::string& text) {
  common::TTaxLog::LogOrWarn(text);
  common::ShowError(QString::fromStdString(text));
}

}  // namespace

TLoginPlugin::~TLoginPlugin() {
  // Openers still running are no longer watched: their ends would reach unloaded code.
  ForgetBrowserStarts();
}

std::string LoginSendBase() {
  std::string host = common::IniReadString(common::GetConfigPath() + "Webrelay.ini", "Hosts", "Assistant");
  if (host.empty()) throw std::runtime_error("没有设置澜图助手的主机(Config/Webrelay.ini [Hosts] Assistant)");
  return "http://" + host + "/myaccount/loginSend.do?sendTo=";
}

TLoginPlugin::TLoginPlugin() {
  Handle(req::kSignUp, &TLoginPlugin::REQ_2);
  Handle(req::kLogIn, &TLoginPlugin::REQ_3);
  Handle(req::kNothing, &TLoginPlugin::REQ_4);
  Handle(req::kChangePassword, &TLoginPlugin::REQ_5);
  Handle(req::kChangeUserInfo, &TLoginPlugin::REQ_6);
  Handle(req::kTokenLogin, &TLoginPlugin::REQ_7);
  Handle(req::kLogOut, &TLoginPlugin::REQ_8);
  Handle(req::kOpenPage, &TLoginPlugin::REQ_9);
}

// Sign up, then log in as the new user. The answer never carries the password.
void TLoginPlugin::REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  std::string user, password;
  const int result = ExecuteRegister(user, password);
  res.SetInt(keys::kResult, result);
  if (result != 1) return;
  res.SetString(keys::kUserName, user);
  res.SetString(keys::kPassword, password);
  auto blank = [&res] {
    res.SetString(keys::kUserName, "");
    res.SetString(keys::kPassword, "");
  };
  try {
    REQ_3(req, res);
  } catch (...) {
    blank();
    throw;
  }
  blank();
}

// Log in silently with the answer's "UserName" and "Password", or through the dialog when
// both are empty.
void TLoginPlugin::REQ_3(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  std::string user = res.GetString(keys::kUserName);
  std::string password = res.GetString(keys::kPassword);
  const int result = ExecuteLogin(user, password);
  res.SetInt(keys::kResult, result);
  if (result != 1) return;
  common::SetConfigValue(store::kNamespace, store::kUserName, user);
  common::SetConfigValue(store::kNamespace, store::kPassword, password);
  NotifyAppshelf();
}

void TLoginPlugin::REQ_4(const plinth::TBSONDocument&, plinth::TBSONDocument&) {}

void TLoginPlugin::REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  plinth::TBSONDocument request(req);
  request.SetString(keys::kUrlNode, nodes::kChangePassword);
  REQ_9(request, res);
}

void TLoginPlugin::REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  plinth::TBSONDocument request(req);
  request.SetString(keys::kUrlNode, nodes::kChangeUserInfo);
  REQ_9(request, res);
}

// Token login of the stored user at the API host; logs in first when nobody is stored.
// The online-service client's errors are dropped: the caller sees "Result" only.
void TLoginPlugin::REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  std::string user = StoredValue(store::kUserName);
  std::string password = StoredValue(store::kPassword);
  if (user.empty()) {
    REQ_3(req, res);
    if (res.GetInt(keys::kResult) != 1) return;
    user = StoredValue(store::kUserName);
    password = StoredValue(store::kPassword);
  }

  // The token login's steps are one job, waited for under the wait window: a cancel (or the
  // application ending) ends it between any two of its exchanges, so that nothing more is
  // sent, the stored password least of all. Each step makes its own automation object on
  // the job's thread.
  std::string failure;
  int result = -1;
  const bool ended = common::WaitForJob(QStringLiteral("正在登录，请稍候..."), [&failure, &result, user, password] {
    std::string token;
    try {
      token = automation::CreateObject(kLarkspanApi).Call("NewToken").ToText();
    } catch (const std::exception&) {
      token.clear();
    }
    if (plinth::CancelRequested()) return;
    std::string name = user, pwd = password;
    // The errors stay out of the answer, but the person is told what failed.
    try {
      automation::Object api = automation::CreateObject(kLarkspanApi);
      if (token.empty()) {
        // Not signed in at the sign-on host (any more): sign in with the stored password first.
        api.Call("loginIDP", automation::Ref(name), automation::Ref(pwd));
        if (plinth::CancelRequested()) return;
        token = api.Call("NewToken").ToText();
        if (plinth::CancelRequested()) return;
        result = api.Call("LoginAPI", token, automation::Ref(name)).ToBool() ? 1 : 0;
      } else {
        result = api.Call("LoginAPI", automation::Ref(token), automation::Ref(name)).ToBool() ? 1 : 0;
      }
      if (result == 0) failure = kTokenRefused;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!ended) return;  // cancelled: nothing is said, "Result" as it stood
  if (result >= 0) res.SetInt(keys::kResult, result);
  if (!failure.empty()) TellPerson(std::string(kTokenLoginFailed) + failure);
}

void TLoginPlugin::REQ_8(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  common::SetConfigValue(store::kNamespace, store::kUserName, "");
  common::SetConfigValue(store::kNamespace, store::kPassword, "");
  res.SetInt(keys::kResult, 1);
}

// Opens a web page signed in: the address "Url", or the service setting named by
// "UrlNode", reached through the assistant host's login-send page with a token login.
void TLoginPlugin::REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  res.SetInt(keys::kResult, 0);
  if (req.GetString(keys::kUrl).empty() && req.GetString(keys::kUrlNode).empty())
    throw std::runtime_error("无网页地址参数");
  REQ_7(req, res);
  if (res.GetInt(keys::kResult) != 1) return;
  try {
    std::string address = req.GetString(keys::kUrl);
    if (address.empty()) address = ReadServiceSetting(req.GetString(keys::kUrlNode));
    // The page the browser lands on after the login: only web addresses.
    if (!address.empty() && !IsWebAddress(address)) throw std::runtime_error(NotWebAddressMessage(address));
    std::string target;
    std::string failure;
    const std::string loginSendBase = LoginSendBase();
    // Building the address asks the sign-on host for a token: a job under the wait window.
    const bool ended = common::WaitForJob(QStringLiteral("正在打开网页，请稍候..."), [&] {
      try {
        automation::Object api = automation::CreateObject(kLarkspanApi);
        address = api.Call("UrlEncodeStr", automation::Ref(address)).ToText();
        address = api.Call("UrlEncodeStr", automation::Ref(address)).ToText();
        target = api.Call("BuildTokenLoginUrl", loginSendBase + address).ToText();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    if (!ended) return;  // cancelled: nothing is opened, nothing said
    if (!failure.empty()) throw std::runtime_error(failure);
    if (!IsWebAddress(target)) throw std::runtime_error(NotWebAddressMessage(target));
    // The address carries a login token: the browser gets a private page that forwards to
    // it, never the address on a command line that every local user can read.
    OpenInBrowser(plinth::WriteForwardingPage(target));
    res.SetInt(keys::kResult, 1);
  } catch (const std::exception& e) {
    res.SetString(keys::kErrMsg, e.what());
  }
}

}  // namespace portway
