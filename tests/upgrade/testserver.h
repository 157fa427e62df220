// A web server on 127.0.0.1 for the upgrade tests and the download benchmark: serves files
// from memory or from disk, honours byte ranges (one range per request) unless told not to,
// and can throttle, stall (at once or at a byte), close connections mid-answer, answer an error status or a wrong
// Content-Range. Files may carry validators (ETag, Last-Modified), against which If-Range is
// honoured. Every request is written down.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upgradetest {

struct TBehaviour {
  bool ignoreRanges = false;       // answer 200 with the whole file
  int status = 0;                  // answer this status with a short body instead
  int statusAfterFirst = 0;        // the same for every request but the first
  size_t bytesPerSecond = 0;       // per connection; 0: unlimited
  bool stallRanged = false;        // ranged requests get their header and then nothing
  bool stallAll = false;           // every request is held without an answer
  size_t closeAfter = 0;           // close ranged answers after this many body bytes...
  int closeTimes = 0;              // ...this many times
  bool wrongContentRange = false;  // 206 with a Content-Range for other bytes
  bool chunked = false;            // whole answers without a length, in chunks
  size_t claimLength = 0;          // with chunked: a Content-Length of this many bytes besides
  size_t holdAt = 0;               // a ranged answer that reaches this byte of the file sends it
                                   // nothing more (held until the server stops); 0: none
};

class TTestServer {
 public:
  TTestServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    server_.set_keep_alive_max_count(1000);
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~TTestServer() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  int Port() const { return port_; }

  void SetFile(const std::string& path, std::string data) {
    std::lock_guard g(lock_);
    files_[path] = std::make_shared<const std::string>(std::move(data));
  }
  // The bytes served at the path ("" when none are set).
  std::string File(const std::string& path) {
    std::lock_guard g(lock_);
    const auto it = files_.find(path);
    return it == files_.end() ? std::string() : *it->second;
  }
  // Serves a file from disk (read as asked, never held whole in memory).
  void SetDiskFile(const std::string& path, const std::string& diskFile) {
    std::lock_guard g(lock_);
    disk_[path] = diskFile;
  }
  // Sent with every answer of the file; a ranged request whose If-Range names neither gets
  // the whole file. Empty texts are not sent.
  void SetValidators(const std::string& path, std::string etag, std::string lastModified) {
    std::lock_guard g(lock_);
    validators_[path] = {std::move(etag), std::move(lastModified)};
  }
  void SetBehaviour(const std::string& path, TBehaviour b) {
    std::lock_guard g(lock_);
    behaviour_[path] = b;
  }
  // The Range headers of the requests for the path, in order ("" for none).
  std::vector<std::string> Ranges(const std::string& path) {
    std::lock_guard g(lock_);
    return ranges_[path];
  }
  int Requests(const std::string& path) {
    std::lock_guard g(lock_);
    return static_cast<int>(ranges_[path].size());
  }
  void ClearLog() {
    std::lock_guard g(lock_);
    ranges_.clear();
    sent_.clear();
  }
  // Body bytes of the path handed to the connections so far.
  size_t BytesSent(const std::string& path) {
    std::lock_guard g(lock_);
    return sent_[path];
  }

