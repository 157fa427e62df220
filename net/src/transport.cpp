/*
 * Implements the transport over libcurl. Each TTransfer owns an easy handle joined to one
 * process-wide share, and runs one hop at a time with libcurl's own redirect following off. The
 * header and body callbacks fill the response and pass the final answer to onResponse and onData,
 * while a 3xx with a Location only marks the hop as a redirect. When a hop ends, AfterHop checks
 * the next address and restarts the handle, or Finish maps the libcurl code to a TFailure. Perform
 * drives one transfer on a multi handle of its own, and TMulti drives several on a shared one;
 * both can be woken by the calling thread's cancel.
 */
#include "net/transport.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "plinth/ascii.h"
#include "plinth/cancel.h"

namespace net {
namespace {

// The default User-Agent of every handle; SetUserAgent replaces it.
constexpr const char* kUserAgent = "Corvane";
// The count is checked after it is raised, so with 20 the 21st redirect in a row fails the
// transfer as Refused.
constexpr int kMaxRedirects = 20;

// The session every transfer of the process shares. It lives as long as the process: the
// sign-in outlives every transfer.
class Session {
 public:
  static CURLSH* Share() {
    // Made once on first use and never deleted, so the share stays valid for any handle still
    // alive at exit; a function-local static makes the first creation thread-safe.
    static Session* session = new Session;
    return session->share_;
  }

