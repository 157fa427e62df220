// The transport's redirect rules, hop by hop, for each transfer built on it: a form post of
// the sign-on, the version description and the signature (the framework's download), and
// the package (the multi-part downloader).
//
// First over every 3xx and a doubled Location, with named hosts on loopback: "home.test" (the
// address's own host) and "evil.test" (not configured); "svc.test" is a configured service
// host. Then by origin (scheme, host and port), with one server for each origin over http and
// https, so that what each one received shows where a hop went.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QTest>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/com.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "downloader.h"
#include "loopback.h"
#include "net/fetch.h"
#include "net/transport.h"
#include "plinth/cancel.h"
#include "testsupport.h"
#include "tls_fixture.h"

namespace {

// A server on 127.0.0.1 (https with the certificate given, else plain http) that answers by
// a function, which applies ranges itself, and records what reaches it.
class Host {
 public:
  explicit Host(loopback::Handler answer, const tlsfixture::Files* tls = nullptr)
      : server_(tls ? std::make_unique<loopback::Server>(*tls) : std::make_unique<loopback::Server>()) {
    server_->OwnRanges();
    server_->Answer(std::move(answer));
  }
  int Port() const { return server_->Port(); }
  int Requests() const { return static_cast<int>(server_->RequestCount()); }
  // "METHOD path body" of each request, in order.
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const loopback::Received& r : server_->Requests()) methods.push_back(r.method + " " + r.path + " " + r.body);
    return methods;
  }
  void Forget() { server_->ClearRequests(); }

 private:
  std::unique_ptr<loopback::Server> server_;
};

const int kCodes[] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 399};

