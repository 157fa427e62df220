/*
 * Talks to the sign-on host: LoginIDP posts one credentials form twice, first for a request id and
 * then for the assertion fields; NewToken and GetLKUserName read a token and the signed-in name;
 * the token logins post a token-login address and let CompleteTokenLogin repost the returned
 * sign-on form to its action. Every step rides on the sign-in kept in the transport's shared
 * cookie store.
 */
#include "signon.h"

#include "larkspan.h"
#include "module.h"
#include "pages.h"
#include "transport.h"
#include "utf8.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

namespace {

constexpr const char* kLoginInfoPath = "/sso/loginSPProvideLoginInfoServlet";
constexpr const char* kIdpPath = "/idpSSO";
constexpr const char* kUserNamePath = "/sso/checkIfLoginAction.do?aim=getUserName";
constexpr const char* kTokenPath = "/sso/applyForTokenAction.do?desire=sure";
constexpr const char* kTokenLoginPath = "/sso/ssoTokenLoginService";
constexpr const char* kHandleAuthPath = "/sso/handleAuthResponse.do";
constexpr const char* kAccessValidated = "Access rights validated";
constexpr std::size_t kMaxTokenLength = 39;

// Read from the second sign-on reply in this order, and stored in the answer under the same names.
const char* const kAssertionFields[] = {"SAMLResponse", "ssoToken", "checkTime", "cipherCode", "iv"};
const char* const kSignOnFormFields[] = {"cipherCode", "iv", "ssoToken", "checkTime", "loginResult", "name"};

// A field the page must carry; a page without it is the generic error 5.
std::string Required(std::optional<std::string> value) {
  if (!value) throw Error::Raise(5, {}, MessageOf(AutomationCode(5)));
  return std::move(*value);
}

// Removes every CR and LF, not only trailing ones: "ann\r\n" gives "ann".
std::string WithoutLineBreaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// The token-login address: the sign-on host relays the signed-in user to target.
std::string TokenLoginAddress(const Settings& s, const std::string& userName, const std::string& token,
                              const std::string& target) {
  // The user name and target are percent-encoded; the token goes in as given.
  return HttpsAddress(s.ssoHost, kTokenLoginPath) + "?userName=" + HttpRequest::UrlEncode(userName) +
         "&token=" + token + "&relayState=" + HttpRequest::UrlEncode(target);
}

// Completes a token login from the sign-on host's answer p1: posts the sign-on form to
// its address and checks the last page for the marker.
bool CompleteTokenLogin(const Settings& s, const std::string& p1, const char* marker, const char* failure) {
  // No marker means the token was refused, so this answers false without Fail; every later problem
  // ends in Fail(failure).
  if (p1.find(kAccessValidated) == std::string::npos) return false;
  std::string action;
  if (!GetFormAction(p1, "ACTION", action)) Fail(failure);
  Form form;
  for (const char* field : kSignOnFormFields) form.emplace_back(field, Required(GetInputValue(p1, field)));
  // The form's credentials go only to the service's own hosts.
  if (!IsServiceAddress(action, s)) Fail(failure);
  // The post carries the session's cookies; the final page must contain marker, with ASCII case
  // ignored.
  const std::string p2 = PostData(action, &form);
  if (ContainsNoCase(p2, marker)) return true;
  Fail(failure);
}

bool TokenLogin(const Settings& s, const std::string& token, const std::string& userName, const std::string& target,
                const char* marker, const char* failure) {
  // Both user name and token are trimmed before they go into the address.
  const std::string p1 = PostData(TokenLoginAddress(s, Trim(userName), Trim(token), target), nullptr);
  return CompleteTokenLogin(s, p1, marker, failure);
}

}  // namespace