 private:
  Session() {
    // TTransfer and TMulti call Share() before making their own handles, so this global set-up
    // comes before their first easy or multi handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    // A throw here leaves the static unset, so the next Share() tries again.
    if (!share_) throw std::bad_alloc();
    // libcurl calls these around each access to shared data from any thread; one mutex per kind of
    // data lets a cookie update and a DNS lookup go on at the same time.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static std::array<std::mutex, CURL_LOCK_DATA_LAST>& Locks() {
    // Never freed, so the mutexes still exist if libcurl locks while the process is ending.
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>;
    return *locks;
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void*) {
    // The modulo keeps any value libcurl passes inside the array; the access kind is ignored, so
    // every lock is exclusive.
    Locks()[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void*) {
    Locks()[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* share_ = nullptr;
};

// Reads a part of a parsed address; false when the address has none.
bool Part(CURLU* u, CURLUPart which, std::string& out, unsigned flags = 0) {
  char* part = nullptr;
  // Any error, an absent part included, answers false and leaves out unchanged.
  if (curl_url_get(u, which, &part, flags) != CURLUE_OK) return false;
  out = part;
  // The part is libcurl's own allocation, freed once it has been copied.
  curl_free(part);
  return true;
}

// Text that is not a number gives 0.
long PortNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The known hosts of the settings: "host" is known at its scheme's default port, "host:port"
// at that port only. Read by libcurl's own parser, so that a name is spelt as in an address
// ("[::1]" for an IPv6 literal, "127.0.0.1" for "127.1"). An entry that is not a host with
// an optional port makes nothing known.
bool KnownHostOf(const std::string& configured, std::string& host, long& port) {
  // A path, user info, query, fragment, backslash or blank rejects the entry before libcurl sees
  // it.
  if (configured.empty() || configured.find_first_of("/@?#\\ \t") != std::string::npos) return false;
  CURLU* u = curl_url();
  if (!u) throw std::bad_alloc();
  // Parsed as an http address so that libcurl normalises the host; "Api.Host:8443" gives host
  // "api.host" and port 8443.
  const std::string address = "http://" + configured + "/";
  std::string portText;
  bool ok = curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK && Part(u, CURLUPART_HOST, host);
  // Without CURLU_DEFAULT_PORT libcurl reports no port when none is written, so a bare host keeps
  // 0, which Known reads as the scheme's default.
  port = ok && Part(u, CURLUPART_PORT, portText) ? PortNumber(portText) : 0;
  curl_url_cleanup(u);
  // Lowered even when parsing failed; the caller drops the entry then.
  host = plinth::AsciiLowered(host);
  return ok;
}

// What a hop's address is judged by: its origin, the user name and password it carries
// ("user:password", "" when none), and the address as the log may show it (without them).
struct THop {
  TOrigin origin;
  std::string userInfo;
  std::string shown;
};

// Reads an address; false when it cannot be read or names no host.
bool HopOf(const std::string& address, THop& hop) {
  CURLU* u = curl_url();
  if (!u) throw std::bad_alloc();
  std::string port, user, password;
  bool ok = curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
            Part(u, CURLUPART_SCHEME, hop.origin.scheme) && Part(u, CURLUPART_HOST, hop.origin.host) &&
            Part(u, CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
  if (ok) {
    hop.origin.scheme = plinth::AsciiLowered(hop.origin.scheme);
    hop.origin.host = plinth::AsciiLowered(hop.origin.host);
    hop.origin.port = PortNumber(port);
    const bool hasUser = Part(u, CURLUPART_USER, user), hasPassword = Part(u, CURLUPART_PASSWORD, password);
    // Either part alone still counts: a user "u" with no password gives "u:", and an empty string
    // means the address carries neither.
    hop.userInfo = hasUser || hasPassword ? user + ":" + password : std::string();
    // Both parts are cleared before the address is read back, so shown holds no user name or
    // password and can go into the log.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    ok = Part(u, CURLUPART_URL, hop.shown);
  }
  curl_url_cleanup(u);
  return ok;
}

// A hop may lead to the first address's own origin, or to a configured host at its port.
bool Known(const TOrigin& to, const TOrigin& first, const std::vector<std::pair<std::string, long>>& hosts) {
  if (to == first) return true;
  const long defaultPort = to.scheme == "https" ? 443 : 80;
  return std::any_of(hosts.begin(), hosts.end(), [&](const auto& known) {
    return known.first == to.host && (known.second ? known.second : defaultPort) == to.port;
  });
}

// A code not listed here counts as Broken; Finish checks the receiver's stop before calling this,
// so a callback that returned 0 is reported as Stopped, not Broken.
TFailure FailureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OK: return TFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return TFailure::NoConnection;
    case CURLE_OPERATION_TIMEDOUT: return TFailure::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return TFailure::BadAddress;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return TFailure::Tls;
    // Perform sets this code itself when it sees the thread's cancel.
    case CURLE_ABORTED_BY_CALLBACK: return TFailure::Cancelled;
    case CURLE_FILESIZE_EXCEEDED: return TFailure::TooLarge;
    default: return TFailure::Broken;
  }
}

// Registers a wake-up of the multi handle with the calling thread's cancel.
std::uint64_t WatchCancel(CURLM* multi, plinth::TCancel*& cancel) {
  // The registered call-back only wakes the multi handle's wait; the loops then read
  // CancelRequested themselves. With no cancel on this thread, nothing is registered and the id is
  // 0.
  cancel = plinth::CurrentCancel();
  return cancel ? cancel->OnCancel([multi] { curl_multi_wakeup(multi); }) : 0;
}

bool CancelNow() { return plinth::CancelRequested(); }

// A cancel carries status 0, even when an answer had begun to arrive.
TResult CancelledResult() { return {TFailure::Cancelled, 0, "cancelled"}; }

}  // namespace

// OnHeader stores names in lower case, so callers pass a lower-case name; the first match in
// arrival order wins.
std::string TResponse::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

// Used to tell a redirect by its Location and to refuse one with several.
int TResponse::Count(std::string_view lowerName) const {
  return static_cast<int>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& field) { return field.first == lowerName; }));
}

// Reads the network file on every construction; the other constructor lets several transfers use
// one reading.
TTransfer::TTransfer(const std::string& url, TLimit limit) : TTransfer(url, limit, ReadNetSettings()) {}

