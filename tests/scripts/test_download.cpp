// DownloadUrlToFile against a real HTTP server on the loopback interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "common/uifuncs.h"
#include "loopback.h"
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
    server->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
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

  static loopback::Server* server;
  static std::string big;
  testsupport::AppFolder app;
};
loopback::Server* Download::server = nullptr;
std::string Download::big;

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
      {"/afterzero", true, std::string("x\0 404 Not Found", 16)},
      {"/missing", false, "<h1>404 Not Found</h1>"},
      {"/error", false, "server trouble"},
      {"/truncated", false, "old"},
      {"/tofile", false, "old"},
      {"/headers", true, "no-cache|no-cache|Corvane"},
  };
  for (const Case& c : cases) {
    app.Write("got.bin", "old");
    EXPECT_EQ(common::DownloadUrlToFile(Url(c.path), app.Path() + "got.bin"), c.result) << c.path;
    EXPECT_EQ(app.Read("got.bin"), c.file) << c.path;
    EXPECT_EQ(Entries(), std::vector<std::string>{"got.bin"}) << c.path << ": no temporary file is left";
  }
}

TEST_F(Download, FailuresLeaveNoFile) {
  // A port on which nobody listens.
  const int closedPort = loopback::ClosedPort();

  EXPECT_FALSE(
      common::DownloadUrlToFile("http://127.0.0.1:" + std::to_string(closedPort) + "/x", app.Path() + "a.bin"));
  EXPECT_FALSE(common::DownloadUrlToFile(Url("/truncated"), app.Path() + "b.bin"));
  EXPECT_FALSE(common::DownloadUrlToFile(Url("/ok"), app.Path() + "no/folder/c.bin"));
  EXPECT_FALSE(common::DownloadUrlToFile("file:///etc/hostname", app.Path() + "d.bin")) << "only http and https";
  EXPECT_FALSE(common::DownloadUrlToFile("", app.Path() + "e.bin"));
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
