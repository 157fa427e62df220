#include "transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <atomic>

#include "automation/com.h"
#include "hooks.h"
#include "settings.h"
#include "utf8.h"

namespace webrelay {
namespace {

using automation::Error;

constexpr const char* kUserAgent = "http generic";
constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";
constexpr int kMaxRedirects = 20;

// How a step of a transfer waits for its sockets between message pumps: short enough
// that the caller's window stays responsive.
constexpr std::chrono::milliseconds kStepIdle{10};

thread_local std::string t_lastError;

// Counts the cancellations: a transfer that sees the count change is aborted.
std::atomic<std::uint64_t> g_cancellations{0};

// While a transfer runs on the application's thread: a request to quit the application
// (the desk closing) aborts the running transfers.
class QuitWatch final : public QObject {
 public:
  QuitWatch() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
      app_ = app;
      app_->installEventFilter(this);
    }
  }
  ~QuitWatch() override {
    if (app_) app_->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == app_ && event->type() == QEvent::Quit) CancelTransfers();
    return false;
  }

 private:
  QPointer<QCoreApplication> app_;
};

// The session every transfer of the process shares.
class Session {
 public:
  static Session& Get() {
    static Session session;
    return session;
  }
  CURLSH* Share() const { return share_; }

 private:
  Session() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    if (!share_) throw std::bad_alloc();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // The session lives as long as the process: the sign-in outlives every object.

