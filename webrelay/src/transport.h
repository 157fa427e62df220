// The form POST that every exchange with a service endpoint goes through, on the program's
// one HTTP transport (net/transport.h), whose process-wide session holds the online sign-in
// in its cookie store for every object of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Ends the process's online sign-in: forgets every cookie of the shared store.
void ForgetCookies();

// What failed in the latest request made on the calling thread; "" when it succeeded.
std::string LastRequestError();

// The largest reply body the transport takes.
constexpr std::size_t kMaxReplySize = 8 * 1024 * 1024;

}  // namespace webrelay
