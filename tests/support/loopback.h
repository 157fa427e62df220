// The one web server of the tests: HTTP or HTTPS on 127.0.0.1 at an ephemeral port, serving on
// threads of its own in the test's process, with the answers the tests register, a log of every
// request, and the few kinds of answer that network code is tested against (held, trickled,
// cut short, ranged). Besides, ports that refuse connections or take them and stay silent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ports.h"
#include "tls_fixture.h"

namespace loopback {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One request as the server received it.
struct Received {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query, decoded
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const;  // "" when absent
};

class Server {
 public:
  // Plain HTTP.
  Server();
  // HTTPS with the server certificate made at test time.
  explicit Server(const tlsfixture::Files& tls);
  // Stops the server: answers still held are let go (Hold returns false), then the threads are joined.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…" followed by path.
  std::string Url(const std::string& path) const;

  // Requests whose path matches the pattern (a regular expression, whole path) are answered by
  // the handler; the first registration that matches answers, as in httplib. req.matches holds
  // the pattern's groups. Any time, also while requests are answered. What no pattern takes is
  // answered 404.
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  // Every request of any method that no pattern above takes.
  void Answer(Handler handler);
  // The handlers apply a request's byte range themselves (see Span); httplib otherwise cuts
  // every answer to the range once more.
  void OwnRanges();

  // The requests received so far, in order; each is written down before its handler runs.
  std::vector<Received> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();

  // For a handler that holds its answer: waits up to d, and returns false at once when the
  // server is stopping.
  bool Hold(std::chrono::milliseconds d);

 private:
  struct Route {
    std::string method;  // "" for any
    std::regex pattern;
    Handler handler;
  };
  explicit Server(std::unique_ptr<httplib::Server> server);
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void Add(std::string method, const std::string& pattern, Handler handler);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  bool ownRanges_ = false;
  std::vector<Route> routes_;
  std::vector<Received> received_;
};

// The byte range a request asks for, in a body of total bytes (one range; the first when several).
struct Span {
  bool ranged = false;      // the request named a range
  bool satisfiable = true;  // false: the range starts beyond the body (answer 416)
  std::size_t first = 0;    // the bytes to send, first to last inclusive; the whole body when not ranged
  std::size_t last = 0;
  std::size_t Length() const { return satisfiable ? last - first + 1 : 0; }
  // "bytes first-last/total"
  std::string ContentRange(std::size_t total) const;
};
Span SpanOf(const httplib::Request& req, std::size_t total);

// Answers body whole (200), or the range the request asks for (206 with its Content-Range,
// 416 when it lies beyond the body); for servers with OwnRanges.
void ServeBytes(const httplib::Request& req, httplib::Response& res, const std::string& body,
                const std::string& contentType = "application/octet-stream");

// Answers declaring declared bytes and closing the connection after sending the first
// sent bytes of body (padded with "x").
void TruncatedReply(httplib::Response& res, const std::string& body, std::size_t declared, std::size_t sent);

// Answers a body that never ends: bytes "x" at a time, then a pause of every, until the
// client goes away or stop is set (notify stopped to cut a pause short).
struct Trickle {
  std::mutex mutex;
  std::condition_variable stopped;
  bool stop = false;
  void Stop();
  void Reply(httplib::Response& res, std::size_t bytes, std::chrono::milliseconds every);
};

}  // namespace loopback
