// The files of the upgrade tests and the download benchmark on the loopback web server: served
// from memory or from disk, honouring byte ranges (one range per request) unless told not to,
// and able to throttle, stall (at once or at a byte), close connections mid-answer, answer an error status or a wrong
// Content-Range. Files may carry validators (ETag, Last-Modified), against which If-Range is
// honoured. Every request is written down.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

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
    server_.OwnRanges();
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
  }

  std::string Url(const std::string& path) const { return server_.Url("/" + path); }
  int Port() const { return server_.Port(); }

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
    std::vector<std::string> ranges;
    for (const loopback::Received& r : server_.Requests())
      if (r.path == "/" + path) ranges.push_back(r.Header("Range"));
    return ranges;
  }
  int Requests(const std::string& path) { return static_cast<int>(Ranges(path).size()); }
  void ClearLog() {
    std::lock_guard g(lock_);
    server_.ClearRequests();
    served_.clear();
    sent_.clear();
  }
  // Body bytes of the path handed to the connections so far.
  size_t BytesSent(const std::string& path) {
    std::lock_guard g(lock_);
    return sent_[path];
  }

 private:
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
      later = served_[path]++ > 0;
      if (auto it = files_.find(path); it != files_.end()) data = it->second;
      if (auto it = disk_.find(path); it != disk_.end()) disk = it->second;
      if (auto it = validators_.find(path); it != validators_.end()) validators = it->second;
      if (auto it = behaviour_.find(path); it != behaviour_.end()) {
        b = it->second;
        if (b.closeTimes > 0 && !req.ranges.empty()) closeLeft = it->second.closeTimes--;
      }
    }
    const std::string ifRange = req.get_header_value("If-Range");
    const bool ranged =
        !req.ranges.empty() && (ifRange.empty() || ifRange == validators.first || ifRange == validators.second);
    if (b.stallAll) {
      server_.Hold(std::chrono::seconds(30));
      res.status = 500;
      return;
    }
    const int refuse = b.status != 0 ? b.status : (b.statusAfterFirst != 0 && later ? b.statusAfterFirst : 0);
    if (refuse != 0) {
      res.status = refuse;
      res.set_content("<html>" + std::to_string(refuse) + "</html>", "text/html");
      return;
    }
    if (!data && disk.empty()) {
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
      loopback::Span span = loopback::SpanOf(req, total);
      if (!span.satisfiable) {
        res.status = 416;
        return;
      }
      first = span.first;
      last = span.last;
      res.status = 206;
      if (b.wrongContentRange) {
        span.first = first == 0 ? 1 : 0;
        span.last = span.first + last - first;
      }
      res.set_header("Content-Range", span.ContentRange(total));
    } else {
      res.status = 200;
    }
    if (!validators.first.empty()) res.set_header("ETag", validators.first);
    if (!validators.second.empty()) res.set_header("Last-Modified", validators.second);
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
            server_.Hold(std::chrono::seconds(30));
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
          if (rate > 0 && !server_.Hold(std::chrono::milliseconds(1000 * chunk / rate))) return false;
          return true;
        },
        [closer](bool) {
          if (*closer >= 0) ::close(*closer);
          *closer = -1;
        });
  }

  std::mutex lock_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, std::string> disk_;
  std::map<std::string, TBehaviour> behaviour_;
  std::map<std::string, std::pair<std::string, std::string>> validators_;
  std::map<std::string, int> served_;  // requests answered per path, for statusAfterFirst
  std::map<std::string, size_t> sent_;
  loopback::Server server_;  // stopped first, while what its answers read still stands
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
