// WebRequest.PostData against real HTTP and HTTPS servers on loopback: how addresses are
// split, the form body and headers, replies, redirects, cookies, certificate checks, the
// port quirk and the temporary reply files.
#include <gtest/gtest.h>

#include <thread>

#include "plinth/cancel.h"

#include <mutex>

#include <QTimer>
#include <chrono>

#include "tls_fixture.h"
#include "webrelay/hooks.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

// One record per request a loopback server handled. server is the label given to Start, such as
// "https 443".
struct Seen {
  std::string server;  // which of the servers took it
  std::string method;
  std::string target;
  std::string body;
  std::string contentType;
  std::string userAgent;
  std::string cookie;
};

// Four loopback servers, two with TLS on web.test's certificate and two plain. The settings route
// web.test's ports 443, 8443, 80 and 8080 to them, so the recorded label shows which port a URL
// reached.
class Transport : public WebrelayTest {
 protected:
  void SetUp() override {
    WebrelayTest::SetUp();
    certs = MakeCertificates(app.Path(), "web", {"web.test"});
    Start("https 443", true);
    Start("https 8443", true);
    Start("http 80", false);
    Start("http 8080", false);
    UseSettings("web-ca.pem");
  }
  void TearDown() override {
    trickle.Stop();
    servers.clear();
    WebrelayTest::TearDown();
  }

  // The handler records under the mutex because the servers answer requests while tests read seen.
  // With no answer set, it echoes "label target", which tests compare with PostData's return
  // value.
  void Start(const std::string& label, bool tls) {
    auto server = tls ? std::make_unique<Loopback>(certs) : std::make_unique<Loopback>();
    auto handler = [this, label](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen.push_back({label, req.method, req.target, req.body, req.get_header_value("Content-Type"),
                      req.get_header_value("User-Agent"), req.get_header_value("Cookie")});
      if (answer)
        answer(req, res);
      else
        res.set_content(label + " " + req.target, "text/plain");
    };
    server->Post(".*", handler);
    server->Get(".*", handler);
    servers.push_back({label, std::move(server)});
  }
  // Returns 0 for an unknown label; every label used in UseSettings is started in SetUp.
  int Port(const std::string& label) const {
    for (const auto& s : servers)
      if (s.first == label) return s.second->Port();
    return 0;
  }
  // Settings that trust caFile ("" for none) and send web.test's four ports to our servers
  // (and the connect-to entries in extra), with more lines of the network section.
  void UseSettings(const std::string& caFile, const std::string& extra = {}, const std::string& lines = {}) {
    std::string ini = "[Network]\n";
    if (!caFile.empty()) ini += "CAFile=" + caFile + "\n";
    ini += "ConnectTo=web.test:443:127.0.0.1:" + std::to_string(Port("https 443")) +
           ", web.test:8443:127.0.0.1:" + std::to_string(Port("https 8443")) +
           ", web.test:80:127.0.0.1:" + std::to_string(Port("http 80")) +
           ", web.test:8080:127.0.0.1:" + std::to_string(Port("http 8080")) + extra + "\n" + lines;
    Settings(ini);
  }
  // Returns a copy taken under the lock, so callers can compare sizes and index into it freely.
  std::vector<Seen> Seen_() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // PostData takes the form dictionary by reference; Nothing means no form fields.
  Variant Post(const std::string& url, Variant dict = Variant::Nothing()) {
    return CreateObject("Webrelay.WebRequest").Call("PostData", url, Ref(dict));
  }

  Certificates certs;
  std::vector<std::pair<std::string, std::unique_ptr<Loopback>>> servers;
  std::mutex mutex;
  std::vector<Seen> seen;
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  Trickle trickle;
};

