/*
 * Carries out the service host's requests. It posts forms or query addresses to the API host,
 * checks the XML answers, and turns the selected elements into PXR.Vector lists of PXR.Dictionary
 * objects that map tag names to texts. A ListKind ties each list method to the action marker it
 * requires, its parse-failure text and its element path. CreateFreeService signs in with a fresh
 * token first; when the answer is an HTML page, it saves that page to a file private to the user
 * and then fails.
 */
#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "larkspan.h"
#include "module.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"
#include "signon.h"
#include "transport.h"
#include "utf8.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

namespace {

// The file name used when no errorPage is configured; it is placed in the state folder.
constexpr const char* kDefaultErrorPage = "err.htm";

// Form posts always go over HTTPS to the API host.
std::string PostForm(const Settings& s, const char* path, const Form& form) {
  return PostData(HttpsAddress(s.apiHost, path), &form);
}

// What one list method reads and says.
struct ListKind {
  const char* marker;    // the action marker the reply must carry
  const char* notXml;    // the failure when it is not XML
  const char* elements;  // the elements that become the list
};

constexpr ListKind kVaList{"<action>vaServiceList</action>", "取增值服务列表时，不能正确解析XML。",
                           "/response/vaServiceList/vaservice"};
constexpr ListKind kServiceList{"<action>serviceList</action>", "取服务列表时，不能正确解析XML。",
                                "/response/serviceList/service"};
constexpr ListKind kMainServiceList{"<action>mainServiceList</action>", "取主服务类型列表时，不能正确解析XML。",
                                    "/response/mainServiceList/mainservice"};
constexpr ListKind kUserList{"<action>getCorpUserInfo</action>", "取用户列表时，不能正确解析XML。",
                             "/response/corpUserInfoList/corpUser"};

Object NewDictionary() {
  try {
    return CreateObject("PXR.Dictionary");
  } catch (const Error&) {
    Fail("创建PXR.Dictionary失败。");
  }
}

Object NewVector() {
  try {
    return CreateObject("PXR.Vector");
  } catch (const Error&) {
    Fail("创建PXR.Vector失败。");
  }
}

// The elements a path selects, in document order.
std::vector<Object> SelectAll(const Object& context, const std::string& path) {
  // Takes the DOM node list's length and fetches each item by index, keeping document order.
  Object nodes(context.Call("SelectNodes", path));
  std::vector<Object> out;
  const std::int32_t n = nodes.Get("length").ToInt();
  for (std::int32_t i = 0; i < n; ++i) out.emplace_back(nodes.Call("item", i));
  return out;
}

// Tag name and text of every element into the dictionary, a later one of the same name
// replacing an earlier one.
void FillFrom(const Object& dict, const std::vector<Object>& elements) {
  // Each element's tag name becomes the key and its Text the value.
  for (const Object& e : elements) dict.SetItem(e.Get("tagName"), e.Get("Text"));
}

// The reply, when it carries the method's marker, loaded for the list; no object when it
// does not.
Object LoadList(const std::string& reply, const ListKind& kind) {
  // The marker is looked for case-insensitively in the raw reply before any XML parsing. A reply
  // without it gives no object rather than a failure.
  if (!ContainsNoCase(reply, kind.marker)) return {};
  return LoadXmlAnswer(reply, kind.notXml);
}

// The list of one dictionary per selected element; empty when none is selected.
Object BuildList(const Object& doc, const ListKind& kind) {
  Object list = NewVector();
  for (const Object& element : SelectAll(doc, kind.elements)) {
    Object dict = NewDictionary();
    // "*" selects only direct child elements, so each dictionary holds one level.
    FillFrom(dict, SelectAll(element, "*"));
    list.Call("Add", Variant(dict));
  }
  return list;
}

// The account's state folder (plinth::StateFolder).
std::string PrivateFolder() {
  const std::string folder = plinth::StateFolder();
  // Without a state folder, this raises error 75.
  if (folder.empty()) throw Error::Raise(75, {}, "找不到用户的主目录");
  return folder;
}

// Makes every missing folder of path (the part before its last "/"), private to the user.
void MakeFolders(const std::string& path) {
  // The search starts at index 1, so a leading "/" never produces mkdir(""). For "/a/b/err.htm",
  // it makes "/a" and then "/a/b"; the last part is never created as a folder.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    // A folder that already exists is accepted as it is, and its mode is not changed.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw Error::Raise(75, {}, "无法创建文件夹 " + folder + ": " + std::strerror(errno));
  }
}

