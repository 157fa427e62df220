// Registration with the club sign-up that follows it, and the password change.
#include "larkspan.h"
#include "module.h"
#include "signon.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

namespace {

// Signs the new user in everywhere the club needs and has the API host register the
// account with the club; then requests the address the API host answers with.
bool SyncClub(const Settings& s, const std::string& userName, const std::string& pwd) {
  const std::string user = Trim(userName);
  const std::string password = Trim(pwd);
  LoginIDP(s, user, password, "");
  const std::string token = NewToken(s);
  LoginAPI(s, token, user);

  const Form form = {{"action", "regClub"}};
  const std::string reply = PostData(HttpsAddress(s.apiHost, kServicePath), &form);
  Object doc = LoadXmlAnswer(reply, "SyncClub发生异常,请检查网络是否正常");
  const std::string code = ElementText(doc, "/response/returnCode");
  Object message = SelectElement(doc, "/response/returnMsg");
  if (!message) Fail("SyncClub发生错误.");
  const std::string text = message.Get("Text").ToText();
  if (code != "0") Fail("SyncClub发生错误:" + text);
  // The answer names the address that completes the club sign-up; only the service's own
  // hosts are followed.
  if (!IsServiceAddress(text, s)) Fail("SyncClub发生错误:" + text);
  PostData(text, nullptr);
  return true;
}

}  // namespace

bool Register(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& source,
              const std::string& email) {
  Form form = {
      {"action", "commonReg"},
      {"userName", Trim(userName)},
      {"password", Trim(pwd)},
      {"source", Trim(source)},
  };
  if (!email.empty()) form.emplace_back("email", Trim(email));
  CheckXmlAnswer(PostData(HttpsAddress(s.apiHost, kPortalPath), &form), "注册澜图网账号");
  return SyncClub(s, userName, pwd);
}

bool ChangePassword(const Settings& s, const std::string& userName, const std::string& oldPassword,
                    const std::string& newPassword) {
  const Form form = {
      {"action", "changePwd"},
      {"userName", Trim(userName)},
      {"oldPwd", Trim(oldPassword)},
      {"newPwd", Trim(newPassword)},
  };
  CheckXmlAnswer(PostData(HttpsAddress(s.apiHost, kServicePath), &form), "修改密码");
  return true;
}

}  // namespace webrelay