TEST_F(Transport, AddressesAreSplitIntoSchemeHostPortAndObject) {
  struct Case {
    const char* url;
    const char* server;
    const char* target;
  } cases[] = {
      {"https://web.test/path?a=1", "https 443", "/path?a=1"},
      {"HTTPS://web.test/path?a=1", "https 443", "/path?a=1"},
      {"https://web.test", "https 443", "/"},
      {"http://web.test:8080", "http 8080", "/"},
      {"web.test", "http 80", "/"},
      {"web.test/x/y", "http 80", "/x/y"},
      {"http://web.test:0/x", "http 80", "/x"},
      {"http://web.test:/x", "http 80", "/x"},
      {"http://web.test:8080abc/x", "http 8080", "/x"},
      {"https://web.test:8443/x", "https 8443", "/x"},
      {"http://web.test:443/tls", "https 443", "/tls"},  // port 443 always speaks TLS
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Counting before and after checks that each URL produced exactly one request.
    std::size_t before = Seen_().size();
    EXPECT_EQ(Post(c.url), Variant(std::string(c.server) + " " + c.target));
    auto all = Seen_();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().server, c.server);
    EXPECT_EQ(all.back().target, c.target);
    EXPECT_EQ(all.back().method, "POST");
  }
}

// Entries go in insertion order as name=value pairs. Values are percent-encoded as UTF-8, a space
// becomes %20, a number is sent as its text, and an empty value stays as "b=". With no dictionary,
// or an empty one, a POST with an empty body is still sent.
TEST_F(Transport, FormBodyAndHeaders) {
  Object dict = CreateObject("PXR.Dictionary");
  dict.SetItem("a", "1 2");
  dict.SetItem("b", "");
  dict.SetItem("n", 12);
  dict.SetItem("cn", "\xE4\xB8\xAD");
  Post("http://web.test/form", Variant(dict));
  Post("http://web.test/none");
  Post("http://web.test/empty", Variant(CreateObject("PXR.Dictionary")));
  auto all = Seen_();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].body, "a=1%202&b=&n=12&cn=%E4%B8%AD");
  EXPECT_EQ(all[0].contentType, "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(all[0].userAgent, "http generic");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(all[i].method, "POST");
    EXPECT_EQ(all[i].body, "");
  }
}

// The body is returned whatever the status, line breaks included. The byte 0xFF, not valid UTF-8,
// comes back as U+FFFD, whose UTF-8 form is EF BF BD. The 100,000-byte case checks that a reply
// arriving in several pieces is joined whole.
TEST_F(Transport, RepliesComeBackAsTheServerSentThem) {
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"line break kept", 200, "line\r\n", "line\r\n"},
      {"empty body", 200, "", ""},
      {"error status with a body", 404, "missing", "missing"},
      {"server error", 500, "<html>oops</html>", "<html>oops</html>"},
      {"UTF-8 text", 200, "\xE6\xBE\x9C\xE5\x9B\xBE", "\xE6\xBE\x9C\xE5\x9B\xBE"},
      {"bytes that are not UTF-8", 200,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"more than one piece", 200, std::string(100000, 'x') + "end", std::string(100000, 'x') + "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    };
    EXPECT_EQ(Post("https://web.test/reply"), Variant(c.expected));
  }
}

// The bound is 8 * 1024 * 1024 = 8,388,608 bytes. One byte more gives the empty text, not a
// truncated reply.
TEST_F(Transport, AReplyAboveTheBoundIsRefused) {
  answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(8 * 1024 * 1024 + 1, 'x'), "text/plain");
  };
  EXPECT_EQ(Post("http://web.test/huge"), Variant(""));
}