TTransfer::TTransfer(const std::string& url, TLimit limit, const TNetSettings& settings) : url_(url) {
  // Share() runs first, so libcurl's global set-up comes before curl_easy_init.
  CURLSH* share = Session::Share();
  easy_ = curl_easy_init();
  if (!easy_) throw std::bad_alloc();
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  // An empty file name turns the cookie engine on without reading any file, so cookies live only
  // in the share.
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // cookies on, kept in the shared store
  // The path is sent as given, with "/../" and "/./" not collapsed.
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  // A first address with any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which FailureOf
  // reports as BadAddress.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // hop by hop, below
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
  // Timeouts then use no signals, which matters because transfers run on worker threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
  // Request or Download picks requestTimeout (120 s by default) or downloadTimeout (3600 s);
  // SetTimeoutMs can later replace it.
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT,
                   limit == TLimit::Download ? settings.downloadTimeout : settings.requestTimeout);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  // Level 2 requires the certificate to name the host that was asked for.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // An extra authority file stands beside the system's folder of authorities.
  if (!settings.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.caFile.c_str());
  for (const std::string& entry : settings.connectTo) {
    // On failure curl_slist_append answers null and leaves the old list as it was, so connectTo_
    // is replaced only on success and is always freed by the destructor.
    curl_slist* next = curl_slist_append(connectTo_, entry.c_str());
    if (!next) throw std::bad_alloc();
    connectTo_ = next;
  }
  if (connectTo_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connectTo_);
  // libcurl writes a readable message here when a hop fails; BeginHop empties it for each hop, and
  // Finish prefers it to curl_easy_strerror.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  // If the first address cannot be read, origin_ stays empty and can never equal a parsed hop, so
  // only configured hosts can match a redirect.
  if (THop first; HopOf(url, first)) origin_ = first.origin;
  // Entries KnownHostOf rejects are skipped without notice; hosts_ keeps the settings' order.
  for (const std::string& configured : settings.hosts) {
    std::string host;
    long port = 0;
    if (KnownHostOf(configured, host, port)) hosts_.emplace_back(host, port);
  }
}

TTransfer::~TTransfer() {
  // The handle is cleaned up before the lists it still points at are freed.
  curl_easy_cleanup(easy_);
  curl_slist_free_all(connectTo_);
  curl_slist_free_all(headers_);
}

// Only records the body; BeginHop sets POST and copies it for each hop, so a 307 or 308 sends it
// again.
void TTransfer::Post(const std::string& body) {
  post_ = true;
  body_text_ = body;
}

// The list is attached to the handle in BeginHop, before each hop.
void TTransfer::AddHeader(const std::string& line) {
  curl_slist* next = curl_slist_append(headers_, line.c_str());
  if (!next) throw std::bad_alloc();
  headers_ = next;
}

// libcurl copies the string, so agent need not outlive the call.
void TTransfer::SetUserAgent(const std::string& agent) { curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str()); }
// An empty proxy string turns off any proxy, one from the environment included.
void TTransfer::SetDirect() { curl_easy_setopt(easy_, CURLOPT_PROXY, ""); }
void TTransfer::SetHttp10() { curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)); }
// Replaces the overall limit taken from the settings; 0 means no limit at all.
void TTransfer::SetTimeoutMs(long ms) { curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, ms); }
void TTransfer::SetConnectTimeoutMs(long ms) { curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, ms); }
void TTransfer::SetLowSpeed(long bytes, long seconds) {
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, bytes);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, seconds);
}
// An answer that announces more bytes ends with CURLE_FILESIZE_EXCEEDED, which FailureOf reports
// as TooLarge.
void TTransfer::SetMaxFileSize(std::int64_t bytes) {
  curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bytes));
}
void TTransfer::SetBufferSize(long bytes) { curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, bytes); }
// From 0 to 1023 gives "0-1023", the first 1024 bytes; libcurl adds "bytes=" itself.
void TTransfer::SetRange(std::int64_t from, std::int64_t to) {
  const std::string range = std::to_string(from) + "-" + std::to_string(to);
  curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());  // copied by libcurl
}

// Points the handle at the current url_ and resets the state of a hop. It runs before the first
// hop and after each accepted redirect, so one hop's answer, flags and byte count never carry into
// the next.
void TTransfer::BeginHop() {
  curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  if (post_) {
    // POST wins over HEAD when both were asked for.
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text_.size()));
    // The size is set before the copy, so libcurl copies that many bytes and a body with zero
    // bytes in it goes in full.
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body_text_.c_str());
  } else if (head_) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // HTTPGET also undoes an earlier hop's POST once a 301, 302 or 303 has turned post_ off.
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  response_ = TResponse{};
  headerDone_ = redirect_ = stopped_ = false;
  body_ = 0;
  error_[0] = '\0';
}

