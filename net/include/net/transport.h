// The program's one HTTP transport, on libcurl. Every transfer of every deliverable goes
// through it, so that one set of rules holds for all of them:
//
// - one process-wide session (a libcurl share: cookies, DNS and TLS sessions), so that a
//   sign-in made by one transfer holds for every later one;
// - http and https only; certificates always verified, against the system's authorities and
//   the configured extra file; the configured connect-to entries; the proxy of the
//   environment, unless a transfer asks for a direct connection;
// - the connect, low-speed and overall limits of the settings (net/settings.h); a transfer
//   cut off, stalled or over its limit has failed, whatever arrived;
// - redirects followed by the transport itself, hop by hop (libcurl's own following is off),
//   for every 3xx answer that names a next address: each hop is checked before anything is
//   sent to it, by its origin (scheme, host and port; "http://h" and "http://h:80" are one,
//   host names are compared without regard to case). A hop may lead only to the first
//   address's own origin or to a configured host at its port (the configured one, else the
//   scheme's default), never from https to http; a posted body goes on (307, 308) only to
//   the same origin, while 301, 302, 303 and the rest turn it into a GET without it; a
//   Location that brings a user name or password of its own, or more than one Location, is
//   refused. A connect-to entry changes where a connection goes, never an origin. A refused
//   hop fails the transfer.
// - the cancel of the work on the calling thread (plinth/cancel.h): a cancelled transfer
//   ends at once, and a transfer started under a cancel that is already set sends nothing.
//
// Transfers run on the thread that calls Perform (or TMulti::Run): a window never calls
// them; a job does (common/job.h).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/export.h"
#include "net/settings.h"

namespace net {

// Why a transfer failed.
enum class TFailure {
  None,
  Cancelled,     // its job was cancelled, or the process is ending
  NoConnection,  // the host could not be resolved or reached
  TimedOut,      // slower than the low speed for its time, or over the overall limit
  Broken,        // the answer broke off, or nothing usable came
  Tls,           // the certificate or the TLS exchange failed
  Refused,       // a redirect that the rules do not allow
  BadAddress,    // not an http or https address, or one that cannot be read
  Stopped,       // the caller's call-back ended the transfer
  TooLarge,      // the answer announced more bytes than the transfer takes
};

// Where an address leads: scheme and host in lower case, the port as a number (the scheme's
// default when the address names none).
struct TOrigin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const TOrigin&) const = default;
};

struct TResult {
  TFailure failure = TFailure::None;
  long status = 0;     // the final answer's HTTP status; 0 when none came
  std::string detail;  // what failed, in words, for the log
  bool Ok() const { return failure == TFailure::None; }
};

// The final answer's status and header fields (names in lower case, in order).
struct NET_API TResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of the field, "" when absent.
  std::string Header(std::string_view lowerName) const;
  int Count(std::string_view lowerName) const;
};

// Which overall limit of the settings applies.
enum class TLimit { Request, Download };

class TMulti;

class NET_API TTransfer {
 public:
  // A GET of the address under the settings of the program's network file.
  explicit TTransfer(const std::string& url, TLimit limit = TLimit::Request);
  // The same with settings read by the caller (several transfers of one download).
  TTransfer(const std::string& url, TLimit limit, const TNetSettings& settings);
  ~TTransfer();
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  // Makes it a POST of body.
  void Post(const std::string& body);
  // Makes it a HEAD: the answer's header only.
  void SetHeadOnly() { head_ = true; }
  void AddHeader(const std::string& line);
  void SetUserAgent(const std::string& agent);
  // No proxy, whatever the environment says.
  void SetDirect();
  void SetHttp10();
  // Off: a 3xx answer is the final answer (default on, by the rules above).
  void SetFollowRedirects(bool follow) { follow_ = follow; }
  // Overrides the overall limit (0: none of its own); milliseconds.
  void SetTimeoutMs(long ms);
  void SetConnectTimeoutMs(long ms);
  // Overrides the low speed: slower than bytes a second for seconds fails.
  void SetLowSpeed(long bytes, long seconds);
  // An answer that announces more bytes fails before its body.
  void SetMaxFileSize(std::int64_t bytes);
  // The bytes from..to of the file ("Range: bytes=from-to").
  void SetRange(std::int64_t from, std::int64_t to);
  // libcurl's receive buffer, in bytes.
  void SetBufferSize(long bytes);

  // Called once the final answer's header has arrived; false ends the transfer (Stopped).
  std::function<bool(const TResponse&)> onResponse;
  // The final answer's body, piece by piece, on the transferring thread; false ends the
  // transfer (Stopped).
  std::function<bool(const char* data, std::size_t size)> onData;

  // Runs the transfer to its end on the calling thread.
  TResult Perform();

  const TResponse& Response() const { return response_; }
  // The address of the final answer.
  const std::string& Url() const { return url_; }
  // Bytes of the final answer's body received so far.
  std::int64_t BodyBytes() const { return body_; }
  // Whether the last hop's connection was set up (its TLS exchange included, for https).
  bool Connected() const;

 private:
  friend class TMulti;
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  void BeginHop();
  // After the easy handle ended with rc: true when the transfer went on to a next hop
  // (it is to be run again); else result holds the end.
  bool AfterHop(CURLcode rc, TResult& result);
  TResult Finish(CURLcode rc);

  CURL* easy_ = nullptr;
  std::string url_;
  TOrigin origin_;  // the first address's
  // The configured hosts: host name in lower case, port (0: the scheme's default).
  std::vector<std::pair<std::string, long>> hosts_;
  bool follow_ = true;
  bool post_ = false;
  bool head_ = false;
  std::string body_text_;
  int hops_ = 0;
  TResponse response_;
  bool headerDone_ = false;
  bool redirect_ = false;
  bool stopped_ = false;
  std::int64_t body_ = 0;
  std::string refused_;
  curl_slist* connectTo_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

// Several transfers driven together on the calling thread (the parts of a download).
class NET_API TMulti {
 public:
  TMulti();
  ~TMulti();
  TMulti(const TMulti&) = delete;
  TMulti& operator=(const TMulti&) = delete;

  // Starts the transfer; it runs until it ends or is removed.
  void Add(TTransfer& transfer);
  // Stops a running transfer without a result.
  void Remove(TTransfer& transfer);
  // Drives the transfers for at most timeoutMs (less when one ends, Wake is called or the
  // calling thread's work is cancelled); answers the transfers that ended, with their ends.
  // Redirects are followed inside, hop by hop.
  std::vector<std::pair<TTransfer*, TResult>> Run(int timeoutMs);
  // Ends a Run at once; any thread.
  void Wake();
  std::size_t Running() const { return running_.size(); }

 private:
  CURLM* multi_ = nullptr;
  std::vector<TTransfer*> running_;
  std::uint64_t wakeId_ = 0;
  void* cancel_ = nullptr;  // the calling thread's cancel the wake-up is registered with
};

// Forgets every cookie of the process's session (the sign-in ends).
NET_API void ForgetCookies();

// The person's text for a failure of a transfer, without what the caller was doing:
// "无法连接服务器" and so on.
NET_API std::string FailureText(const TResult& result);

}  // namespace net