// The file everyone asks for; a range request is answered as such.
void ServeFile(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  res.set_header("ETag", "\"v1\"");
  loopback::ServeBytes(req, res, body);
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
      const net::TFetchOutcome fetched = net::DownloadUrlToFile(Url(code, where), app.Path() + "upgrade.zip");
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

// ---- by origin ----------------------------------------------------------------------------

// The origins served, each by a server of its own, written as an address writes them at their
// shortest; the name and port that the connect-to entry sends to the server.
struct Origin {
  const char* origin;
  const char* host;
  int port;
  bool tls;
};
// clang-format off
const Origin kOrigins[] = {
    {"https://sso.test",        "sso.test",    443,  true},
    {"https://sso.test:8443",   "sso.test",    8443, true},
    {"http://sso.test",         "sso.test",    80,   false},
    {"https://api.test",        "api.test",    443,  true},
    {"http://api.test",         "api.test",    80,   false},
    {"https://svc.test:9443",   "svc.test",    9443, true},
    {"https://svc.test",        "svc.test",    443,  true},
    {"http://dl.test",          "dl.test",     80,   false},
    {"https://dl.test",         "dl.test",     443,  true},
    {"http://dl.test:8080",     "dl.test",     8080, false},
    {"http://mirror.test:8081", "mirror.test", 8081, false},
    {"http://mirror.test",      "mirror.test", 80,   false},
    {"http://[::1]:8082",       "[::1]",       8082, false},
    {"http://[::1]:8083",       "[::1]",       8083, false},
};
// clang-format on

const std::string kNetworkFailure = "您的计算机不能正常访问澜图网，请检查您的网络是否正常:";
const std::string kLoginForm =
    "ReqID=&act=&signedInfo=&needAuth=&kickout=N&entityId=&assertHashType=3&name=alice&password=s3cret&authCode=&"
    "ydname=&ydpassword=";

// What each origin's server answers: its own file, which names it.
std::string FileOf(const std::string& origin) {
  std::string body;
  for (int i = 0; i < 10; ++i) body += "from " + origin + "\n";
  return body;
}

// A file's bytes; "" when there is none.
std::string ContentOf(const std::string& path) {
  return std::filesystem::exists(path) ? testsupport::ReadFile(path) : std::string();
}

// A row of the tables below: where a transfer starts, the redirect answered there, and the
// origin where the transfer ends, or nullptr where the hop is refused.
struct Hop {
  const char* from;
  int status;
  const char* location;
  const char* lands;
};

// Servers for the origins above, all trusted through one test authority. "evil.test", which no
// setting names, is sent to the servers of https://sso.test and http://dl.test: a hop there
// reaches a server that would answer, so only the address's origin can refuse it. The
// configured hosts: SSO as each test sets it, API "Api.Test" (no port), Service
// "svc.test:9443", Portal "mirror.test:8081" and Forum "[::1]:8082".
class Origins : public ::testing::Test {
 protected:
  Origins() {
    automation::SetRegistryPath("");
    EXPECT_EQ(automation::RegisterServerLibrary(AUTOMATION_STANDINS), automation::S_OK);
    EXPECT_EQ(automation::RegisterServerLibrary(WEBRELAY_LIBRARY), automation::S_OK);
    ::setenv("NO_PROXY", "*", 1);
    tls = tlsfixture::Make(app.Path() + "test-",
                           {"DNS:sso.test", "DNS:api.test", "DNS:svc.test", "DNS:dl.test", "DNS:evil.test"});
    for (const Origin& o : kOrigins) {
      const std::string origin = o.origin;
      servers[origin] = std::make_unique<Host>(
          [this, origin](const httplib::Request& req, httplib::Response& res) { Answer(origin, req, res); },
          o.tls ? &tls : nullptr);
      connectTo += std::string(o.host) + ":" + std::to_string(o.port) +
                   ":127.0.0.1:" + std::to_string(servers[origin]->Port()) + ",";
    }
    connectTo += "evil.test:443:127.0.0.1:" + std::to_string(servers["https://sso.test"]->Port()) +
                 ",evil.test:80:127.0.0.1:" + std::to_string(servers["http://dl.test"]->Port());
  }

  // The settings, with the sign-on host as given.
  void Configure(const std::string& sso) {
    app.Write("Config/Webrelay.ini", "[Hosts]\nSSO=" + sso +
                                         "\nAPI=Api.Test\nService=svc.test:9443\nPortal=mirror.test:8081\n"
                                         "Forum=[::1]:8082\n[Network]\nCAFile=" +
                                         tls.caCert + "\nConnectTo=" + connectTo + "\n");
  }
  // From now on a request for path, on any server, is answered with a redirect.
  void Redirect(const std::string& path, int status, const std::string& location) {
    for (auto& [origin, server] : servers) server->Forget();
    std::lock_guard g(lock);
    redirectPath = path;
    redirectStatus = status;
    redirectTo = location;
  }
  void Answer(const std::string& origin, const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard g(lock);
      if (req.path == redirectPath) {
        res.status = redirectStatus;
        res.set_header("Location", redirectTo);
        res.set_content("moved", "text/plain");
        return;
      }
    }
    ServeFile(req, res, FileOf(origin));
  }
  // The origins whose servers received anything, with what they received.
  std::map<std::string, std::vector<std::string>> Received() {
    std::map<std::string, std::vector<std::string>> got;
    for (auto& [origin, server] : servers)
      if (server->Requests() > 0) got[origin] = server->Methods();
    return got;
  }

  testsupport::AppFolder app;
  automation::ThreadScope com;
  tlsfixture::Files tls;
  std::mutex lock;  // over the redirect, which the servers read
  std::string redirectPath;
  int redirectStatus = 0;
  std::string redirectTo;
  std::map<std::string, std::unique_ptr<Host>> servers;  // stopped before what they read goes
  std::string connectTo;
};