// Each time stays 0 until its step has completed; url_ is the last hop's address, so its scheme
// picks which time is read.
bool TTransfer::Connected() const {
  curl_off_t connected = 0, secured = 0;
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &secured);
  return plinth::AsciiStartsNoCase(url_, "https:") ? secured > 0 : connected > 0;
}

// libcurl calls this once per header line of every answer of the hop, interim 1xx answers and the
// blank line that ends each header included.
size_t TTransfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TTransfer*>(user);
  const std::size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim 1xx comes before the real one).
    const std::size_t blank = line.find(' ');
    self->response_ = TResponse{};
    // "HTTP/1.1 302 Found" gives 302; a status line without a blank gives 0.
    self->response_.status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    return length;
  }
  if (!line.empty()) {
    // A line without a colon is dropped; the name is lowered and the value's leading blanks
    // skipped, so "Location:  /next" gives ("location", "/next").
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::size_t b = line.find_first_not_of(" \t", colon + 1);
      self->response_.headers.emplace_back(plinth::AsciiLowered(line.substr(0, colon)),
                                           b == std::string::npos ? std::string() : line.substr(b));
    }
    return length;
  }
  // The end of an answer's header.
  const long s = self->response_.status;
  // An interim answer is passed over; the next status line starts the response afresh.
  if (s >= 100 && s < 200) return length;
  // With following off, or a 3xx without a Location, the 3xx is handed on as the final answer.
  if (self->follow_ && s >= 300 && s < 400 && self->response_.Count("location") > 0) {
    // A redirect: its body is dropped, and the next hop is judged when the answer has ended
    // (libcurl tells the next address then).
    self->redirect_ = true;
    return length;
  }
  self->headerDone_ = true;
  if (self->onResponse && !self->onResponse(self->response_)) {
    self->stopped_ = true;
    // Returning fewer bytes than given makes libcurl abort the hop; the flag lets Finish report
    // Stopped.
    return 0;
  }
  return length;
}

// Bytes count only after onData has accepted them, so BodyBytes never includes a refused piece.
size_t TTransfer::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TTransfer*>(user);
  const std::size_t length = size * count;
  if (self->redirect_) return length;  // a redirect's body is not wanted
  // Once stopped, any later piece aborts again.
  if (self->stopped_) return 0;
  if (self->onData && !self->onData(data, length)) {
    self->stopped_ = true;
    return 0;
  }
  self->body_ += static_cast<std::int64_t>(length);
  return length;
}

// The checks run in a fixed order and the first that fails refuses the transfer, with the
// redirect's own status in the result.
bool TTransfer::AfterHop(CURLcode rc, TResult& result) {
  if (!redirect_) {
    result = Finish(rc);
    return false;
  }
  const long status = response_.status;
  auto refuse = [&](const std::string& why) {
    result = {TFailure::Refused, status, why};
    return false;
  };
  if (response_.Count("location") > 1) return refuse("redirect with more than one Location refused");
  // hops_ counts over the whole transfer and is reset only by Perform and TMulti::Add.
  if (++hops_ > kMaxRedirects) return refuse("too many redirects");
  char* next = nullptr;
  // libcurl resolves the Location against the current address even with following off, so a
  // relative Location comes back as a full address.
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
  // The address as sent is never logged: it may carry a user name and password.
  if (!next || !*next) return refuse("redirect to an address that cannot be read refused");
  THop from, to;
  // from is read anew each time, since url_ changes with every hop.
  if (!HopOf(url_, from) || !HopOf(next, to)) return refuse("redirect to an address that cannot be read refused");
  if (to.origin.scheme != "http" && to.origin.scheme != "https")
    return refuse("redirect to a scheme other than http and https refused: " + to.shown);
  if (from.origin.scheme == "https" && to.origin.scheme != "https")
    return refuse("redirect from https to http refused: " + to.shown);
  // A user name or password goes on only as a relative Location keeps it: the current
  // address's own, to its own origin. A Location that brings any other is refused.
  if (!to.userInfo.empty() && (to.userInfo != from.userInfo || to.origin != from.origin))
    return refuse("redirect to an address with a user name or password refused: " + to.shown);
  // Judged against the first address's origin, not the previous hop's: A to a configured B and
  // back to A passes, while a hop to any third origin that is not configured fails.
  if (!Known(to.origin, origin_, hosts_))
    return refuse("redirect to an origin that is not configured refused: " + to.shown);
  // Only 307 and 308 keep the method and the body; a HEAD stays a HEAD whatever the status, since
  // head_ is never changed.
  const bool keepsMethod = status == 307 || status == 308;
  if (post_ && keepsMethod && to.origin != from.origin)
    return refuse("redirect of a posted form to another origin refused: " + to.shown);
  // The body goes on only with 307 and 308; any other redirect becomes a GET.
  if (!keepsMethod) post_ = false;
  // url_ now names the next hop, so Url() and Connected() follow it.
  url_ = next;
  BeginHop();
  return true;
}

