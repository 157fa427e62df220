// DownloadUrlToFile: a plain, blocking HTTP(S) download into a file, over the program's one
// HTTP transport.
#include <algorithm>
#include <string>
#include <string_view>

#include "common/uifuncs.h"
#include "net/transport.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace common {
namespace {

constexpr const char* kAgent = "Corvane";
// The body is looked at in pieces of this size; a piece counts as text up to its first zero byte.
constexpr size_t kPiece = 1025;
constexpr std::string_view kNotFound = "404 Not Found";

struct TBody {
  plinth::TFileReplacement* file = nullptr;
  long long maxBytes = 0;
  long long written = 0;
  bool tooLong = false;
  int writeError = 0;
  bool notFound = false;
  std::string tail;  // the end of the text copy, long enough to find kNotFound across pieces

  bool Take(const char* data, size_t len) {
    // An answer without a length is held to the cap as it arrives.
    if (static_cast<long long>(len) > maxBytes - written) {
      tooLong = true;
      return false;
    }
    written += static_cast<long long>(len);
    if (const int error = file->Write(data, len)) {
      writeError = error;
      return false;
    }
    for (size_t off = 0; off < len && !notFound; off += kPiece) {
      std::string_view piece(data + off, std::min(kPiece, len - off));
      if (const size_t zero = piece.find('\0'); zero != std::string_view::npos) piece = piece.substr(0, zero);
      tail.append(piece);
      if (tail.find(kNotFound) != std::string::npos) notFound = true;
      if (tail.size() >= kNotFound.size()) tail.erase(0, tail.size() - (kNotFound.size() - 1));
    }
    return true;
  }
};

}  // namespace

TDownloadOutcome FetchUrlToFile(const std::string& url, const std::string& fileName, const TDownloadLimits& limits) {
  TDownloadOutcome out;
  try {
    if (url.empty() || fileName.empty()) {
      out.why = "没有下载地址";
      return out;
    }
    // The body goes to a new file beside the target, which replaces it once it is whole.
    plinth::TFileReplacement file;
    TBody body;
    body.file = &file;
    body.maxBytes = std::max(0LL, limits.maxBytes);
    if (const int error = file.Begin(fileName)) {
      out.why = plinth::WriteFailureText(plinth::NativePath(fileName), error);
      return out;
    }

    net::TTransfer transfer(url);
    // Always from the server, never from a cache on the way.
    transfer.AddHeader("Cache-Control: no-cache");
    transfer.AddHeader("Pragma: no-cache");
    transfer.SetUserAgent(kAgent);
    // A server that trickles, or never ends, ends the transfer instead of holding the thread;
    // a declared length above the cap fails before any byte is written.
    transfer.SetLowSpeed(std::max(1L, limits.lowSpeedBytes), std::max(1L, limits.lowSpeedSeconds));
    transfer.SetTimeoutMs(std::max(1L, limits.totalSeconds) * 1000);
    transfer.SetMaxFileSize(body.maxBytes);
    transfer.SetBufferSize(static_cast<long>(kPiece));
    transfer.onData = [&body](const char* data, size_t size) { return body.Take(data, size); };
    const net::TResult result = transfer.Perform();

    if (result.Ok() && !body.writeError && !body.tooLong) body.writeError = file.Commit();
    if (body.writeError) {
      out.why = plinth::WriteFailureText(file.Path(), body.writeError);
    } else if (result.failure == net::TFailure::Cancelled) {
      out.cancelled = true;
      out.why = net::FailureText(result);
    } else if (body.tooLong) {
      out.why = "服务器的答复过长";
    } else if (!result.Ok()) {
      out.unreachable = result.failure == net::TFailure::NoConnection || result.failure == net::TFailure::TimedOut ||
                        result.failure == net::TFailure::Broken;
      out.why = net::FailureText(result);
    } else if (result.status < 200 || result.status >= 300 || body.notFound) {
      out.why = result.status >= 200 && result.status < 300 ? "服务器上没有这个文件" : net::FailureText(result);
      if (out.why.empty()) out.why = "服务器答复了HTTP " + std::to_string(result.status);
    } else {
      out.ok = true;
    }
    return out;
  } catch (...) {
    out.why = "下载失败";
    return out;
  }
}

bool DownloadUrlToFile(const std::string& url, const std::string& fileName, const TDownloadLimits& limits) {
  return FetchUrlToFile(url, fileName, limits).ok;
}

}  // namespace common