// Below 100 bytes a second for a second is stalled, so two bytes a second fails. 400 bytes every
// 100 ms is 4,000 a second, fast enough, but it never ends, so RequestTimeout=2 stops it. Every
// case gives the empty text over both http and https.
TEST_F(Transport, CutOffStalledAndEndlessRepliesAreFailures) {
  // Limits shortened for the test: below 100 bytes a second for a second, two seconds in all.
  UseSettings("web-ca.pem", {}, "LowSpeedLimit=100\nLowSpeedTime=1\nRequestTimeout=2\n");
  struct Case {
    const char* label;
    std::function<void(httplib::Response&)> reply;
  } cases[] = {
      {"100,000 bytes declared, closed after 900",
       [](httplib::Response& res) { TruncatedReply(res, "partial", 100000, 900); }},
      {"two bytes a second", [this](httplib::Response& res) { trickle.Reply(res, 2, std::chrono::seconds(1)); }},
      {"fast enough but endless",
       [this](httplib::Response& res) { trickle.Reply(res, 400, std::chrono::milliseconds(100)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer = [&c](const httplib::Request&, httplib::Response& res) { c.reply(res); };
    EXPECT_EQ(Post("http://web.test/slow"), Variant(""));
    EXPECT_EQ(Post("https://web.test/slow"), Variant(""));
  }
}

// A cancel set in one worker's scope ends only that worker's request, within a second, with the
// empty text. The other request keeps waiting until trickle.Stop releases it. A cancel already set
// before the call means nothing is sent.
TEST_F(Transport, ACancelEndsItsOwnJobsRequestAtOnceAndNoOther) {
  // Every request gets a first byte and then nothing until the test lets it go.
  answer = [this](const httplib::Request&, httplib::Response& res) { trickle.Reply(res, 1, std::chrono::seconds(20)); };
  // Two jobs, each a worker with its own cancel, each blocked in a request.
  struct Job {
    plinth::TCancel cancel;
    std::atomic<bool> ended{false};
    std::string reply;
    std::chrono::steady_clock::time_point end;
    std::thread thread;
  };
  // Waits for the condition, for at most ms.
  auto waitFor = [](const std::function<bool()>& cond, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
  };
  Job first, second;
  for (Job* job : {&first, &second}) {
    // The scope ties job->cancel to the Post made inside it on this thread.
    job->thread = std::thread([this, job] {
      plinth::TCancelScope scope(&job->cancel);
      job->reply = Post("https://web.test/held").ToText();
      job->end = std::chrono::steady_clock::now();
      job->ended = true;
    });
  }
  // Both requests must reach the server first, so the cancel interrupts a request in progress, not
  // one still unsent.
  ASSERT_TRUE(waitFor([&] { return Seen_().size() == 2; }, 10000)) << "both requests arrive";
  const auto cancelled = std::chrono::steady_clock::now();
  first.cancel.Cancel();
  ASSERT_TRUE(waitFor([&] { return first.ended.load(); }, 5000));
  EXPECT_LT(first.end - cancelled, std::chrono::seconds(1)) << "the cancel ends the request at once";
  EXPECT_EQ(first.reply, "");
  EXPECT_FALSE(second.ended.load()) << "the other job's request goes on";
  // Releases the second request so its thread can finish; first's thread has already ended.
  trickle.Stop();
  second.thread.join();
  first.thread.join();

  // A request started under a cancel that is already set sends nothing.
  const std::size_t before = Seen_().size();
  std::thread late([this] {
    plinth::TCancel cancel;
    cancel.Cancel();
    plinth::TCancelScope scope(&cancel);
    EXPECT_EQ(Post("https://web.test/held").ToText(), "");
  });
  late.join();
  EXPECT_EQ(Seen_().size(), before);
}

// A port above 32767 raises error 6 from PostData before anything is sent. This holds for 65535, a
// valid TCP port, and for a number far beyond 32 bits.
TEST_F(Transport, APortAboveTheSignedShortRangeOverflowsBeforeSending) {
  for (const char* url : {"http://web.test:32768/x", "https://web.test:65535/", "http://web.test:99999999999999/"}) {
    Failure f = FailureOf([&] { Post(url); });
    EXPECT_TRUE(f.raised) << url;
    EXPECT_EQ(f.number, 6) << url;
    EXPECT_EQ(f.code, AutomationCode(6));
    EXPECT_EQ(f.source, "Webrelay.WebRequest.PostData");
  }
  EXPECT_TRUE(Seen_().empty());
}

// Each of these gives the empty text with nothing delivered, and none of them raises, unlike the
// port overflow: a refused connection, an unresolvable name, a scheme other than http or https, a
// user part, a missing host, and an empty address.
TEST_F(Transport, FailedRequestsGiveTheEmptyText) {
  UseSettings("web-ca.pem", ", closed.test:80:127.0.0.1:" + std::to_string(ClosedPort()));
  for (const char* url : {"http://closed.test/x", "http://no-such-host.invalid/x", "ftp://web.test/x",
                          "gopher://web.test/", "http://user@web.test/x", "http:///x", ""}) {
    EXPECT_EQ(Post(url), Variant("")) << url;
  }
  EXPECT_TRUE(Seen_().empty());
}

// A hop to another origin listed in [Hosts] is followed as a GET, carrying cookies set on the way.
// Redirects to ftp or file are not followed and give the empty text.
TEST_F(Transport, RedirectsAreFollowedOnlyToHttpAndHttps) {
  // web.test at 8080 is another origin: a hop there is followed as the settings name it.
  UseSettings("web-ca.pem", {}, "[Hosts]\nService=web.test:8080\n");
  answer = [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/hop") {
      res.set_header("Set-Cookie", "hopcookie=1; Path=/");
      return res.set_redirect("http://web.test:8080/landed", 302);
    }
    if (req.path == "/to-ftp") return res.set_redirect("ftp://web.test/x", 302);
    if (req.path == "/to-file") return res.set_redirect("file:///etc/passwd", 302);
    res.set_content("at " + req.path, "text/plain");
  };
  EXPECT_EQ(Post("http://web.test/hop"), Variant("at /landed"));
  auto all = Seen_();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].server, "http 8080");
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_NE(all[1].cookie.find("hopcookie=1"), std::string::npos);  // set on the way, sent on

  EXPECT_EQ(Post("http://web.test/to-ftp"), Variant(""));
  EXPECT_EQ(Post("http://web.test/to-file"), Variant(""));
  // Each refused redirect still leaves its first request recorded: 2 for the hop plus 1 + 1 = 4.
  EXPECT_EQ(Seen_().size(), 4u);
}