TResult TTransfer::Finish(CURLcode rc) {
  TResult r;
  // A status is reported only when the final header was handled or the hop ended well, so a
  // timeout in the middle of a header gives 0 even when a status line had been read.
  r.status = headerDone_ || rc == CURLE_OK ? response_.status : 0;
  // An OK end with no final header means nothing usable came.
  if (rc == CURLE_OK && !headerDone_) {
    // A body without any header (HTTP/0.9) or no answer at all.
    r.failure = TFailure::Broken;
    r.detail = "no answer";
    return r;
  }
  // Checked before the code is mapped, because a callback's stop would otherwise read as Broken.
  if (stopped_) {
    r.failure = TFailure::Stopped;
    r.detail = "ended by the receiver";
    return r;
  }
  r.failure = FailureOf(rc);
  // When rc is CURLE_OK, detail stays empty.
  if (rc != CURLE_OK) r.detail = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
  return r;
}

// A multi handle of its own is used so that the wait can be woken by the cancel and is bounded to
// a second.
TResult TTransfer::Perform() {
  // A transfer started under a cancel sends nothing.
  if (CancelNow()) return CancelledResult();
  hops_ = 0;
  BeginHop();
  CURLM* multi = curl_multi_init();
  if (!multi) throw std::bad_alloc();
  plinth::TCancel* cancel = nullptr;
  const std::uint64_t wake = WatchCancel(multi, cancel);
  TResult result;
  // Each turn runs one hop: the easy handle is added, driven until libcurl reports it done, and
  // removed before AfterHop decides whether url_ has changed and another turn is needed.
  for (bool again = true; again;) {
    if (CancelNow()) {
      result = CancelledResult();
      break;
    }
    curl_multi_add_handle(multi, easy_);
    CURLcode rc = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      // A failure of the multi handle becomes CURLE_FAILED_INIT, which FailureOf reports as
      // Broken.
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      // The queue is drained whole; only a done message for this handle ends the hop.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          rc = msg->data.result;
          done = true;
        }
      if (done) break;
      // Checked between drives, so a cancel ends the hop without waiting for libcurl.
      if (CancelNow()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Returns early on activity or on a wake-up from the cancel's call-back.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy_);
    // A hop cut off while the cancel is still set ends as cancelled, without passing through
    // AfterHop.
    if (rc == CURLE_ABORTED_BY_CALLBACK && CancelNow()) {
      result = CancelledResult();
      break;
    }
    again = AfterHop(rc, result);
  }
  // The wake-up is unregistered before the multi handle it points at is freed.
  if (cancel) cancel->Remove(wake);
  curl_multi_cleanup(multi);
  return result;
}

// ---- TMulti -------------------------------------------------------------------------------

