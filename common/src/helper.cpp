#include "common/helper.h"

#include <algorithm>

#include <QCoreApplication>
#include <QVariant>

#include "common/config.h"
#include "common/consts.h"
#include "common/log.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/plugin.h"

namespace common {
namespace {

// The name under which the plug-in manager reaches the host plug-in in its slot.
constexpr const char* kHost = "uip";

// The program file of this process: the host program, also inside a plug-in.
constexpr const char* kRunningProgram = "/proc/self/exe";

// Set on the application object once a missing channels plug-in has been logged.
constexpr const char* kChannelsMissingLogged = "corvaneChannelsMissingLogged";

std::string Padded(int n) {
  std::string digits = std::to_string(n < 0 ? -static_cast<long long>(n) : static_cast<long long>(n));
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

}  // namespace

plinth::DataDocumentPtr GetConfigValue(const std::string& nameSpace, const std::string& key) {
  auto doc = plinth::TakeDataDocument(10);  // desk::req::kStore
  plinth::TBSONDocument& d = doc->Document();
  d.SetString("method", "get");
  d.SetString("namespace", nameSpace);
  d.SetString("key", key);
  return plinth::Orvik().Invoke(kHost, d);
}

void SetConfigValue(const std::string& nameSpace, const std::string& key, const std::string& value) {
  auto doc = plinth::TakeDataDocument(10);  // desk::req::kStore
  plinth::TBSONDocument& d = doc->Document();
  d.SetString("method", "set");
  d.SetString("namespace", nameSpace);
  d.SetString("key", key);
  d.SetString("value", value);
  plinth::Orvik().Invoke(kHost, d);
}

void ExecLuaFile(const std::string& luaFile) {
  if (!plinth::FileExists(luaFile))
    throw plinth::ETax(SFileNotExists, {plinth::NativePath(luaFile)}, "procedure ExecLuaFile(LuaFile: String)");
  auto doc = plinth::TakeDataDocument(103);  // desk::req::kRunLuaFile
  doc->Document().SetString("luaf", luaFile);
  plinth::Orvik().Invoke(kHost, doc->Document());
}

void InvokePluginFile(const std::string& fileName, const plinth::TBSONDocument& request,
                      plinth::DataDocumentPtr& answer) {
  const std::string file = CombinePath(GetPluginsPath(), fileName);
  if (!plinth::FileExists(plinth::ResolvePluginFile(file))) return;
  answer = plinth::Orvik().Invoke(file, request);
}

void OpenUrlNode(const std::string& urlNode, plinth::DataDocumentPtr& answer) {
  auto doc = plinth::TakeDataDocument(9);  // portway::req::kOpenPage
  doc->Document().SetString("UrlNode", urlNode);
  InvokePluginFile(GetPluginsPath() + "Login\\Portway.dll", doc->Document(), answer);
}

std::string FunctionKey(int appType, int first, int second) {
  return "S2S007S" + Padded(appType) + "S" + Padded(first) + "S" + Padded(second);
}

std::string ProductVersion(const std::string& fileVersion) {
  const size_t dot = fileVersion.rfind('.');
  return dot == std::string::npos ? fileVersion : fileVersion.substr(0, dot);
}

void ReportFunctionUse(int first, int second) {
  const std::string key = FunctionKey(SysConfig().ReadInteger("app_type"), first, second);
  auto doc = plinth::TakeDataDocument(301);  // beaconry::req::kReport
  plinth::TBSONDocument& d = doc->Document();
  d.SetString("FProductID", "1");
  d.SetString("FProductVer", ProductVersion(GetFileVersionText(kRunningProgram)));
  d.SetString("FLKUser", GetConfigValue("Login", "UserName")->Document().GetString("value"));
  d.SetString("FFunctionKey", key);
  const std::string channels = GetAppPath() + "Beaconry.dll";
  if (!plinth::FileExists(plinth::ResolvePluginFile(channels))) {
    // Usage records are not the person's business: a missing channels plug-in is noted in
    // the log once per run (the flag lives on the one application object of the process,
    // which the desk and every plug-in share) and the report is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    static bool loggedHere = false;
    const bool logged = app ? app->property(kChannelsMissingLogged).toBool() : loggedHere;
    if (!logged) {
      if (app) app->setProperty(kChannelsMissingLogged, true);
      loggedHere = true;
      TTaxLog::Log("用量记录插件(" + plinth::ResolvePluginFile(channels) + ")不存在，用量报告不再发送");
    }
    return;
  }
  plinth::Orvik().Invoke(channels, d);
}

}  // namespace common
