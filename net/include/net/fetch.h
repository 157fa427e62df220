// FetchUrlToFile: the one plain download of an address into a file, over the transport
// (net/transport.h: its rules for redirects, TLS, proxy, limits and the cancel of the calling
// thread's job hold). Used by the upgrade plug-in's version check (the server description and
// its signature) and by Webrelay's DownloadFile.
//
// One rule for the file: the body goes to a new file beside the target (plinth's
// TFileReplacement), renamed over the target only when the fetch succeeded. Any failure (no
// answer, an answer that broke off or ran over a limit, a refused answer, a cancel, a file
// that could not be written) leaves the target as it was, or absent, and no other file.
//
// A fetch succeeds when the final answer has a 2xx status and a body that is not empty and
// whose text does not contain "404 Not Found" (the text is read in pieces of 1025 bytes of
// the body, each cut at its first zero byte, so such words inside binary data do not count).
//
// Blocks the calling thread (a job's worker, never a window's thread). Never raises.
#pragma once

#include <string>

#include "net/export.h"

namespace net {

// What fits what is fetched. The defaults fit a small text from a server (an upgrade
// description): a longer answer fails as soon as its length is known, before it is written;
// a transfer slower than lowSpeedBytes a second for lowSpeedSeconds fails, and so does one
// that has not ended within totalSeconds.
struct TFetchOptions {
  long long maxBytes = 4LL * 1024 * 1024;  // 0: no cap
  long lowSpeedBytes = 16;                 // 0 (either): the network settings' low speed
  long lowSpeedSeconds = 30;
  long totalSeconds = 120;        // 0: the network settings' DownloadTimeout
  std::string agent = "Corvane";  // the User-Agent sent
  bool direct = false;            // no proxy, whatever the environment says
};

struct TFetchOutcome {
  bool ok = false;
  // A failure of the network: no answer came, or it broke off or stalled.
  bool unreachable = false;
  bool cancelled = false;
  // The final answer's HTTP status; 0 when none came.
  long status = 0;
  // The file could not be written: the error (an errno value or a code of plinth/filewrite.h),
  // and whether its new file could not even be made.
  int fileError = 0;
  bool fileNotMade = false;
  // The cause in the person's words ("无法连接服务器，请检查网络是否正常", "服务器拒绝了请求(HTTP
  // 404)", "无法写入文件(…)：磁盘空间不足", ...); empty on success.
  std::string why;
};

NET_API TFetchOutcome FetchUrlToFile(const std::string& url, const std::string& fileName,
                                     const TFetchOptions& options = {});

}  // namespace net