 private:
  // Waits (bounded) while the server runs; false when it is stopping.
  bool Hold(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.matches[1];
    std::shared_ptr<const std::string> data;
    std::string disk;
    TBehaviour b;
    std::pair<std::string, std::string> validators;
    int closeLeft = 0;
    bool later = false;  // not the first request for the path
    {
      std::lock_guard g(lock_);
      later = !ranges_[path].empty();
      ranges_[path].push_back(req.get_header_value("Range"));
      if (auto it = files_.find(path); it != files_.end()) data = it->second;
      if (auto it = disk_.find(path); it != disk_.end()) disk = it->second;
      if (auto it = validators_.find(path); it != validators_.end()) validators = it->second;
      if (auto it = behaviour_.find(path); it != behaviour_.end()) {
        b = it->second;
        if (b.closeTimes > 0 && !req.ranges.empty()) closeLeft = it->second.closeTimes--;
      }
    }
    auto& mreq = const_cast<httplib::Request&>(req);
    const std::string ifRange = req.get_header_value("If-Range");
    const bool ranged =
        !req.ranges.empty() && (ifRange.empty() || ifRange == validators.first || ifRange == validators.second);
    if (b.stallAll) {
      mreq.ranges.clear();
      Hold(std::chrono::seconds(30));
      res.status = 500;
      return;
    }
    const int refuse = b.status != 0 ? b.status : (b.statusAfterFirst != 0 && later ? b.statusAfterFirst : 0);
    if (refuse != 0) {
      mreq.ranges.clear();
      res.status = refuse;
      res.set_content("<html>" + std::to_string(refuse) + "</html>", "text/html");
      return;
    }
    if (!data && disk.empty()) {
      mreq.ranges.clear();
      res.status = 404;
      res.set_content("<html>404 Not Found</html>", "text/html");
      return;
    }
    size_t total = 0;
    int fd = -1;
    if (data) {
      total = data->size();
    } else {
      fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        res.status = 404;
        return;
      }
      total = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    }
    auto closer = std::make_shared<int>(fd);
    auto read = [data, closer](size_t offset, size_t length, char* out) -> bool {
      if (data) {
        std::memcpy(out, data->data() + offset, length);
        return true;
      }
      return ::pread(*closer, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    };
    size_t first = 0, last = total == 0 ? 0 : total - 1;
    if (ranged && !b.ignoreRanges) {
      const auto r = req.ranges[0];
      first = r.first < 0 ? total - static_cast<size_t>(r.second) : static_cast<size_t>(r.first);
      last = r.second < 0 || r.first < 0 ? total - 1 : std::min<size_t>(static_cast<size_t>(r.second), total - 1);
      if (first >= total || first > last) {
        mreq.ranges.clear();
        res.status = 416;
        return;
      }
      res.status = 206;
      size_t shown = first;
      if (b.wrongContentRange) shown = first == 0 ? 1 : 0;
      res.set_header("Content-Range", "bytes " + std::to_string(shown) + "-" + std::to_string(shown + last - first) +
                                          "/" + std::to_string(total));
    } else {
      res.status = 200;
    }
    if (!validators.first.empty()) res.set_header("ETag", validators.first);
    if (!validators.second.empty()) res.set_header("Last-Modified", validators.second);
    mreq.ranges.clear();  // the ranges are ours to apply
    const size_t length = total == 0 ? 0 : last - first + 1;
    const bool stall = ranged && b.stallRanged;
    const size_t rate = b.bytesPerSecond;
    const size_t closeAfter = closeLeft > 0 ? b.closeAfter : 0;
    const size_t holdAt = ranged && b.holdAt > 0 && first <= b.holdAt && b.holdAt <= last ? b.holdAt : 0;
    auto fdKeep = closer;
    auto count = [this, path](size_t n) {
      std::lock_guard g(lock_);
      sent_[path] += n;
    };
    if (b.chunked && res.status == 200) {
      // A lie the chunks then contradict: a client must follow the chunks, not the length.
      if (b.claimLength > 0) res.set_header("Content-Length", std::to_string(b.claimLength));
      res.set_chunked_content_provider(
          "application/octet-stream",
          [read, length, count, fdKeep](size_t offset, httplib::DataSink& sink) {
            if (offset >= length) {
              sink.done();
              return true;
            }
            const size_t chunk = std::min<size_t>(length - offset, 64 * 1024);
            std::vector<char> buffer(chunk);
            if (!read(offset, chunk, buffer.data()) || !sink.write(buffer.data(), chunk)) return false;
            count(chunk);
            return true;
          },
          [closer](bool) {
            if (*closer >= 0) ::close(*closer);
            *closer = -1;
          });
      return;
    }
    res.set_content_provider(
        length, "application/octet-stream",
        [this, read, first, stall, rate, closeAfter, holdAt, fdKeep, count](size_t offset, size_t len,
                                                                            httplib::DataSink& sink) {
          if (stall || (holdAt > 0 && first + offset >= holdAt)) {
            Hold(std::chrono::seconds(30));
            return false;
          }
          if (closeAfter > 0 && offset >= closeAfter) return false;
          size_t chunk = std::min<size_t>(len, 256 * 1024);
          if (closeAfter > 0) chunk = std::min(chunk, closeAfter - offset);
          if (holdAt > 0) chunk = std::min(chunk, holdAt - (first + offset));
          if (rate > 0) chunk = std::min(chunk, std::max<size_t>(rate / 20, 1));
          std::vector<char> buffer(chunk);
          if (!read(first + offset, chunk, buffer.data())) return false;
          if (!sink.write(buffer.data(), chunk)) return false;
          count(chunk);
          if (rate > 0 && !Hold(std::chrono::milliseconds(1000 * chunk / rate))) return false;
          return true;
        },
        [closer](bool) {
          if (*closer >= 0) ::close(*closer);
          *closer = -1;
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, std::string> disk_;
  std::map<std::string, TBehaviour> behaviour_;
  std::map<std::string, std::pair<std::string, std::string>> validators_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::map<std::string, size_t> sent_;
};

// The network state the plug-in sees (IsNetConnected), switched through a file.
class TNetState {
 public:
  TNetState() {
    file_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/corvane-net-" +
            std::to_string(::getpid());
    Set(true);
    ::setenv("CORVANE_NET_STATE", file_.c_str(), 1);
  }
  ~TNetState() { std::remove(file_.c_str()); }
  void Set(bool online) {
    FILE* f = std::fopen(file_.c_str(), "wb");
    std::fputs(online ? "1" : "0", f);
    std::fclose(f);
  }

 private:
  std::string file_;
};

// Bytes that differ at every position, so a misplaced range shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace upgradetest
