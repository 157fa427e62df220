/*
 * Implements the LarkspanApi automation class. A table of members gives each call its dispatch id
 * and parameter kinds and binds it to a method. Most methods read the settings afresh, call a free
 * function of the services, sign-on, forum or download code, and wrap the result in a Variant.
 * Each member method runs its body inside Guard, so a failure that has no source leaves with
 * "Webrelay.LarkspanApi." plus the method's name. The file also holds helpers shared across the
 * library: address builders, the check that an address lies on a configured host, and the readers
 * that turn an XML answer's returnCode and returnMsg into failures.
 */
#include "larkspan.h"

#include "automation/server.h"
#include "codecs.h"
#include "desktop.h"
#include "download.h"
#include "forum.h"
#include "module.h"
#include "plinth/ascii.h"
#include "services.h"
#include "signon.h"
#include "transport.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

namespace {

// The host name of a host setting, without a port written after it.
std::string HostName(const std::string& setting) { return plinth::AsciiLowered(setting.substr(0, setting.find(':'))); }

// For example, Source("SendQA") gives "Webrelay.LarkspanApi.SendQA", which Guard sets as the error
// source.
std::string Source(const char* method) { return std::string("Webrelay.LarkspanApi.") + method; }

// A text argument that may be left out: the empty text then.
std::string OptionalText(const CallArgs& a, std::size_t i) { return a.IsMissing(i) ? std::string() : a.Text(i); }

// A dispatch object whose callable surface is exactly the Members table. It keeps no state of its
// own between calls.
class LarkspanApi final : public ServerObject<LarkspanApi> {
 public:
  // Ties every instance to the library's single module.
  LarkspanApi() : ServerObject(&WebrelayModule()) {}

