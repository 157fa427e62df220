/*
 * Wraps an httplib server whose every method goes to Dispatch, which logs the request and finds
 * the first matching route under mutex_, then runs the handler outside it. The constructor binds,
 * starts the listening thread and waits for the loop to run; the destructor sets stop_, wakes any
 * Hold, stops the server and joins. Below are helpers that build ranged, cut-short and endless
 * answers.
 */
#include "loopback.h"

#include <algorithm>
#include <stdexcept>

namespace loopback {

std::string Received::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Server::Server() : Server(std::make_unique<httplib::Server>()) {}

Server::Server(const tlsfixture::Files& tls)
    : Server(std::make_unique<httplib::SSLServer>(tls.serverCert.c_str(), tls.serverKey.c_str())) {
  // Set after delegating, so Url gives https for this server.
  tls_ = true;
}

Server::Server(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  // Checked before binding, so a server that fails here never listens.
  if (!server_->is_valid()) throw std::runtime_error("cannot load the server certificate");
  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  // Enough threads and kept connections for the downloads that hold several at once.
  server_->set_keep_alive_max_count(1000);
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Port 0 semantics: the system picks a free port; a result of 0 or less means no socket.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens from bind on, but a stop() before the loop runs would be lost and leave
  // the loop running for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the mutex so a Hold waiting on it cannot miss it, and waiters are woken
    // before stop() so held handlers return and join can finish.
    stop_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

std::string Server::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void Server::Add(std::string method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void Server::Get(const std::string& pattern, Handler handler) { Add("GET", pattern, std::move(handler)); }
void Server::Post(const std::string& pattern, Handler handler) { Add("POST", pattern, std::move(handler)); }
void Server::Answer(Handler handler) { Add("", ".*", std::move(handler)); }

void Server::OwnRanges() {
  std::lock_guard lock(mutex_);
  ownRanges_ = true;
}

void Server::Dispatch(const httplib::Request& req, httplib::Response& res) {
  // The cast lets regex_match fill request.matches, which the handler then reads, and lets the
  // ranges be cleared below.
  auto& request = const_cast<httplib::Request&>(req);
  Handler handler;
  bool ownRanges = false;
  {
    std::lock_guard lock(mutex_);
    // Written before matching, so unanswered (404) requests are in the log too.
    received_.push_back({req.method, req.target, req.path, req.body, req.headers});
    // A HEAD request is answered as its GET, as httplib does.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (const Route& r : routes_) {
      // Routes are tried in order of registration; as Answer's route matches every path and
      // method, a route added after it is never reached.
      if ((r.method.empty() || r.method == method) && std::regex_match(req.path, request.matches, r.pattern)) {
        handler = r.handler;
        break;
      }
    }
    ownRanges = ownRanges_;
  }
  if (handler) {
    // Runs without the lock, so a handler may call Hold, Requests or Add without deadlock, and
    // several handlers run at once.
    handler(req, res);
  } else {
    res.status = 404;
  }
  // Cleared after the handler, so httplib does not cut the already ranged body again.
  if (ownRanges) request.ranges.clear();
}

std::vector<Received> Server::Requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t Server::RequestCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

void Server::ClearRequests() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool Server::Hold(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The predicate is true only once stopping, so this returns true after waiting the full d.
  return !stopping_.wait_for(lock, d, [this] { return stop_; });
}

// --- answers ----------------------------------------------------------------------------------

std::string Span::ContentRange(std::size_t total) const {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

Span SpanOf(const httplib::Request& req, std::size_t total) {
  Span s;
  // For an empty body last stays 0, and any range on it is unsatisfiable, as first < 0 fails.
  s.last = total == 0 ? 0 : total - 1;
  if (req.ranges.empty()) return s;
  s.ranged = true;
  const auto [a, b] = req.ranges[0];
  // E.g. total 100 and "bytes=-30": first 70, last 99; a suffix longer than the body gives the
  // whole body.
  if (a < 0) {  // the last b bytes
    s.first = total - std::min(total, static_cast<std::size_t>(b));
  } else {
    s.first = static_cast<std::size_t>(a);
    // "bytes=10-" on 100 bytes gives 10 to 99; "bytes=90-200" is clamped to 90 to 99.
    if (b >= 0) s.last = std::min(static_cast<std::size_t>(b), s.last);
  }
  // E.g. first 100 on a 100-byte body, or first past last, is answered 416.
  s.satisfiable = s.first < total && s.first <= s.last;
  return s;
}

void ServeBytes(const httplib::Request& req, httplib::Response& res, const std::string& body,
                const std::string& contentType) {
  const Span s = SpanOf(req, body.size());
  if (!s.ranged) return res.set_content(body, contentType);
  if (!s.satisfiable) {
    res.status = 416;
    return;
  }
  res.status = 206;
  res.set_header("Content-Range", s.ContentRange(body.size()));
  res.set_content(body.substr(s.first, s.Length()), contentType);
}

void TruncatedReply(httplib::Response& res, const std::string& body, std::size_t declared, std::size_t sent) {
  std::string start = body.substr(0, sent);
  // Pads with 'x' when sent exceeds the body's length.
  start.resize(sent, 'x');
  res.set_content_provider(declared, "text/plain", [start](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    // The first call, at offset 0, writes the whole start; any later call means it was sent.
    if (offset > 0) return false;  // the connection is closed here
    return sink.write(start.data(), start.size());
  });
}

void Trickle::Stop() {
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so a Reply already waiting cannot miss it.
    stop = true;
  }
  stopped.notify_all();
}

void Trickle::Reply(httplib::Response& res, std::size_t bytes, std::chrono::milliseconds every) {
  res.set_chunked_content_provider("text/plain", [this, bytes, every](std::size_t, httplib::DataSink& sink) {
    const std::string piece(bytes, 'x');
    // A failed write means the client went away, which ends the stream; otherwise it waits every,
    // and returns false, ending the body, as soon as stop is set.
    if (!sink.write(piece.data(), piece.size())) return false;
    std::unique_lock lock(mutex);
    return !stopped.wait_for(lock, every, [this] { return stop; });
  });
}

}  // namespace loopback