// A cookie set through one object is sent by another. One marked Secure goes only over https, so
// the plain http post to the same host carries none.
TEST_F(Transport, CookiesAreSharedByEveryObjectOfTheProcess) {
  answer = [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/set") res.set_header("Set-Cookie", "shared_session=s42; Path=/; Secure");
    res.set_content("ok", "text/plain");
  };
  Object first = CreateObject("Webrelay.WebRequest");
  Object second = CreateObject("Webrelay.WebRequest");
  Variant none = Variant::Nothing();
  first.Call("PostData", "https://web.test/set", Ref(none));
  second.Call("PostData", "https://web.test/check", Ref(none));
  second.Call("PostData", "http://web.test/plain", Ref(none));
  auto all = Seen_();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[1].cookie.find("shared_session=s42"), std::string::npos);
  EXPECT_EQ(all[2].cookie.find("shared_session"), std::string::npos);  // a secure cookie stays on https
}

// Without an authority file, or with one that does not exist, https fails and nothing is
// delivered. A certificate from another trusted authority fails because it names another host.
// Once web-ca.pem is trusted again, the same address answers.
TEST_F(Transport, CertificatesAreVerified) {
  // The test authority is not trusted without the setting.
  UseSettings("");
  EXPECT_EQ(Post("https://web.test/x"), Variant(""));
  UseSettings("missing-ca.pem");
  EXPECT_EQ(Post("https://web.test/x"), Variant(""));
  EXPECT_TRUE(Seen_().empty());

  // A trusted certificate for another name (127.0.0.1) does not do for web.test.
  std::filesystem::create_directories(app.Path() + "other");
  tlsfixture::Files other = tlsfixture::Make(app.Path() + "other");
  Loopback wrongName(other);
  bool reached = false;
  wrongName.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content("should not be read", "text/plain");
  });
  // Written directly so that only port 443 of web.test is routed, to the wrong-name server.
  Settings("[Network]\nCAFile=" + other.caCert +
           "\nConnectTo=web.test:443:127.0.0.1:" + std::to_string(wrongName.Port()) + "\n");
  EXPECT_EQ(Post("https://web.test/x"), Variant(""));
  EXPECT_FALSE(reached);

  // With the right authority again, the same address answers.
  UseSettings("web-ca.pem");
  EXPECT_EQ(Post("https://web.test/x"), Variant("https 443 /x"));
}

// With TMPDIR pointing at a missing folder, PostData raises error 75 with the reply file's path in
// the description, and nothing is sent. TMPDIR is restored right away so later tests are not
// affected.
TEST_F(Transport, ReplyFileErrorsFailTheCall) {
  ::setenv("TMPDIR", (app.Path() + "no-such-folder").c_str(), 1);
  Failure f = FailureOf([&] { Post("http://web.test/x"); });
  ::setenv("TMPDIR", tmp.c_str(), 1);
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.number, 75);
  EXPECT_EQ(f.source, "Webrelay.WebRequest.PostData");
  EXPECT_NE(f.description.find("no-such-folder/LK"), std::string::npos) << f.description;
  EXPECT_TRUE(Seen_().empty());  // nothing was sent
}

}  // namespace