  // The members of _LarkspanApi in interface order. Help texts of the type library:
  //   Register "注册澜图网用户", loginIDP "登录SSO认证服务器", getLKUserName "获取已登录的澜图网用户名",
  //   NewToken "获取新的登录密钥", LoginAPI "登录" + the API host + "，实现澜图网api调用",
  //   RegisterAccount "将一个ZAM账套实例注册到澜图网", findVAList "获取指定主服务的增值服务列表",
  //   findServiceList "获取已开通服务实例列表", findMainServiceTypeList "主服务类型列表".
  static const std::vector<Member>& Members() {
    using P = ParamType;
    // Built once, on the first call. The dispatch ids are not contiguous, so each one must stay
    // paired with its name. Optional parameters carry their defaults here: entityId defaults to ""
    // and blnNeedOpen to true. lstart and lCount have no type, so they reach
    // findMainServiceTypeList as raw variants.
    static const std::vector<Member> members = {
        {{"ShellWebUrl", 0x60030000, kMethod, {In("url", P::Text)}}, &LarkspanApi::ShellWebUrl},
        {{"discardService", 0x60030001, kMethod, {In("siId", P::Text), In("serviceTypeId", P::Text)}},
         &LarkspanApi::discardService},
        {{"hideService", 0x60030002, kMethod, {In("siId", P::Text)}}, &LarkspanApi::hideService},
        {{"Register",
          0x60030003,
          kMethod,
          {InOut("UserName", P::Text), InOut("Pwd", P::Text), Optional("sSrc", P::Text, true),
           Optional("sEMail", P::Text, true)}},
         &LarkspanApi::Register},
        {{"loginIDP",
          0x6003000a,
          kMethod,
          {InOut("UserName", P::Text), InOut("Pwd", P::Text), Optional("entityId", P::Text, true, Variant(""))}},
         &LarkspanApi::loginIDP},
        {{"getLKUserName", 0x6003000b, kMethod, {}}, &LarkspanApi::getLKUserName},
        {{"NewToken", 0x6003000c, kMethod, {}}, &LarkspanApi::NewToken},
        {{"LoginAPI", 0x6003000d, kMethod, {In("token", P::Text), In("UserName", P::Text)}}, &LarkspanApi::LoginAPI},
        {{"BuildTokenLoginUrl", 0x60030010, kMethod, {In("targetUrl", P::Text)}}, &LarkspanApi::BuildTokenLoginUrl},
        {{"RegisterAccount",
          0x60030012,
          kMethod,
          {In("sProductName", P::Text), In("sVersion", P::Text), In("sServiceName", P::Text), In("sEntry", P::Text),
           In("sGUID", P::Text)}},
         &LarkspanApi::RegisterAccount},
        {{"findVAList", 0x60030013, kMethod, {In("msId", P::Text)}}, &LarkspanApi::findVAList},
        {{"findServiceList", 0x60030014, kMethod, {}}, &LarkspanApi::findServiceList},
        {{"findMainServiceTypeList",
          0x60030015,
          kMethod,
          {In("sProductName", P::Text), In("zamVersionNum", P::Text), Optional("lstart"), Optional("lCount")}},
         &LarkspanApi::findMainServiceTypeList},
        {{"UrlEncodeStr", 0x60030019, kMethod, {In("url", P::Text)}}, &LarkspanApi::UrlEncodeStr},
        {{"StringMD5", 0x6003001a, kMethod, {In("str0", P::Text)}}, &LarkspanApi::StringMD5},
        {{"SendQA",
          0x6003001b,
          kMethod,
          {In("UserName", P::Text), In("Pwd", P::Text), In("title", P::Text), In("content", P::Text),
           In("fid", P::Text)}},
         &LarkspanApi::SendQA},
        {{"SendQAByToken",
          0x6003001c,
          kMethod,
          {In("UserName", P::Text), In("Pwd_MD5", P::Text), In("sToken", P::Text), In("title", P::Text),
           In("content", P::Text), In("fid", P::Text)}},
         &LarkspanApi::SendQAByToken},
        {{"ShellOpenBBS", 0x6003001e, kMethod, {In("UserName", P::Text), In("Pwd", P::Text), In("urlBBS", P::Text)}},
         &LarkspanApi::ShellOpenBBS},
        {{"ShellTokenOpenBBS",
          0x6003001f,
          kMethod,
          {In("str_Token", P::Text), In("str_username", P::Text), In("urlBBS", P::Text),
           Optional("blnNeedOpen", P::Bool, false, Variant(true))}},
         &LarkspanApi::ShellTokenOpenBBS},
        {{"GetBbsQAList",
          0x60030020,
          kMethod,
          {In("UserName", P::Text), In("num", P::Int), In("order", P::Text), In("fid", P::Text)}},
         &LarkspanApi::GetBbsQAList},
        {{"ChkLkAppNet", 0x60030021, kMethod, {}}, &LarkspanApi::ChkLkAppNet},
        {{"GetUserList", 0x60030023, kMethod, {}}, &LarkspanApi::GetUserList},
        {{"CheckRight", 0x60030024, kMethod, {In("UserName", P::Text), In("siId", P::Text)}}, &LarkspanApi::CheckRight},
        {{"DownloadFile", 0x60030025, kMethod, {In("sUrl", P::Text), In("sFileName", P::Text)}},
         &LarkspanApi::DownloadFile},
        {{"ChangePassword",
          0x60030026,
          kMethod,
          {In("UserName", P::Text), In("oldPassword", P::Text), In("newPassword", P::Text)}},
         &LarkspanApi::ChangePassword},
        {{"AccessSaaS",
          0x60030027,
          kMethod,
          {In("sEntry", P::Text), In("siId", P::Text), In("siName", P::Text), In("sServiceType", P::Text),
           In("msId", P::Text)}},
         &LarkspanApi::AccessSaaS},
        {{"GetAppStoreCommment", 0x60030028, kMethod, {In("appId", P::Text)}}, &LarkspanApi::GetAppStoreCommment},
        {{"CreateFreeService", 0x60030029, kMethod, {In("productId", P::Text)}}, &LarkspanApi::CreateFreeService},
        {{"LoginService", 0x6003002a, kMethod, {In("token", P::Text), In("UserName", P::Text)}},
         &LarkspanApi::LoginService},
        {{"LoginAssistant", 0x6003002b, kMethod, {}}, &LarkspanApi::LoginAssistant},
        {{"LogOut", 0x6003002c, kMethod, {}}, &LarkspanApi::LogOut},
    };
    return members;
  }

 private:
  // Only the _LarkspanApi interface is offered for dispatch.
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIidLarkspanApi; }