TEST_F(Origins, TheSignOnFormGoesOnlyToItsOwnOriginAndTurnsIntoAGetElsewhere) {
  // From: the sign-on host as configured (the form is posted to https and that host). A 307
  // or 308 that is followed posts the form again; any other code fetches without it.
  // clang-format off
  const Hop cases[] = {
      {"sso.test",      307, "/landed",                          "https://sso.test"},
      {"sso.test",      308, "https://sso.test:443/landed",      "https://sso.test"},       // default port written
      {"sso.test",      307, "https://SSO.TEST/landed",          "https://sso.test"},       // upper-case host
      {"sso.test",      307, "https://sso.test:8443/steal",      nullptr},                  // same host, other port
      {"sso.test",      308, "https://sso.test:8443/steal",      nullptr},
      {"sso.test",      302, "https://sso.test:8443/steal",      nullptr},                  // not known there
      {"sso.test",      307, "http://sso.test/steal",            nullptr},                  // https to http
      {"sso.test",      302, "http://sso.test/steal",            nullptr},
      {"sso.test",      307, "https://api.test/steal",           nullptr},                  // other origin
      {"sso.test",      308, "https://API.test:443/steal",       nullptr},
      {"sso.test",      302, "https://api.test/landed",          "https://api.test"},
      {"sso.test",      303, "https://svc.test:9443/landed",     "https://svc.test:9443"},  // port set
      {"sso.test",      307, "https://svc.test:9443/steal",      nullptr},
      {"sso.test",      301, "https://svc.test/steal",           nullptr},                  // other port
      {"sso.test",      307, "https://evil.test/steal",          nullptr},                  // same server
      {"sso.test",      307, "https://user:pw@sso.test/steal",   nullptr},                  // credentials
      {"sso.test",      302, "https://sso.test@evil.test/steal", nullptr},
      {"sso.test:8443", 307, "/landed",                          "https://sso.test:8443"},
      {"sso.test:8443", 308, "https://SSO.test:8443/landed",     "https://sso.test:8443"},
      {"sso.test:8443", 307, "https://sso.test/steal",           nullptr},                  // another origin
      {"sso.test:8443", 302, "https://sso.test/steal",           nullptr},                  // not configured
      {"sso.test:8443", 302, "https://api.test/landed",          "https://api.test"},
  };
  // clang-format on
  for (const Hop& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.status) + " " + c.location);
    Configure(c.from);
    Redirect("/sso/loginSPProvideLoginInfoServlet", c.status, c.location);
    std::string user = "alice", password = "s3cret", description;
    try {
      automation::CreateObject("Webrelay.LarkspanApi")
          .Call("loginIDP", automation::Ref(user), automation::Ref(password));
    } catch (const automation::Error& e) {
      description = e.Description();
    }
    // The sign-on's answer is the landing server's file, or nothing.
    EXPECT_EQ(description, kNetworkFailure + (c.lands ? FileOf(c.lands) : std::string()));
    std::map<std::string, std::vector<std::string>> expected;
    const std::string start = std::string("https://") + c.from;
    expected[start].push_back("POST /sso/loginSPProvideLoginInfoServlet " + kLoginForm);
    if (c.lands) {
      const bool posts = c.status == 307 || c.status == 308;
      expected[c.lands].push_back(posts ? "POST /landed " + kLoginForm : "GET /landed ");
    }
    EXPECT_EQ(Received(), expected);
  }
}

