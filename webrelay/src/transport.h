// The HTTP transport: one process-wide session on libcurl whose cookie store holds the
// online sign-in for every object of the process, and the form POST that every exchange
// with a service endpoint goes through.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace webrelay {

// The private request class: one form POST over the process-wide session, and the
// percent-encoder that every form field and address part goes through.
class HttpRequest {
 public:
  // Posts postdat to srv at port, object script (path and query), with the form content
  // type. port is taken by reference: 0 becomes 80. TLS is used when tls is set or the port
  // is 443, and the certificate is always verified.
  // Answers the reply body as text; "" when the request failed, the body was empty or it
  // exceeded the reply size bound. A transfer that broke off, stalled below the low speed
  // or outlasted its limit has failed, whatever had arrived.
  // Throws automation error 6 for a port above 32767 (before anything is sent) and a file
  // error when the temporary reply file cannot be made or written.
  static std::string PostInfo(const std::string& srv, std::int64_t& port, const std::string& script,
                              const std::string& postdat, bool tls = false);

  // Each UTF-16 unit as its UTF-8 bytes (a surrogate on its own), ASCII letters and digits
  // as they are, every other byte as %XX in capitals.
  static std::string UrlEncode(std::string_view text);
};

// Aborts every transfer that is running now, on any thread.
void CancelTransfers();

// Ends the process's online sign-in: forgets every cookie of the shared store.
void ForgetCookies();

// What failed in the latest request made on the calling thread; "" when it succeeded.
std::string LastRequestError();

// The largest reply body the transport takes.
constexpr std::size_t kMaxReplySize = 8 * 1024 * 1024;

// One transfer on the process-wide session: the connect, low-speed and overall limits of
// the settings, shared cookies, DNS and TLS sessions, http
// and https only, certificates verified against the system's authorities and the
// configured extra file, the configured connect-to entries and proxy settings from the
// environment. Redirects are followed only to the address's own host or a configured
// service host, never from https to http, and a redirect that would send a posted body
// again (307, 308) only to the same host; any other redirect fails the transfer. The
// caller adds what its request needs and calls Perform.
class Transfer {
 public:
  // Which overall limit of the settings applies.
  enum class Limit { Request, Download };
  explicit Transfer(const std::string& url, Limit limit = Limit::Request);
  // Makes the transfer a POST of body.
  void Post(const std::string& body);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* Handle() const { return easy_; }
  void AddHeader(const std::string& line);
  CURLcode Perform();
  // Runs the transfer in steps on the calling thread: after every step (when data arrived,
  // or at the latest after idle) calls between, and gives up with CURLE_OPERATION_TIMEDOUT
  // once limit has passed (zero: no limit of its own). Gives up with
  // CURLE_ABORTED_BY_CALLBACK when the transfers are cancelled or the application is told
  // to quit meanwhile.
  CURLcode PerformInSteps(const std::function<void()>& between, std::chrono::milliseconds idle,
                          std::chrono::milliseconds limit);
  // The failure of the last Perform, in words.
  std::string ErrorText(CURLcode rc) const;

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  // Whether the redirect of the response just received may be followed; else says why not.
  bool RedirectAllowed(const std::string& location);

  CURL* easy_;
  std::string originHost_;                 // the address's host, lower case
  std::vector<std::string> serviceHosts_;  // the configured hosts, lower case
  bool bodySent_ = false;                  // the current request carries a posted body
  long status_ = 0;                        // of the response whose header is arriving
  std::string location_;
  std::string refused_;                    // why a redirect was not followed
  bool cancelled_ = false;
  curl_slist* connectTo_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace webrelay