// Replaces the file with the bytes, readable by the user alone.
void WritePrivateFile(const std::string& path, const std::string& bytes) {
  // forceMode applies 0600 even to a file that already exists.
  if (const int rc = plinth::ReplaceFileContent(path, bytes, {.mode = 0600, .forceMode = true}))
    throw Error::Raise(75, {}, "无法写入文件 " + path + ": " + plinth::FileErrorCause(rc));
}

}  // namespace

bool DiscardService(const Settings& s, const std::string& siId, const std::string& serviceTypeId) {
  const Form form = {{"action", "discardService"}, {"serviceId", Trim(siId)}, {"productType", Trim(serviceTypeId)}};
  // The parsed document is not needed; reaching true means returnCode was "0".
  CheckXmlAnswer(PostForm(s, kServicePath, form), "作废服务");
  return true;
}

bool HideService(const Settings& s, const std::string& siId) {
  const Form form = {{"action", "hiddenService"}, {"serviceId", Trim(siId)}};
  CheckXmlAnswer(PostForm(s, kServicePath, form), "隐藏服务");
  return true;
}

void GetAppStoreComment(const Settings& s, const std::string& appId) {
  const Form form = {{"action", "getComments"}, {"appId", Trim(appId)}};
  CheckXmlAnswer(PostForm(s, kPortalPath, form), "获取评论信息");
}

std::string RegisterAccount(const Settings& s, const std::string& productName, const std::string& version,
                            const std::string& serviceName, const std::string& entry, const std::string& guid) {
  const Form form = {
      {"action", "regzamdb"},           {"zamProductName", Trim(productName)},
      {"zamVersionNum", Trim(version)}, {"serviceName", Trim(serviceName)},
      {"entryInfo", Trim(entry)},       {"guid", Trim(guid)},
  };
  Object doc =
      CheckXmlAnswer(PostForm(s, kServicePath, form), "注册判定接口错误,请检查网络是否正常", "注册判定接口错误");
  // The new instance's id; error 91 when the answer has no siid.
  return ElementText(doc, "/response/siid");
}

Object FindVAList(const Settings& s, const std::string& msId) {
  const std::string reply =
      PostData(HttpsAddress(s.apiHost, "/api/service.do?action=vaServiceList&siId=") + Trim(msId), nullptr);
  // An empty reply and a reply without the marker both give no object, while a missing or
  // non-"success" returnMsg fails.
  if (reply.empty()) return {};
  Object doc = LoadList(reply, kVaList);
  if (!doc) return {};
  Object message = SelectElement(doc, "/response/returnMsg");
  if (!message) Fail("取增值服务列表时服务器返回错误。");
  const std::string text = message.Get("Text").ToText();
  // Compared case-insensitively, so "SUCCESS" passes too.
  if (plinth::AsciiLowered(text) != "success") Fail("取增值服务列表时服务器返回错误:" + text);
  return BuildList(doc, kVaList);
}

Object FindServiceList(const Settings& s) {
  const std::string reply = PostData(HttpsAddress(s.apiHost, "/api/service.do?action=serviceList"), nullptr);
  // Unlike the other lists, an empty reply is a failure here.
  if (reply.empty()) Fail("取服务列表时，返回空。");
  Object doc = LoadList(reply, kServiceList);
  return doc ? BuildList(doc, kServiceList) : Object();
}

Object FindMainServiceTypeList(const Settings& s, const std::string& productName, const std::string& versionNum,
                               const Variant& start, const Variant& count) {
  Form form = {{"action", "mainServiceList"}, {"productName", Trim(productName)}, {"versionNum", Trim(versionNum)}};
  // count is sent only together with start; when start is given but count is missing, count is
  // sent as the empty text.
  if (!start.IsMissing()) {
    form.emplace_back("start", start.ToText());
    form.emplace_back("count", count.IsMissing() ? std::string() : count.ToText());
  }
  const std::string reply = PostForm(s, kPortalPath, form);
  if (reply.empty()) return {};
  Object doc = LoadList(reply, kMainServiceList);
  return doc ? BuildList(doc, kMainServiceList) : Object();
}

