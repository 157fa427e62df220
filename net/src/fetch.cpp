#include "net/fetch.h"

#include <algorithm>
#include <string_view>

#include "net/transport.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace net {
namespace {

// The body's text is looked at in pieces of this size, counted from the body's start; a piece
// counts as text up to its first zero byte.
constexpr std::size_t kPiece = 1025;
constexpr long kBuffer = 16384;
constexpr std::string_view kNotFound = "404 Not Found";

class TBody {
 public:
  TBody(plinth::TFileReplacement& file, long long maxBytes) : file_(file), maxBytes_(maxBytes) {}

  bool Take(const char* data, std::size_t len) {
    // An answer without a length is held to the cap as it arrives.
    if (maxBytes_ > 0 && static_cast<long long>(len) > maxBytes_ - written_) {
      tooLong_ = true;
      return false;
    }
    if (const int error = file_.Write(data, len)) {
      writeError_ = error;
      return false;
    }
    for (std::size_t off = 0; off < len;) {
      const std::size_t inPiece = static_cast<std::size_t>(written_ % static_cast<long long>(kPiece));
      const std::size_t n = std::min(kPiece - inPiece, len - off);
      if (inPiece == 0) cut_ = false;
      if (!cut_ && !notFound_) Look(std::string_view(data + off, n));
      written_ += static_cast<long long>(n);
      off += n;
    }
    return true;
  }

  long long Written() const { return written_; }
  bool TooLong() const { return tooLong_; }
  bool NotFound() const { return notFound_; }
  int WriteError() const { return writeError_; }
  void SetWriteError(int error) { writeError_ = error; }

 private:
  // Adds a part of a piece to the text, up to its first zero byte.
  void Look(std::string_view part) {
    if (const std::size_t zero = part.find('\0'); zero != std::string_view::npos) {
      part = part.substr(0, zero);
      cut_ = true;
    }
    tail_.append(part);
    if (tail_.find(kNotFound) != std::string::npos) notFound_ = true;
    // Only the end that may begin the words across the next part is kept.
    if (tail_.size() >= kNotFound.size()) tail_.erase(0, tail_.size() - (kNotFound.size() - 1));
  }

  plinth::TFileReplacement& file_;
  const long long maxBytes_;
  long long written_ = 0;
  bool tooLong_ = false;
  bool notFound_ = false;
  bool cut_ = false;  // the current piece's text ended at a zero byte
  int writeError_ = 0;
  std::string tail_;
};

bool NetworkFailure(TFailure failure) {
  return failure == TFailure::NoConnection || failure == TFailure::TimedOut || failure == TFailure::Broken;
}

}  // namespace

TFetchOutcome DownloadUrlToFile(const std::string& url, const std::string& fileName, const TFetchOptions& options) {
  TFetchOutcome out;
  try {
    if (url.empty() || fileName.empty()) {
      out.why = "没有下载地址";
      return out;
    }
    plinth::TFileReplacement file;
    if (const int error = file.Begin(fileName)) {
      out.fileError = error;
      out.fileNotMade = true;
      out.why = plinth::WriteFailureText(plinth::NativePath(fileName), error);
      return out;
    }
    TBody body(file, std::max(0LL, options.maxBytes));

    TResult result;
    {
      TTransfer transfer(url, options.totalSeconds > 0 ? TLimit::Request : TLimit::Download);
      // Always from the server, never from a cache on the way.
      transfer.AddHeader("Accept: */*");
      transfer.AddHeader("Pragma: no-cache");
      transfer.AddHeader("Cache-Control: no-cache");
      transfer.SetUserAgent(options.agent);
      if (options.direct) transfer.SetDirect();
      if (options.lowSpeedBytes > 0 && options.lowSpeedSeconds > 0)
        transfer.SetLowSpeed(options.lowSpeedBytes, options.lowSpeedSeconds);
      if (options.totalSeconds > 0) transfer.SetTimeoutMs(options.totalSeconds * 1000);
      // A declared length above the cap fails before any byte is written.
      if (options.maxBytes > 0) transfer.SetMaxFileSize(options.maxBytes);
      transfer.SetBufferSize(kBuffer);
      transfer.onData = [&body](const char* data, std::size_t size) { return body.Take(data, size); };
      result = transfer.Perform();
    }
    out.status = result.status;

    // What the answer is worth by the caller's rule; a transfer that failed, ran over the cap or
    // could not be written is never kept.
    const bool whole = result.Ok() && !body.TooLong() && !body.WriteError();
    const bool page = options.accept == TAccept::PageWithout404;
    const bool accepted = page ? result.status >= 200 && result.status < 300 && !body.NotFound()
                               : result.status < 400 && body.Written() > 0;
    if (whole && (accepted || options.keepRefused)) body.SetWriteError(file.Commit());
    if (body.WriteError()) {
      out.fileError = body.WriteError();
      out.why = plinth::WriteFailureText(file.Path(), body.WriteError());
    } else if (result.failure == TFailure::Cancelled) {
      out.cancelled = true;
      out.why = FailureText(result);
    } else if (body.TooLong()) {
      out.why = "服务器的答复过长";
    } else if (!result.Ok()) {
      out.unreachable = NetworkFailure(result.failure);
      out.why = FailureText(result);
    } else if (accepted) {
      out.ok = true;
    } else if (page ? result.status < 200 || result.status >= 300 : result.status >= 400) {
      out.why = FailureText(result);
      if (out.why.empty()) out.why = "服务器答复了HTTP " + std::to_string(result.status);
    } else if (page) {
      out.why = "服务器上没有这个文件";
    } else {
      out.why = "文件下载失败，请检查网络。";
    }
    return out;
  } catch (...) {
    out = {};
    out.why = "下载失败";
    return out;
  }
}

}  // namespace net