Object LoginIDP(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& entityId) {
  // The same form is posted twice; ReqID, element 0, starts empty and is filled from the first
  // reply.
  Form form = {
      {"ReqID", ""},           {"act", ""},
      {"signedInfo", ""},      {"needAuth", ""},
      {"kickout", "N"},        {"entityId", entityId},
      {"assertHashType", "3"}, {"name", Trim(userName)},
      {"password", Trim(pwd)}, {"authCode", ""},
      {"ydname", ""},          {"ydpassword", ""},
  };
  const std::string r1 = PostData(HttpsAddress(s.ssoHost, kLoginInfoPath), &form);
  // A reply "OKab12" gives the request id "ab12"; anything not starting with OK is treated as a
  // refusal.
  if (r1.starts_with("OK")) {
    form[0].second = r1.substr(2);
    const std::string r2 = PostData(HttpsAddress(s.ssoHost, kIdpPath), &form);
    if (r2.find("Error report") != std::string::npos) Fail("登录到IDP失败:" + LastRequestError());
    std::vector<std::string> values;
    // Every field must be quoted in the reply, else Required raises error 5 before any dictionary
    // is made.
    for (const char* name : kAssertionFields) values.push_back(Required(GetQuotedValue(r2, name)));
    Object result = CreateObject("PXR.Dictionary");
    for (std::size_t i = 0; i < values.size(); ++i) result.SetItem(kAssertionFields[i], values[i]);
    return result;
  }
  struct Code {
    const char* reply;
    const char* description;
  };
  static const Code kCodes[] = {
      {"notActivateYet", "账号尚未激活。"},      {"notAuditYet", "账号尚未审核。"},
      {"CompanyExpired", "账号已过期。"},        {"userLocked", "账号被锁定。"},
      {"wrongPassword", "用户名或者密码错误。"}, {"userNotFound", "用户名或者密码错误。"},
  };
  // The first reply must equal a code exactly; wrongPassword and userNotFound share one text.
  for (const Code& c : kCodes)
    if (r1 == c.reply) Fail(c.description);
  // Any other reply, including the empty one from a failed request, fails with the reply appended.
  Fail("您的计算机不能正常访问澜图网，请检查您的网络是否正常:" + r1);
}

std::string GetLKUserName(const Settings& s) {
  return WithoutLineBreaks(PostData(HttpsAddress(s.ssoHost, kUserNamePath), nullptr));
}

std::string NewToken(const Settings& s) {
  std::string token = PostData(HttpsAddress(s.ssoHost, kTokenPath), nullptr);
  // Length is in UTF-16 units: an empty reply from a failed request gives 0 and fails, and so does
  // a reply of 40 units.
  const std::size_t length = UTF8::Length(token);
  if (length < 1 || length > kMaxTokenLength) Fail("获取票据失败，您需要先登录澜图网。");
  return token;
}

bool LoginAPI(const Settings& s, const std::string& token, const std::string& userName) {
  return TokenLogin(s, token, userName, HttpsAddress(s.apiHost, kHandleAuthPath), "LoginSucceed", "api登录失败。");
}

bool LoginService(const Settings& s, const std::string& token, const std::string& userName) {
  return TokenLogin(s, token, userName, HttpAddress(s.serviceHost, kHandleAuthPath), "<title>澜图助手-在线管理</title>",
                    "service登录失败。");
}

bool LoginAssistant(const Settings& s) {
  // The account page is encoded here and the whole target is encoded again in TokenLoginAddress,
  // so the account page reaches the sign-on host encoded twice.
  const std::string target = HttpAddress(s.assistantHost, "/sso/handleAuthResponse.do?RelayState=") +
                             HttpRequest::UrlEncode(HttpAddress(s.assistantHost, "/myaccount/index.do"));
  const std::string p1 = PostData(BuildTokenLoginUrl(s, target), nullptr);
  return CompleteTokenLogin(s, p1, "澜图助手首页", "澜图助手登录失败。");
}

std::string BuildTokenLoginUrl(const Settings& s, const std::string& targetUrl) {
  // The token is used as the host sent it, without NewToken's length check, and neither it nor the
  // name is trimmed.
  const std::string token = PostData(HttpsAddress(s.ssoHost, kTokenPath), nullptr);
  const std::string userName = GetLKUserName(s);
  return TokenLoginAddress(s, userName, token, targetUrl);
}

}  // namespace webrelay