TEST_F(Origins, DownloadsGoOnlyToTheirOwnOriginAndToConfiguredHostsAtTheirPorts) {
  // From: the origin where a download starts (its address is that origin's "/r").
  // clang-format off
  const Hop cases[] = {
      {"http://dl.test",   302, "/landed",                              "http://dl.test"},
      {"http://dl.test",   301, "http://DL.TEST:80/landed",             "http://dl.test"},           // default port
      {"http://dl.test",   302, "http://dl.test:8080/steal",            nullptr},                    // other port
      {"http://dl.test",   302, "https://dl.test/steal",                nullptr},                    // other scheme
      {"http://dl.test",   307, "http://api.test/landed",               "http://api.test"},          // no port set
      {"http://dl.test",   308, "https://API.TEST/landed",              "https://api.test"},
      {"http://dl.test",   302, "https://api.test:8443/steal",          nullptr},
      {"http://dl.test",   302, "http://mirror.test:8081/landed",       "http://mirror.test:8081"},  // port set
      {"http://dl.test",   302, "http://mirror.test/steal",             nullptr},
      {"http://dl.test",   303, "https://svc.test:9443/landed",         "https://svc.test:9443"},
      {"http://dl.test",   302, "https://svc.test/steal",               nullptr},
      {"http://dl.test",   302, "http://[0:0:0:0:0:0:0:1]:8082/landed", "http://[::1]:8082"},        // IPv6
      {"http://dl.test",   302, "http://[::1]:8083/steal",              nullptr},
      {"http://dl.test",   302, "http://evil.test/steal",               nullptr},                    // same server
      {"http://dl.test",   302, "http://user:pw@dl.test/steal",         nullptr},
      {"https://api.test", 302, "http://api.test/steal",                nullptr},                    // to http
      {"https://api.test", 302, "https://svc.test:9443/landed",         "https://svc.test:9443"},
  };
  // clang-format on
  Configure("sso.test");
  const std::string fetched = app.Path() + "got/upgrade.zip", package = app.Path() + "got/pkg.bin";
  std::filesystem::create_directories(app.Path() + "got");
  // Each request reached the download's own server for "/r" or the landing server for
  // "/landed", and nothing else.
  auto expectOnly = [&](const Hop& c) {
    const auto got = Received();
    EXPECT_EQ(got.size(), c.lands && c.lands != std::string(c.from) ? 2u : 1u);
    for (const auto& [origin, requests] : got) {
      for (const std::string& r : requests) {
        const bool fromStart = origin == c.from && r == "GET /r ";
        const bool landed = c.lands && origin == c.lands && r == "GET /landed ";
        EXPECT_TRUE(fromStart || landed) << origin << ": " << r;
      }
    }
  };
  for (const Hop& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.status) + " " + c.location);
    const std::string url = std::string(c.from) + "/r";
    // The transport itself: a hop is refused as such, and what the log is told of it names
    // no password.
    Redirect("/r", c.status, c.location);
    net::TTransfer plain(url);
    const net::TResult r = plain.Perform();
    EXPECT_EQ(r.failure, c.lands ? net::TFailure::None : net::TFailure::Refused) << r.detail;
    EXPECT_EQ(r.detail.find("pw"), std::string::npos) << r.detail;
    expectOnly(c);
    // The framework's download (version descriptions and signatures).
    Redirect("/r", c.status, c.location);
    const net::TFetchOutcome outcome = net::DownloadUrlToFile(url, fetched);
    EXPECT_EQ(outcome.ok, c.lands != nullptr) << outcome.why;
    if (c.lands) {
      EXPECT_EQ(ContentOf(fetched), FileOf(c.lands));
    }
    expectOnly(c);
    std::filesystem::remove(fetched);
    // The multi-part downloader (packages).
    Redirect("/r", c.status, c.location);
    upgrade::TMultipartDownloader d;
    d.SetUrl(url);
    d.SetStateFile(package + ".Status");
    d.SetMaxRetries(0);
    std::optional<upgrade::TMultipartDownloader::TEnd> result;
    QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone,
                     [&](upgrade::TMultipartDownloader::TEnd end) { result = end; });
    d.Start(package);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    if (c.lands) {
      EXPECT_EQ(result, upgrade::TMultipartDownloader::TEnd::Done) << d.FailureText();
      EXPECT_EQ(ContentOf(package), FileOf(c.lands));
    } else {
      EXPECT_EQ(result, upgrade::TMultipartDownloader::TEnd::Failed);
      EXPECT_FALSE(d.FailureText().empty());
    }
    expectOnly(c);
    std::filesystem::remove(package);
    std::filesystem::remove(package + ".Status");
  }
}

}  // namespace
