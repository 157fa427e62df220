#include "desktop.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "automation/object.h"
#include "hooks.h"
#include "module.h"
#include "plinth/address.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/forwardpage.h"

namespace webrelay {

using namespace automation;

namespace {

constexpr const char* kBrowserKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App paths\\IEXPLORE.EXE";

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// Starts the program (as a setting or the registry names it) with one argument, detached.
bool Start(const std::string& program, const std::string& argument) {
  const std::string file = plinth::ProgramFile(program);
  if (file.empty()) return false;
  return QProcess::startDetached(QString::fromStdString(file), QStringList{QString::fromStdString(argument)});
}

}  // namespace

std::string GetBrowserPath(const Settings& s) {
  if (!s.browserPath.empty()) return "\"" + s.browserPath + "\"";
  Object reg = CreateObject("pxr.Reg");
  return "\"" + reg.Call("GetKeyValue", kBrowserKey, "", "").ToText() + "\"";
}

void StartBrowser(const Settings& s, const std::string& address) {
  const std::string browser = Unquoted(GetBrowserPath(s));
  // The address carries a login token: it is not repeated in the message, and the browser
  // gets a private page that forwards to it rather than the address on its command line.
  if (!plinth::IsWebAddress(address)) Fail("不能在浏览器中打开该地址。");
  std::string page;
  try {
    page = plinth::WriteForwardingPage(address);
  } catch (const plinth::ETax& e) {
    Fail(e.Message());
  }
  if (!Start(browser, page)) Fail("无法启动浏览器: " + browser);
}

void ShellWebUrl(const Settings& s, const std::string& url) {
  const std::string opener = s.browserPath.empty() ? std::string("xdg-open") : s.browserPath;
  if (!plinth::IsWebAddress(url) || !Start(opener, url)) MessageBox("调用浏览器错误！", "错误：", kBoxOk | kIconError);
}

}  // namespace webrelay