  // The arguments are read, never written back: the caller's variables stay as they were.
  Variant Register(CallArgs& a) {
    return Guard(Source("Register"), [&] {
      // A missing sSrc or sEMail arrives as the empty text.
      return Variant(webrelay::Register(ReadSettings(), a.Text(0), a.Text(1), OptionalText(a, 2), OptionalText(a, 3)));
    });
  }
  Variant loginIDP(CallArgs& a) {
    // The login result is handed back as its object pointer inside the Variant.
    return Guard(Source("loginIDP"),
                 [&] { return Variant(LoginIDP(ReadSettings(), a.Text(0), a.Text(1), OptionalText(a, 2)).Ptr()); });
  }
  Variant getLKUserName(CallArgs&) {
    return Guard(Source("getLKUserName"), [&] { return Variant(GetLKUserName(ReadSettings())); });
  }
  Variant NewToken(CallArgs&) {
    return Guard(Source("NewToken"), [&] { return Variant(webrelay::NewToken(ReadSettings())); });
  }
  Variant LoginAPI(CallArgs& a) {
    // The token and the user name are passed on as given; any trimming is up to LoginAPI.
    return Guard(Source("LoginAPI"), [&] { return Variant(webrelay::LoginAPI(ReadSettings(), a.Text(0), a.Text(1))); });
  }
  Variant LoginService(CallArgs& a) {
    return Guard(Source("LoginService"),
                 [&] { return Variant(webrelay::LoginService(ReadSettings(), a.Text(0), a.Text(1))); });
  }
  Variant LoginAssistant(CallArgs&) {
    return Guard(Source("LoginAssistant"), [&] { return Variant(webrelay::LoginAssistant(ReadSettings())); });
  }
  Variant BuildTokenLoginUrl(CallArgs& a) {
    return Guard(Source("BuildTokenLoginUrl"),
                 [&] { return Variant(webrelay::BuildTokenLoginUrl(ReadSettings(), a.Text(0))); });
  }
  Variant UrlEncodeStr(CallArgs& a) {
    // A pure text operation: no settings are read and nothing is sent.
    return Guard(Source("UrlEncodeStr"), [&] { return Variant(HttpRequest::UrlEncode(a.Text(0))); });
  }
  Variant StringMD5(CallArgs& a) {
    // Like UrlEncodeStr, this touches neither the settings nor the network.
    return Guard(Source("StringMD5"), [&] { return Variant(webrelay::StringMD5(a.Text(0))); });
  }
  Variant ChangePassword(CallArgs& a) {
    return Guard(Source("ChangePassword"),
                 [&] { return Variant(webrelay::ChangePassword(ReadSettings(), a.Text(0), a.Text(1), a.Text(2))); });
  }

  Variant ShellWebUrl(CallArgs& a) {
    return Guard(Source("ShellWebUrl"), [&] {
      webrelay::ShellWebUrl(ReadSettings(), a.Text(0));
      // Returns false whenever the address was handed on without an error; only a raised error
      // tells the caller that something went wrong.
      return Variant(false);
    });
  }
  Variant discardService(CallArgs& a) {
    return Guard(Source("discardService"),
                 [&] { return Variant(DiscardService(ReadSettings(), a.Text(0), a.Text(1))); });
  }
  Variant hideService(CallArgs& a) {
    return Guard(Source("hideService"), [&] { return Variant(HideService(ReadSettings(), a.Text(0))); });
  }
  Variant RegisterAccount(CallArgs& a) {
    return Guard(Source("RegisterAccount"), [&] {
      return Variant(webrelay::RegisterAccount(ReadSettings(), a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4)));
    });
  }
  Variant findVAList(CallArgs& a) {
    return Guard(Source("findVAList"), [&] { return Variant(FindVAList(ReadSettings(), a.Text(0))); });
  }
  Variant findServiceList(CallArgs&) {
    return Guard(Source("findServiceList"), [&] { return Variant(FindServiceList(ReadSettings())); });
  }
  Variant findMainServiceTypeList(CallArgs& a) {
    return Guard(Source("findMainServiceTypeList"),
                 [&] { return Variant(FindMainServiceTypeList(ReadSettings(), a.Text(0), a.Text(1), a[2], a[3])); });
  }
  Variant GetUserList(CallArgs&) {
    return Guard(Source("GetUserList"), [&] { return Variant(webrelay::GetUserList(ReadSettings())); });
  }
  Variant CheckRight(CallArgs& a) {
    return Guard(Source("CheckRight"),
                 [&] { return Variant(webrelay::CheckRight(ReadSettings(), a.Text(0), a.Text(1))); });
  }
  Variant ChkLkAppNet(CallArgs&) {
    return Guard(Source("ChkLkAppNet"), [&] { return Variant(webrelay::ChkLkAppNet(ReadSettings())); });
  }
  Variant AccessSaaS(CallArgs& a) {
    return Guard(Source("AccessSaaS"), [&] {
      return Variant(webrelay::AccessSaaS(ReadSettings(), a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4)));
    });
  }
  // The request tells success from failure only; no object is handed back.
  Variant GetAppStoreCommment(CallArgs& a) {
    return Guard(Source("GetAppStoreCommment"), [&] {
      GetAppStoreComment(ReadSettings(), a.Text(0));
      // Returns Nothing rather than an empty Variant, so the caller receives no object.
      return Variant::Nothing();
    });
  }
  Variant CreateFreeService(CallArgs& a) {
    return Guard(Source("CreateFreeService"),
                 [&] { return Variant(webrelay::CreateFreeService(ReadSettings(), a.Text(0))); });
  }

  Variant SendQA(CallArgs& a) {
    return Guard(Source("SendQA"), [&] {
      return Variant(webrelay::SendQA(ReadSettings(), a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4)));
    });
  }
  Variant SendQAByToken(CallArgs& a) {
    return Guard(Source("SendQAByToken"), [&] {
      return Variant(
          webrelay::SendQAByToken(ReadSettings(), a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5)));
    });
  }
  Variant ShellOpenBBS(CallArgs& a) {
    return Guard(Source("ShellOpenBBS"), [&] {
      webrelay::ShellOpenBBS(ReadSettings(), a.Text(0), a.Text(1), a.Text(2));
      // Like ShellWebUrl, this answers false whenever it returns normally.
      return Variant(false);
    });
  }
  Variant ShellTokenOpenBBS(CallArgs& a) {
    return Guard(Source("ShellTokenOpenBBS"), [&] {
      // a.Bool(3) reads blnNeedOpen, which is true when the caller leaves it out.
      return Variant(webrelay::ShellTokenOpenBBS(ReadSettings(), a.Text(0), a.Text(1), a.Text(2), a.Bool(3)));
    });
  }
  Variant GetBbsQAList(CallArgs& a) {
    return Guard(Source("GetBbsQAList"), [&] {
      // num is read as a 32-bit integer and passed on as the thread count.
      return Variant(webrelay::GetBbsQAList(ReadSettings(), a.Text(0), a.Int(1), a.Text(2), a.Text(3)));
    });
  }

  Variant DownloadFile(CallArgs& a) {
    // Downloads need only the address and the file name, so no settings are read.
    return Guard(Source("DownloadFile"), [&] { return Variant(webrelay::DownloadFile(a.Text(0), a.Text(1))); });
  }
  Variant LogOut(CallArgs&) {
    return Guard(Source("LogOut"), [&] {
      webrelay::LogOut(ReadSettings());
      // Returns an empty Variant; the caller gets no value back.
      return Variant();
    });
  }
};

}  // namespace