TMulti::TMulti() {
  Session::Share();  // the global set-up of libcurl comes first
  multi_ = curl_multi_init();
  if (!multi_) throw std::bad_alloc();
  plinth::TCancel* cancel = nullptr;
  // The cancel watched is that of the thread constructing the TMulti.
  wakeId_ = WatchCancel(multi_, cancel);
  cancel_ = cancel;
}

TMulti::~TMulti() {
  // Transfers still running are detached, not ended; their TTransfer objects keep their easy
  // handles.
  for (TTransfer* t : running_) curl_multi_remove_handle(multi_, t->easy_);
  if (cancel_) static_cast<plinth::TCancel*>(cancel_)->Remove(wakeId_);
  curl_multi_cleanup(multi_);
}

void TMulti::Add(TTransfer& transfer) {
  // Resets the hop count and prepares the first hop, as Perform does.
  transfer.hops_ = 0;
  transfer.BeginHop();
  curl_multi_add_handle(multi_, transfer.easy_);
  running_.push_back(&transfer);
}

void TMulti::Remove(TTransfer& transfer) {
  const auto it = std::find(running_.begin(), running_.end(), &transfer);
  // Removing a transfer that is not running does nothing.
  if (it == running_.end()) return;
  curl_multi_remove_handle(multi_, transfer.easy_);
  running_.erase(it);
}

void TMulti::Wake() { curl_multi_wakeup(multi_); }

std::vector<std::pair<TTransfer*, TResult>> TMulti::Run(int timeoutMs) {
  std::vector<std::pair<TTransfer*, TResult>> ended;
  // A cancel already set ends every running transfer as Cancelled without driving them, and
  // empties the list.
  if (CancelNow()) {
    for (TTransfer* t : running_) {
      curl_multi_remove_handle(multi_, t->easy_);
      ended.emplace_back(t, CancelledResult());
    }
    running_.clear();
    return ended;
  }
  int running = 0;
  curl_multi_perform(multi_, &running);
  // A redirect that AfterHop accepts is added again under the same easy handle and stays in
  // running_; any other end moves the transfer to ended. A handle not found in running_ is
  // skipped.
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      const auto it = std::find_if(running_.begin(), running_.end(), [easy](TTransfer* t) { return t->easy_ == easy; });
      if (it == running_.end()) continue;
      TTransfer* t = *it;
      curl_multi_remove_handle(multi_, easy);
      TResult result;
      if (t->AfterHop(rc, result)) {
        curl_multi_add_handle(multi_, easy);  // the next hop
        continue;
      }
      running_.erase(it);
      ended.emplace_back(t, std::move(result));
    }
  };
  collect();
  // When something has ended or nothing runs, the answer comes at once without waiting; a cancel
  // that arrives during the wait is acted on by the next Run.
  if (!ended.empty() || running_.empty()) return ended;
  curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
  curl_multi_perform(multi_, &running);
  collect();
  return ended;
}

// A short-lived handle joined to the share: "ALL" on COOKIELIST erases every cookie in the shared
// store, so later transfers start signed out.
void ForgetCookies() {
  CURL* easy = curl_easy_init();
  // If no handle can be made, no cookie is forgotten.
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, Session::Share());
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}

std::string FailureText(const TResult& result) {
  switch (result.failure) {
    case TFailure::None:
      // Only a status of 400 or more gives text for a success, such as "服务器拒绝了请求(HTTP 404)"; any
      // lower status gives an empty string.
      return result.status >= 400 ? "服务器拒绝了请求(HTTP " + std::to_string(result.status) + ")" : std::string();
    case TFailure::Cancelled: return "已取消";
    case TFailure::NoConnection: return "无法连接服务器，请检查网络是否正常";
    case TFailure::TimedOut: return "服务器长时间没有响应";
    case TFailure::Broken: return "与服务器的连接中断";
    case TFailure::Tls: return "服务器的证书没有通过验证";
    case TFailure::Refused: return "服务器把请求转到了不允许的地址";
    case TFailure::BadAddress: return "地址不是http或https网址";
    case TFailure::Stopped: return "传输被中止";
    case TFailure::TooLarge: return "服务器的答复过长";
  }
  return {};
}

}  // namespace net
