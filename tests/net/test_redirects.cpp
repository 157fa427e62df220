// The transport's redirect rules, hop by hop, over every 3xx and a doubled Location, for each
// transfer built on it: a form post of the sign-on, the version description and the
// signature (the framework's download), and the package (the multi-part downloader). Two
// named hosts on loopback: "home.test" (the address's own host) and "evil.test" (not
// configured); "svc.test" is a configured service host.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QTest>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/object.h"
#include "automation/registry.h"
#include "common/uifuncs.h"
#include "downloader.h"
#include "net/transport.h"
#include "plinth/cancel.h"
#include "testsupport.h"

namespace {

// A server on 127.0.0.1 that answers by a table and counts what reaches it.
class Host {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit Host(Answer answer) : answer_(std::move(answer)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      {
        std::lock_guard g(lock_);
        methods_.push_back(req.method + " " + req.path + " " + req.body);
      }
      answer_(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Host() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  int Requests() const { return requests_; }
  std::vector<std::string> Methods() {
    std::lock_guard g(lock_);
    return methods_;
  }

 private:
  Answer answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::mutex lock_;
  std::vector<std::string> methods_;
};

const int kCodes[] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 399};

// The file everyone asks for; a range request is answered as such.
void ServeFile(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  res.set_header("ETag", "\"v1\"");
  if (req.has_header("Range")) {
    const std::string range = req.get_header_value("Range");  // bytes=a-b
    const long long a = std::stoll(range.substr(6));
    long long b = std::stoll(range.substr(range.find('-') + 1));
    b = std::min<long long>(b, static_cast<long long>(body.size()) - 1);
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(body.size()));
    res.set_content(body.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1)), "application/octet-stream");
    return;
  }
  res.set_content(body, "application/octet-stream");
}

class Redirects : public ::testing::Test {
 protected:
  Redirects()
      : evil([](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res, "EVIL"); }),
        svc([](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res, std::string(3000, 's')); }),
        home([this](const httplib::Request& req, httplib::Response& res) { Home(req, res); }) {
    automation::SetRegistryPath("");
    EXPECT_EQ(automation::RegisterServerLibrary(AUTOMATION_STANDINS), automation::S_OK);
    EXPECT_EQ(automation::RegisterServerLibrary(WEBRELAY_LIBRARY), automation::S_OK);
    ::setenv("NO_PROXY", "*", 1);
    app.Write("Config/Webrelay.ini",
              "[Hosts]\nSSO=svc.test\n[Network]\nConnectTo=home.test:80:127.0.0.1:" + std::to_string(home.Port()) +
                  ",evil.test:80:127.0.0.1:" + std::to_string(evil.Port()) +
                  ",svc.test:80:127.0.0.1:" + std::to_string(svc.Port()) + "\n");
  }

  // /r/<code>/<where>: a redirect with that code to evil.test, svc.test or home.test; where
  // "double" sends two Location headers, a harmless one first and the foreign one second, and
  // "double-first" the other way round. Anything else is the file.
  void Home(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/r/", 0) != 0) return ServeFile(req, res, std::string(3000, 'h'));
    const int code = std::stoi(req.path.substr(3, 3));
    const std::string where = req.path.substr(7);
    res.status = code;
    if (where == "evil") res.set_header("Location", "http://evil.test/f");
    if (where == "svc") res.set_header("Location", "http://svc.test/f");
    if (where == "home") res.set_header("Location", "/f");
    if (where == "double") {
      res.set_header("Location", "/f");
      res.set_header("Location", "http://evil.test/f");
    }
    if (where == "double-first") {
      res.set_header("Location", "http://evil.test/f");
      res.set_header("Location", "/f");
    }
    // A 304 answer has no body (HTTP says so; a client reads none).
    if (code != 304) res.set_content("moved", "text/plain");
  }

  std::string Url(int code, const char* where) const {
    return "http://home.test/r/" + std::to_string(code) + "/" + where;
  }

  testsupport::AppFolder app;
  Host evil, svc, home;
};

TEST_F(Redirects, EveryRedirectToAForeignHostOrWithTwoLocationsIsRefusedBeforeAnythingIsSent) {
  for (int code : kCodes) {
    for (const char* where : {"evil", "double", "double-first"}) {
      SCOPED_TRACE(std::to_string(code) + " " + where);
      net::TTransfer get(Url(code, where));
      EXPECT_EQ(get.Perform().failure, net::TFailure::Refused);
      net::TTransfer post(Url(code, where));
      post.Post("name=alice&password=s3cret");
      EXPECT_EQ(post.Perform().failure, net::TFailure::Refused);
    }
  }
  EXPECT_EQ(evil.Requests(), 0);
}

TEST_F(Redirects, AllowedHopsAreFollowedAndAPostedBodyGoesOnlyToItsOwnHost) {
  for (int code : kCodes) {
    SCOPED_TRACE(code);
    // To the address's own host: followed, whatever the code.
    std::string body;
    net::TTransfer get(Url(code, "home"));
    get.onData = [&](const char* d, size_t n) { return body.append(d, n), true; };
    const net::TResult r = get.Perform();
    EXPECT_TRUE(r.Ok()) << r.detail;
    EXPECT_EQ(body, std::string(3000, 'h'));
    // A post to a configured host: 307 and 308 would send the body again, which goes only to
    // the same host; any other code becomes a GET without the body.
    net::TTransfer post(Url(code, "svc"));
    post.Post("name=alice&password=s3cret");
    const net::TResult p = post.Perform();
    if (code == 307 || code == 308) {
      EXPECT_EQ(p.failure, net::TFailure::Refused);
    } else {
      EXPECT_TRUE(p.Ok()) << p.detail;
    }
  }
  for (const std::string& m : svc.Methods()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
  // https never goes on to http.
  net::TTransfer down("https://home.test:1/x");
  EXPECT_NE(down.Perform().failure, net::TFailure::None);
}

TEST_F(Redirects, TheSignOnTheDescriptionTheSignatureAndThePackageKeepTheRules) {
  for (int code : kCodes) {
    for (const char* where : {"evil", "double", "double-first"}) {
      SCOPED_TRACE(std::to_string(code) + " " + where);
      // The sign-on's form post (the online-service client's transport).
      automation::Object request = automation::CreateObject("Webrelay.WebRequest");
      automation::Variant none = automation::Variant::Nothing();
      EXPECT_EQ(request.Call("PostData", Url(code, where), automation::Ref(none)).ToText(), "");
      // The version description and a package's signature (the framework's download).
      const common::TDownloadOutcome fetched = common::FetchUrlToFile(Url(code, where), app.Path() + "upgrade.zip");
      EXPECT_FALSE(fetched.ok);
      EXPECT_FALSE(app.Exists("upgrade.zip"));
      // The package (the multi-part downloader).
      upgrade::TMultipartDownloader d;
      d.SetUrl(Url(code, where));
      d.SetStateFile(app.Path() + "pkg.bin.Status");
      d.SetMaxRetries(0);
      std::optional<upgrade::TMultipartDownloader::TEnd> result;
      QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone,
                       [&](upgrade::TMultipartDownloader::TEnd end) { result = end; });
      d.Start(app.Path() + "pkg.bin");
      ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
      EXPECT_EQ(result, upgrade::TMultipartDownloader::TEnd::Failed);
      EXPECT_FALSE(d.FailureText().empty());
    }
  }
  EXPECT_EQ(evil.Requests(), 0);
}

}  // namespace