std::string HttpsAddress(const std::string& host, std::string_view path) {
  return "https://" + host + std::string(path);
}
std::string HttpAddress(const std::string& host, std::string_view path) { return "http://" + host + std::string(path); }

bool IsServiceAddress(const std::string& url, const Settings& settings) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = plinth::AsciiLowered(url.substr(0, sep));
  // Any other scheme, such as file or javascript, is refused before the host is looked at.
  if (scheme != "http" && scheme != "https") return false;
  const std::string host = plinth::AsciiLowered(SplitAddress(url).host);
  if (host.empty()) return false;
  for (const std::string& configured : settings.Hosts())
    if (!configured.empty() && HostName(configured) == host) return true;
  return false;
}

Object NewXmlDom() {
  try {
    // Any creation error becomes the library's own failure with a fixed text.
    return CreateObject("Microsoft.XMLDOM");
  } catch (const Error&) {
    Fail("创建Microsoft.XMLDOM失败。");
  }
}

Object LoadXmlAnswer(const std::string& reply, const std::string& notXml) {
  Object doc = NewXmlDom();
  // Loadxml returning false, meaning a reply that is not well-formed, fails with the caller's own
  // text.
  if (!doc.Call("Loadxml", reply).ToBool()) Fail(notXml);
  return doc;
}

Object SelectElement(const Object& doc, const char* path) { return Object(doc.Call("SelectSingleNode", path)); }

std::string ElementText(const Object& doc, const char* path) {
  Object element = SelectElement(doc, path);
  // Raises the platform's error 91 with its standard description; Guard adds the method's source
  // later.
  if (!element) throw Error::Raise(91, {}, MessageOf(AutomationCode(91)));
  return element.Get("Text").ToText();
}

Object CheckXmlAnswer(const std::string& reply, const std::string& operation) {
  return CheckXmlAnswer(reply, operation + "异常,请检查网络是否正常", operation + "发生错误");
}

Object CheckXmlAnswer(const std::string& reply, const std::string& notXml, const std::string& refused) {
  Object doc = LoadXmlAnswer(reply, notXml);
  // A well-formed reply that has no returnCode element fails here with error 91, not with the
  // refused text.
  if (ElementText(doc, "/response/returnCode") == "0") return doc;
  Object message = SelectElement(doc, "/response/returnMsg");
  // Fail never returns, so the plain refused + "." below is reached only when returnMsg is absent.
  if (message) Fail(refused + ":" + message.Get("Text").ToText());
  Fail(refused + ".");
}

// Detach hands the new object's reference to the caller, which then owns it.
IDispatch* NewLarkspanApi() { return MakeObject<LarkspanApi>().Detach(); }

}  // namespace webrelay
