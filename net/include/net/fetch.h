// DownloadUrlToFile: the one plain download of an address into a file, over the transport
// (net/transport.h: its rules for redirects, TLS, proxy, limits and the cancel of the calling
// thread's job hold). Used by the upgrade plug-in's version check (the server description and
// its signature) and by Webrelay's DownloadFile.
//
// The body goes to a new file beside the target (plinth's TFileReplacement), renamed over the
// target only at the end, so a transfer that fails (no answer, an answer that broke off or ran
// over a limit, a cancel, a file that could not be written) leaves the target as it was, or
// absent, and no other file. Whether a whole answer is a success, and whether a whole answer
// that is not still replaces the target, is the caller's rule (TFetchOptions).
//
// "404 Not Found" is looked for in the body's text: the body read in pieces of 1025 bytes
// counted from its start, each piece cut at its first zero byte (so such words inside binary
// data do not count, and words split between two deliveries of the network still do).
//
// Blocks the calling thread (a job's worker, never a window's thread). Never raises.
#pragma once

#include <string>

#include "net/export.h"

namespace net {

// How a whole answer is judged.
enum class TAccept {
  // A 2xx answer whose text does not contain "404 Not Found"; an empty body counts (the
  // framework's download, for the upgrade plug-in's version check).
  PageWithout404,
  // An answer below 400 with a body, whatever it says (Webrelay's DownloadFile).
  BodyBelow400,
};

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
  TAccept accept = TAccept::PageWithout404;
  // A whole answer that is refused still replaces the target (the framework's download keeps
  // what the server said, a "404 Not Found" page included); false: only a success does.
  bool keepRefused = true;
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

NET_API TFetchOutcome DownloadUrlToFile(const std::string& url, const std::string& fileName,
                                     const TFetchOptions& options = {});

}  // namespace net
