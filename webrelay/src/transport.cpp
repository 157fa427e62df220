#include "transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "automation/com.h"
#include "net/transport.h"
#include "plinth/fd.h"
#include "utf8.h"

namespace webrelay {
namespace {

using automation::Error;

constexpr const char* kUserAgent = "http generic";
constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";
thread_local std::string t_lastError;

// A host name as an address may carry it: letters, digits, "-", "_" and ".".
bool ValidHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The object as it goes on the request line: bytes that cannot stand in an address
// (controls, blanks, non-ASCII, "#") are percent-encoded, everything else is kept.
std::string RequestObject(const std::string& script) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  if (script.empty() || script.front() != '/') out += '/';
  for (unsigned char c : script) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// GetTempFile: a new reply file in the user's temporary folder ($TMPDIR, else /tmp) with
// the prefix "LK", readable by the user alone and unlinked at once, so that nothing stays
// behind whatever happens to the request. Answers its descriptor; a file error when the
// file cannot be made.
int GetTempFile() {
  const char* env = std::getenv("TMPDIR");
  std::string name = env && *env ? env : "/tmp";
  if (name.back() != '/') name += '/';
  name += "LKXXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw Error::Raise(75, {}, "无法创建临时文件 " + name + ": " + std::strerror(errno));
  ::unlink(name.c_str());
  return fd;
}

// The reply spooled to its temporary file and read back whole.
class ReplyFile {
 public:
  ReplyFile() : fd_(GetTempFile()) {}
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  // Appends a piece of the reply; false once the reply grew too large or the file could
  // not be written.
  bool Append(const char* data, std::size_t size) {
    if (written_ + size > kMaxReplySize) {
      tooLarge_ = true;
      return false;
    }
    writeErrno_ = plinth::WriteAll(fd_.fd, data, size);
    if (writeErrno_) return false;
    written_ += size;
    return true;
  }
  bool TooLarge() const { return tooLarge_; }
  void CheckWritten() const {
    if (writeErrno_) Fail("无法写入临时文件", writeErrno_);
  }
  std::string ReadAll() const {
    std::string content;
    if (::lseek(fd_.fd, 0, SEEK_SET) != 0) Fail("无法读取临时文件", errno);
    if (const int rc = plinth::ReadAll(fd_.fd, content, written_)) Fail("无法读取临时文件", rc);
    if (content.size() != written_) Fail("无法读取临时文件", EIO);
    return content;
  }

 private:
  // "Path/file access error", with what the system said.
  [[noreturn]] static void Fail(const std::string& what, int err) {
    throw Error::Raise(75, {}, what + ": " + std::strerror(err));
  }

  plinth::TFd fd_;
  std::size_t written_ = 0;
  bool tooLarge_ = false;
  int writeErrno_ = 0;
};

}  // namespace

std::string HttpRequest::PostInfo(const std::string& srv, std::int64_t& port, const std::string& script,
                                  const std::string& postdat, bool tls) {
  if (port == 0) port = 80;
  // The port travels as a 16-bit signed number.
  if (port > 32767 || port < 0) throw Error::Raise(6, {}, automation::MessageOf(automation::AutomationCode(6)));
  t_lastError.clear();
  if (!ValidHost(srv)) {
    t_lastError = "invalid host name: " + srv;
    return {};
  }
  const bool secure = tls || port == 443;
  const std::string url =
      std::string(secure ? "https://" : "http://") + srv + ":" + std::to_string(port) + RequestObject(script);

  ReplyFile reply;
  net::TTransfer transfer(url);
  transfer.SetUserAgent(kUserAgent);
  transfer.SetHttp10();
  transfer.Post(postdat);
  transfer.AddHeader(kFormContentType);
  transfer.AddHeader("Expect:");
  transfer.onData = [&reply](const char* data, std::size_t size) { return reply.Append(data, size); };

  // Blocks the calling thread (a job's worker, never a window's) until the reply is in.
  const net::TResult result = transfer.Perform();
  t_lastError = result.detail;
  reply.CheckWritten();
  if (reply.TooLarge()) {
    t_lastError = "reply larger than " + std::to_string(kMaxReplySize) + " bytes";
    return {};
  }
  // A reply cut off, too slow or too late is no answer.
  if (!result.Ok()) return {};
  std::string content = reply.ReadAll();
  if (content.empty()) return {};
  return UTF8::Decode(content);
}

std::string HttpRequest::UrlEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // One byte of a unit's UTF-8 form, as it goes into the text.
  const auto put = [&](unsigned b) {
    bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHex[(b >> 4) & 15];
      out += kHex[b & 15];
    }
  };
  // Utf8Bytes: a unit below 128 is one byte, below 2048 two, any other three.
  for (char16_t unit : UTF8::ToUnits(text)) {
    unsigned u = unit;
    if (u < 128) {
      put(u);
    } else if (u < 2048) {
      put(0xC0 + (u / 64 % 32));
      put(0x80 + (u % 64));
    } else {
      put(0xE0 + (u / 4096 % 16));
      put(0x80 + (u / 64 % 64));
      put(0x80 + (u % 64));
    }
  }
  return out;
}

std::string LastRequestError() { return t_lastError; }

void ForgetCookies() { net::ForgetCookies(); }

}  // namespace webrelay
