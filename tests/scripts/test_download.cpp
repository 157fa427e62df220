// The one fetch of an address into a file (net::DownloadUrlToFile) against a real HTTP server on
// the loopback interface.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "loopback.h"
#include "net/fetch.h"
#include "plinth/cancel.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new loopback::Server();
    big = std::string(300000, '\0');
    std::mt19937 rng(7);
    for (char& c : big) c = static_cast<char>(rng());
    server->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("hello\0world", 11), "application/octet-stream");
    });
    server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(big, "application/octet-stream");
    });
    server->Get("/page404", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><h1>404 Not Found</h1></html>", "text/html");  // status 200
    });
    server->Get("/across", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1020, 'a') + "404 Not Found", "text/plain");  // spans two pieces of 1025 bytes
    });
    server->Get("/nextpiece", [](const httplib::Request&, httplib::Response& res) {
      // The zero cuts the text of the first piece of 1025 bytes only; the second says it.
      res.set_content(std::string("x\0", 2) + std::string(1023, 'b') + "404 Not Found", "text/plain");
    });
    server->Get("/afterzero", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("x\0 404 Not Found", 16), "text/plain");  // the text copy stops at the zero
    });
    server->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<h1>404 Not Found</h1>", "text/html");
    });
    server->Get("/error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server trouble", "text/plain");
    });
    server->Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      // Breaks the connection after half of the announced body.
      loopback::TruncatedReply(res, std::string(50, 'z'), 100, 50);
    });
    server->Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    server->Get("/choices", [](const httplib::Request&, httplib::Response& res) {
      res.status = 300;  // a redirect without a next address is the final answer
      res.set_content("pick one", "text/plain");
    });
    server->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    server->Get("/held", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(4000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) {
          // Part of the body has gone: the fetch's job is cancelled while the rest is held back.
          held.cancel->Cancel();
          std::unique_lock lock(held.mutex);
          held.cv.wait_for(lock, std::chrono::seconds(30), [] { return held.released; });
          return false;
        }
        sink.write(std::string(1000, 'h').data(), 1000);
        return true;
      });
    });
    server->Get("/split", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kSplitBody.size(), "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(kSplitBody.data(), kSplitAt);
          return true;
        }
        // The rest goes only once the first part is in the fetch's file: two deliveries.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!SplitFirstPartArrived() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sink.write(kSplitBody.data() + kSplitAt, kSplitBody.size() - kSplitAt);
        return true;
      });
    });
    server->Get("/tofile",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    server->Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cache-Control") + "|" + req.get_header_value("Pragma") + "|" +
                          req.get_header_value("User-Agent"),
                      "text/plain");
    });
  }
  static void TearDownTestSuite() { delete server; }
  static std::string Url(const std::string& path) { return server->Url(path); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // "/split": a zero ends the body's first piece of 1025 bytes, and the words fill the second;
  // the server sends it in two parts, the first ending before the zero.
  static inline const std::string kSplitBody = std::string(1024, 'a') + std::string(1, '\0') + "404 Not Found";
  static constexpr std::size_t kSplitAt = 1000;
  static inline std::string splitFolder;
  static bool SplitFirstPartArrived() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(splitFolder, ec))
      if (e.path().filename() != "got.bin" && e.file_size(ec) >= kSplitAt) return true;
    return false;
  }

  // What the answer of "/held" waits for.
  struct THeld {
    plinth::TCancel* cancel = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };

  static THeld held;
  static loopback::Server* server;
  static std::string big;
  testsupport::AppFolder app;
};
Download::THeld Download::held;
loopback::Server* Download::server = nullptr;
std::string Download::big;

// Any whole answer replaces the target; only a 2xx answer whose text does not say "404 Not Found"
// is a success. A transfer that fails leaves the earlier file as it was.
TEST_F(Download, Answers) {
  struct Case {
    const char* path;
    bool result;
    std::string file;  // the target's content afterwards; "old" means the earlier file stayed
  };
  const Case cases[] = {
      {"/ok", true, std::string("hello\0world", 11)},
      {"/big", true, big},
      {"/moved", true, std::string("hello\0world", 11)},
      {"/page404", false, "<html><h1>404 Not Found</h1></html>"},
      {"/across", false, std::string(1020, 'a') + "404 Not Found"},
      {"/nextpiece", false, std::string("x\0", 2) + std::string(1023, 'b') + "404 Not Found"},
      {"/afterzero", true, std::string("x\0 404 Not Found", 16)},
      {"/missing", false, "<h1>404 Not Found</h1>"},
      {"/error", false, "server trouble"},
      {"/empty", true, ""},
      {"/choices", false, "pick one"},
      {"/truncated", false, "old"},
      {"/tofile", false, "old"},
      {"/headers", true, "no-cache|no-cache|Corvane"},
  };
  for (const Case& c : cases) {
    app.Write("got.bin", "old");
    EXPECT_EQ(net::DownloadUrlToFile(Url(c.path), app.Path() + "got.bin").ok, c.result) << c.path;
    EXPECT_EQ(app.Read("got.bin"), c.file) << c.path;
    EXPECT_EQ(Entries(), std::vector<std::string>{"got.bin"}) << c.path << ": no temporary file is left";
  }
}

TEST_F(Download, FailuresLeaveNoFile) {
  // A port on which nobody listens.
  const int closedPort = loopback::ClosedPort();

  EXPECT_FALSE(net::DownloadUrlToFile("http://127.0.0.1:" + std::to_string(closedPort) + "/x", app.Path() + "a.bin").ok);
  EXPECT_FALSE(net::DownloadUrlToFile(Url("/truncated"), app.Path() + "b.bin").ok);
  EXPECT_FALSE(net::DownloadUrlToFile(Url("/ok"), app.Path() + "no/folder/c.bin").ok);
  EXPECT_FALSE(net::DownloadUrlToFile("file:///etc/hostname", app.Path() + "d.bin").ok) << "only http and https";
  EXPECT_FALSE(net::DownloadUrlToFile("", app.Path() + "e.bin").ok);
  EXPECT_TRUE(Entries().empty());
}

// The text is read in pieces counted from the body's start, whatever parts the network delivers
// it in: a zero in a part's middle cuts the text only up to the end of its piece of the body.
TEST_F(Download, TheWordsAreFoundHoweverTheBodyArrives) {
  splitFolder = app.Path();
  app.Write("got.bin", "old");
  EXPECT_FALSE(net::DownloadUrlToFile(Url("/split"), app.Path() + "got.bin").ok);
  EXPECT_EQ(app.Read("got.bin"), kSplitBody);
  EXPECT_EQ(Entries(), std::vector<std::string>{"got.bin"});
}

// A cancel of the fetch's job, before it starts or halfway, leaves the target as it was and
// nothing else.
TEST_F(Download, ACancelLeavesTheTargetAsItWas) {
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "cancelled before" : "cancelled halfway");
    plinth::TCancel cancel;
    held.cancel = &cancel;
    held.released = false;
    if (before) cancel.Cancel();
    app.Write("got.bin", "old");
    net::TFetchOutcome fetched;
    {
      plinth::TCancelScope scope(&cancel);
      fetched = net::DownloadUrlToFile(Url("/held"), app.Path() + "got.bin");
    }
    {
      std::lock_guard lock(held.mutex);
      held.released = true;
    }
    held.cv.notify_all();
    EXPECT_FALSE(fetched.ok);
    EXPECT_TRUE(fetched.cancelled);
    EXPECT_EQ(fetched.why, "已取消");
    EXPECT_EQ(app.Read("got.bin"), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"got.bin"});
  }
}

}  // namespace