Object GetUserList(const Settings& s) {
  const Form form = {{"action", "getCorpUserInfo"}};
  const std::string reply = PostForm(s, kServicePath, form);
  if (reply.empty()) Fail("网络异常");
  Object doc = LoadList(reply, kUserList);
  // A user-list answer that carries a returnCode element gives no list.
  if (!doc || SelectElement(doc, "/response/returnCode")) return {};
  return BuildList(doc, kUserList);
}

Object CheckRight(const Settings& s, const std::string& userName, const std::string& siId) {
  const Form form = {{"action", "auth"}, {"logonName", Trim(userName)}, {"siId", Trim(siId)}};
  Object doc = CheckXmlAnswer(PostForm(s, kPortalPath, form), "服务鉴权失败.", "服务鉴权失败");
  Object rights = NewDictionary();
  // "[text()]" keeps only elements that have a text node of their own.
  FillFrom(rights, SelectAll(doc, "/response/*[text()]"));
  for (const char* part : {"ownerCorp", "manager"}) {
    Object nested = NewDictionary();
    FillFrom(nested, SelectAll(doc, std::string("/response/") + part + "/*[text()]"));
    // Set after the flat part, so a nested dictionary replaces any text entry of the same name.
    rights.SetItem(part, Variant(nested));
  }
  return rights;
}

bool ChkLkAppNet(const Settings& s) {
  try {
    // Any failure, including failing to create the object, reports the network as unreachable.
    Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
    std::string address = HttpAddress(s.portalHost, "/client/ZAMAppPlatForm");
    // True only when CheckNetwork answers 0.
    return checker.Call("CheckNetwork", Ref(address)).ToInt() == 0;
  } catch (...) {
    return false;
  }
}

std::string AccessSaaS(const Settings& s, const std::string& entry, const std::string& siId, const std::string& siName,
                       const std::string& serviceType, const std::string& msId) {
  // Only siName is URL-encoded; the other values are put into the query as given.
  const std::string target = entry + "?" + "siId=" + siId + "&siName=" + HttpRequest::UrlEncode(siName) +
                             "&serviceType=" + serviceType + "&msId=" + msId;
  return BuildTokenLoginUrl(s, target);
}

std::string ErrorPagePath(const Settings& s) {
  const std::string name = s.errorPage.empty() ? std::string(kDefaultErrorPage) : s.errorPage;
  // An absolute name is used as a native path. Any other name, the "err.htm" default included, is
  // joined to the state folder.
  if (name.front() == '/') return plinth::NativePath(name);
  return PrivateFolder() + name;
}

std::string CreateFreeService(const Settings& s, const std::string& productId) {
  // The token and the user name are fetched before logging in. A failed login gives the empty
  // text, not a failure.
  const std::string token = NewToken(s);
  const std::string userName = GetLKUserName(s);
  if (!LoginService(s, token, userName)) return {};
  const std::string reply =
      PostData(HttpAddress(s.serviceHost, "/online/try.do?accessType=download&oprt=try&productId=") + productId +
                   "&accountHolderType=1",
               nullptr);
  if (ContainsNoCase(reply, "产品已下架或者不存在")) Fail("产品已下架或者不存在");
  // An answer containing "<head>" is an HTML page, not the expected answer, and is treated as a
  // failure.
  if (ContainsNoCase(reply, "<head>")) {
    const std::string path = ErrorPagePath(s);
    // Folders are made only for names inside the state folder; an absolute path must already
    // exist.
    if (s.errorPage.empty() || s.errorPage.front() != '/') MakeFolders(path);
    // The UTF-8 reply is converted to the ANSI code page, and CR LF is added at the end.
    WritePrivateFile(path, UTF8::UniToMB(reply, UTF8::kCodePageAnsi) + "\r\n");
    Fail("开通服务失败.");
  }
  // Any other answer is returned as it arrived.
  return reply;
}

}  // namespace webrelay
