#include "download.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "hooks.h"
#include "net/fetch.h"
#include "net/transport.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "transport.h"

namespace webrelay {
namespace {

constexpr auto kLogoutLimit = std::chrono::seconds(15);
constexpr const char* kBoxPrefix = "下载发生错误：";
constexpr const char* kBoxTitle = "下载文件";

// A plain GET with the agent "QZ" on a direct connection, held to the network settings' low
// speed and download limit, of any size. Any answer below 400 with a body is the file,
// whatever it says; nothing else touches the target.
net::TFetchOptions Options() {
  net::TFetchOptions options;
  options.maxBytes = 0;
  options.lowSpeedBytes = options.lowSpeedSeconds = 0;
  options.totalSeconds = 0;
  options.agent = "QZ";
  options.direct = true;
  options.accept = net::TAccept::BodyBelow400;
  options.keepRefused = false;
  return options;
}

// What the message box says after "下载发生错误：", or nothing when none is shown: a cancel,
// and a failure before any answer came (no connection, a name that does not resolve, a
// refused certificate, an address that is not http or https), show none.
std::optional<std::string> BoxText(const std::string& target, const net::TFetchOutcome& fetched) {
  if (fetched.fileError)
    return (fetched.fileNotMade ? "无法创建文件 " : "无法写入文件 ") + target + ": " +
           plinth::FileErrorCause(fetched.fileError);
  if (fetched.cancelled || fetched.status == 0) return std::nullopt;
  return fetched.why;
}

}  // namespace

bool DownloadFile(const std::string& url, const std::string& target) {
  std::optional<std::string> box;
  bool ok = false;
  try {
    const std::string path = plinth::NativePath(target);
    const net::TFetchOutcome fetched = net::DownloadUrlToFile(url, path, Options());
    ok = fetched.ok;
    if (!ok) box = BoxText(path, fetched);
  } catch (const std::exception& e) {
    box = e.what();
  }
  if (box) MessageBox(kBoxPrefix + *box, kBoxTitle, kBoxOk | kIconExclamation);
  return ok;
}

void LogOut(const Settings& s) {
  try {
    net::TTransfer transfer(HttpAddress(s.assistantHost, "/logout.do"));
    transfer.SetTimeoutMs(static_cast<long>(std::chrono::milliseconds(kLogoutLimit).count()));
    transfer.onData = [](const char*, std::size_t) { return true; };
    transfer.Perform();
  } catch (...) {
    // Whatever the page did, the sign-in ends below.
  }
  ForgetCookies();
}

}  // namespace webrelay