  static std::array<std::mutex, CURL_LOCK_DATA_LAST>& Locks() {
    static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    return locks;
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void*) {
    Locks()[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void*) {
    Locks()[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* share_ = nullptr;
};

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
  ~ReplyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  // Appends a piece of the reply; false once the reply grew too large or the file could
  // not be written.
  bool Append(const char* data, std::size_t size) {
    if (written_ + size > kMaxReplySize) {
      tooLarge_ = true;
      return false;
    }
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeErrno_ = n < 0 ? errno : EIO;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool TooLarge() const { return tooLarge_; }
  void CheckWritten() const {
    if (writeErrno_) Fail("无法写入临时文件", writeErrno_);
  }
  std::string ReadAll() const {
    std::string content(written_, '\0');
    std::size_t done = 0;
    while (done < written_) {
      ssize_t n = ::pread(fd_, content.data() + done, written_ - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("无法读取临时文件", n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
    return content;
  }

 private:
  // "Path/file access error", with what the system said.
  [[noreturn]] static void Fail(const std::string& what, int err) {
    throw Error::Raise(75, {}, what + ": " + std::strerror(err));
  }

  int fd_ = -1;
  std::size_t written_ = 0;
  bool tooLarge_ = false;
  int writeErrno_ = 0;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The scheme and host (lower case) of an address, resolved against base when it is
// relative; false when it cannot be parsed.
bool SchemeAndHost(const std::string& base, const std::string& address, std::string& scheme, std::string& host) {
  CURLU* u = curl_url();
  if (!u) throw std::bad_alloc();
  bool ok = (base.empty() || curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
            curl_url_set(u, CURLUPART_URL, address.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = Lower(part);
    curl_free(part);
    part = nullptr;
  } else {
    ok = false;
  }
  if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = Lower(part);
    curl_free(part);
  } else {
    ok = false;
  }
  curl_url_cleanup(u);
  return ok;
}

// A configured host name may carry a port after a colon.
std::string HostPart(const std::string& configured) { return Lower(configured.substr(0, configured.find(':'))); }

size_t WriteReply(char* data, size_t size, size_t count, void* user) {
  auto* file = static_cast<ReplyFile*>(user);
  return file->Append(data, size * count) ? size * count : 0;
}

}  // namespace

Transfer::Transfer(const std::string& url, Limit limit) : easy_(nullptr) {
  CURLSH* share = Session::Get().Share();
  easy_ = curl_easy_init();
  if (!easy_) throw std::bad_alloc();
  const Settings settings = ReadSettings();
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // cookies on, kept in the shared store
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  std::string scheme;
  SchemeAndHost({}, url, scheme, originHost_);
  for (const std::string& host : settings.Hosts())
    if (!host.empty()) serviceHosts_.push_back(HostPart(host));
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // A transfer that cannot connect, that is slower than the low speed for its time, or
  // that takes longer than its kind may in all is given up.
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT,
                   limit == Limit::Download ? settings.downloadTimeout : settings.requestTimeout);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // An extra authority file stands beside the system's folder of authorities.
  if (!settings.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.caFile.c_str());
  for (const std::string& entry : settings.connectTo) {
    curl_slist* next = curl_slist_append(connectTo_, entry.c_str());
    if (!next) throw std::bad_alloc();
    connectTo_ = next;
  }
  if (connectTo_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connectTo_);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(connectTo_);
  curl_slist_free_all(headers_);
}

void Transfer::Post(const std::string& body) {
  curl_easy_setopt(easy_, CURLOPT_POST, 1L);
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  bodySent_ = true;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new response: its status code.
    const std::size_t blank = line.find(' ');
    self->status_ = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    self->location_.clear();
  } else if (line.empty()) {
    // The end of a response's header.
    const long s = self->status_;
    const bool followed = s == 300 || s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    if (followed && !self->location_.empty()) {
      if (!self->RedirectAllowed(self->location_)) return 0;
      // A posted body goes on only with 307 and 308; the others become a GET.
      if (s != 307 && s != 308) self->bodySent_ = false;
    }
  } else if (Lower(line.substr(0, 9)) == "location:") {
    const std::size_t b = line.find_first_not_of(" \t", 9);
    self->location_ = b == std::string::npos ? std::string() : line.substr(b);
  }
  return length;
}

bool Transfer::RedirectAllowed(const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
  const std::string from = current ? current : "";
  std::string fromScheme, fromHost, toScheme, toHost;
  if (!SchemeAndHost({}, from, fromScheme, fromHost) || !SchemeAndHost(from, location, toScheme, toHost)) {
    refused_ = "redirect to an address that cannot be read refused: " + location;
    return false;
  }
  if (toScheme != "http" && toScheme != "https") {
    refused_ = "redirect to a scheme other than http and https refused: " + location;
    return false;
  }
  if (fromScheme == "https" && toScheme != "https") {
    refused_ = "redirect from https to http refused: " + location;
    return false;
  }
  const bool known = toHost == originHost_ || std::find(serviceHosts_.begin(), serviceHosts_.end(), toHost) !=
                                                  serviceHosts_.end();
  if (!known) {
    refused_ = "redirect to a host that is not configured refused: " + location;
    return false;
  }
  const long s = status_;
  if (bodySent_ && (s == 307 || s == 308) && toHost != fromHost) {
    refused_ = "redirect of a posted form to another host refused: " + location;
    return false;
  }
  return true;
}

void Transfer::AddHeader(const std::string& line) {
  curl_slist* next = curl_slist_append(headers_, line.c_str());
  if (!next) throw std::bad_alloc();
  headers_ = next;
}

CURLcode Transfer::Perform() {
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  error_[0] = '\0';
  refused_.clear();
  return curl_easy_perform(easy_);
}

CURLcode Transfer::PerformInSteps(const std::function<void()>& between, std::chrono::milliseconds idle,
                                  std::chrono::milliseconds limit) {
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  error_[0] = '\0';
  refused_.clear();
  cancelled_ = false;
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy_) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::uint64_t cancellations = g_cancellations.load();
  QuitWatch quitWatch;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        result = msg->data.result;
        done = true;
      }
    }
    between();
    if (done) break;
    if (g_cancellations.load() != cancellations) {
      result = CURLE_ABORTED_BY_CALLBACK;
      cancelled_ = true;
      break;
    }
    if (limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(idle.count()), nullptr);
  }
  curl_multi_remove_handle(multi, easy_);
  curl_multi_cleanup(multi);
  return result;
}

std::string Transfer::ErrorText(CURLcode rc) const {
  if (rc == CURLE_OK) return {};
  if (!refused_.empty()) return refused_;
  if (cancelled_) return "transfer cancelled";
  return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
}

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
  Transfer transfer(url);
  CURL* h = transfer.Handle();
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  transfer.Post(postdat);
  transfer.AddHeader(kFormContentType);
  transfer.AddHeader("Expect:");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  // The caller's messages are processed while the reply is awaited.
  CURLcode rc = transfer.PerformInSteps(&PumpMessages, kStepIdle, std::chrono::milliseconds(0));
  t_lastError = transfer.ErrorText(rc);
  reply.CheckWritten();
  if (reply.TooLarge()) {
    t_lastError = "reply larger than " + std::to_string(kMaxReplySize) + " bytes";
    return {};
  }
  // A reply cut off, too slow or too late is no answer.
  if (rc != CURLE_OK) return {};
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

void CancelTransfers() { ++g_cancellations; }

void ForgetCookies() {
  CURL* easy = curl_easy_init();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, Session::Get().Share());
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}

}  // namespace webrelay
