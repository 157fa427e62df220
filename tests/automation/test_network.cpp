// The stand-ins that talk to the network, against real servers on loopback: the network
// checker and the logging component with its collector and its outbox.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "accounts.h"
#include "automation/larkspanlog.h"
#include "loopback.h"
#include "plinth/cancel.h"
#include "standins_fixture.h"
#include "tls_fixture.h"

using namespace automation;

namespace {

using loopback::ClosedPort;
using Loopback = loopback::Server;

std::string Url(const char* scheme, int port, const char* path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

class Network : public StandIns {
 protected:
  void SetUp() override {
    StandIns::SetUp();
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    tls = tlsfixture::Make(app.Path().substr(0, app.Path().size() - 1));
  }
  // Settings naming the collector, and our test CA unless withCa is false.
  void UseCollector(const std::string& url, bool withCa = true) {
    std::string json = "{\"collector\": \"" + url + "\"";
    if (withCa) json += ", \"ca_file\": \"ca.pem\"";  // relative to the program folder
    Settings(json + "}");
  }

  tlsfixture::Files tls;
};

// --- the network checker --------------------------------------------------------------

using NetworkChecker = Network;

TEST_F(NetworkChecker, ZeroWhenTheAddressAnswers) {
  Loopback plain;
  plain.Get("/client/ZAMAppPlatForm",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  std::string address = Url("http", plain.Port(), "/client/ZAMAppPlatForm");
  EXPECT_EQ(checker.Call("CheckNetwork", Ref(address)), Variant(0));
  EXPECT_EQ(address, Url("http", plain.Port(), "/client/ZAMAppPlatForm"));
  // Any answer counts, also one without a page behind it.
  std::string missing = Url("http", plain.Port(), "/nothing");
  EXPECT_EQ(checker.Call("CheckNetwork", Ref(missing)), Variant(0));
}

TEST_F(NetworkChecker, NonZeroWhenItDoesNot) {
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  for (std::string address : {Url("http", ClosedPort(), "/client/ZAMAppPlatForm"), Url("ftp", ClosedPort(), "/"),
                              std::string("not an address"), std::string()}) {
    EXPECT_NE(checker.Call("CheckNetwork", Ref(address)).ToInt(), 0) << address;
  }
}

TEST_F(NetworkChecker, HttpsAnswersOnlyWithATrustedCertificate) {
  Loopback secure(tls);
  secure.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  std::string address = Url("https", secure.Port(), "/");
  EXPECT_NE(checker.Call("CheckNetwork", Ref(address)).ToInt(), 0);  // our test CA is not trusted yet
  Settings(R"({"ca_file": "ca.pem"})");
  EXPECT_EQ(checker.Call("CheckNetwork", Ref(address)), Variant(0));
}

// The check asks for the header only, and a redirect is an answer: it is not followed.
TEST_F(NetworkChecker, AsksForTheHeaderAndTakesARedirectAsTheAnswer) {
  Loopback plain;
  std::mutex mutex;
  std::vector<std::string> seen;  // method and path of every request
  plain.Get(R"(/(from|next))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back(req.method + " " + req.path);
    if (req.path == "/from") res.set_redirect("/next", 302);
  });
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  std::string address = Url("http", plain.Port(), "/from");
  EXPECT_EQ(checker.Call("CheckNetwork", Ref(address)), Variant(0));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, std::vector<std::string>{"HEAD /from"});
}

// A check on a thread whose job is cancelled sends nothing.
TEST_F(NetworkChecker, ACancelledJobsCheckSendsNothing) {
  Loopback plain;
  std::atomic<int> requests{0};
  plain.Get("/", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  std::string address = Url("http", plain.Port(), "/");
  plinth::TCancel cancel;
  plinth::TCancelScope scope(&cancel);
  cancel.Cancel();
  EXPECT_NE(checker.Call("CheckNetwork", Ref(address)).ToInt(), 0);
  EXPECT_EQ(requests, 0);
}

// --- the logging component ------------------------------------------------------------

const char* kRecord =
    R"({"FProductVer":"1.0","FAdditionalInfo":"","FOperationDays":[{"FOperationDay":"2024-01-02","FFunctions":[{"FFunctionKey":"k","FOperationCount":"3"}]}],"FAccountUser":"u","FAccountName":"n","FLKUser":"中文","FProductRegNO":"r","FProductID":"p"})";

class Collector : public Network {
 protected:
  struct Received {
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::string contentType;
  };

  // An HTTPS collector that answers every post with the given status.
  std::unique_ptr<Loopback> StartCollector(int status) {
    auto server = std::make_unique<Loopback>(tls);
    server->Post("/collect", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(received.mutex);
      received.bodies.push_back(req.body);
      received.contentType = req.get_header_value("Content-Type");
      res.status = status;
      res.set_content("{}", "application/json");
    });
    return server;
  }
  std::size_t Posts() {
    std::lock_guard lock(received.mutex);
    return received.bodies.size();
  }

  Received received;
};

TEST_F(Collector, StatusFollowsTheCollectorsAnswer) {
  struct Case {
    int status;
    const char* expected;
  } cases[] = {{200, "#00"}, {204, "#00"}, {400, "#03"}, {422, "#03"}, {500, "#02"}, {503, "#02"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto server = StartCollector(c.status);
    UseCollector(Url("https", server->Port(), "/collect"));
    Object log = CreateObject(LarkSpanLogLib::CLSID_CSendLog);
    EXPECT_EQ(log.Call("CanSend"), Variant(true));
    EXPECT_EQ(log.Call("SendData", kRecord), Variant(c.expected));
  }
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.bodies.size(), std::size(cases));
  EXPECT_EQ(received.bodies.front(), kRecord);  // the text as handed over
  EXPECT_EQ(received.contentType, "application/json; charset=utf-8");
}

TEST_F(Collector, UnreachableOrUntrustedCollectorsAreNetworkFailures) {
  auto server = StartCollector(200);
  struct Case {
    const char* label;
    std::string url;
    bool withCa;
  } cases[] = {
      {"collector down", Url("https", ClosedPort(), "/collect"), true},
      {"certificate from an authority not configured", Url("https", server->Port(), "/collect"), false},
      {"plain http is not used", Url("http", server->Port(), "/collect"), true},
      {"host name that does not match the certificate",
       "https://localhost:" + std::to_string(server->Port()) + "/collect", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UseCollector(c.url, c.withCa);
    Object log = CreateObject("LarkSpanLogLib.CSendLog");
    EXPECT_EQ(log.Call("SendData", kRecord), Variant("#06"));
  }
  EXPECT_EQ(Posts(), 0u);
  EXPECT_FALSE(app.Exists("Log/Outbox.jsonl"));  // nothing went to the outbox either
}

// A collector that redirects answers with that: the text goes nowhere else, whatever the kind
// of redirect (no hop is made, also not to the collector's own origin).
TEST_F(Collector, ARedirectIsTheAnswerAndTheTextGoesNowhereElse) {
  auto moved = std::make_unique<Loopback>(tls);
  std::atomic<int> atNext{0};
  int status = 0;
  moved->Post("/collect", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", "/next");
  });
  moved->Post("/next", [&](const httplib::Request&, httplib::Response&) { ++atNext; });
  moved->Get("/next", [&](const httplib::Request&, httplib::Response&) { ++atNext; });
  UseCollector(Url("https", moved->Port(), "/collect"));
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    status = code;
    Object log = CreateObject("LarkSpanLogLib.CSendLog");
    EXPECT_EQ(log.Call("SendData", kRecord), Variant("#02"));
  }
  EXPECT_EQ(atNext, 0);
}

// The transport's limits hold for the hand-over: a collector that trickles its answer below the
// network settings' low speed ends the post as a network failure, long before its own minute.
TEST_F(Collector, ATricklingCollectorIsGivenUpAtTheLowSpeedLimit) {
  app.Write("Config/Webrelay.ini", "[Network]\nLowSpeedLimit=100\nLowSpeedTime=1\n");
  std::atomic<bool> done{false};
  auto server = std::make_unique<Loopback>(tls);
  server->Post("/collect", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      // A byte now and then, until the client has gone (or the test ends).
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return !done && sink.write(" ", 1);
    });
  });
  UseCollector(Url("https", server->Port(), "/collect"));
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#02"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)) << "not the overall minute";
  done = true;
}

// A hand-over on a thread whose job is cancelled ends at once, as a network failure: the text
// is offered again with the next hand-over.
TEST_F(Collector, ACancelEndsAHandOverAtOnce) {
  plinth::TCancel cancel;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  auto server = std::make_unique<Loopback>(tls);
  server->Post("/collect", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(received.mutex);
      received.bodies.push_back(req.body);
    }
    // The post has arrived: its job is cancelled while the answer is held back.
    cancel.Cancel();
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    res.set_content("{}", "application/json");
  });
  UseCollector(Url("https", server->Port(), "/collect"));
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  Variant status;
  {
    plinth::TCancelScope scope(&cancel);
    status = log.Call("SendData", kRecord);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(status, Variant("#02"));
  EXPECT_EQ(Posts(), 1u);
}

TEST_F(Collector, MalformedJsonIsRefusedWithoutSending) {
  auto server = StartCollector(200);
  UseCollector(Url("https", server->Port(), "/collect"));
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  for (const char* text : {"", "{\"Data\":", "not json", "{\"a\":\"\xff\"}"})
    EXPECT_EQ(log.Call("SendData", text), Variant("#03")) << text;
  EXPECT_EQ(Posts(), 0u);
}

TEST_F(Collector, CompletedHandOverTakesNoMoreData) {
  auto server = StartCollector(200);
  UseCollector(Url("https", server->Port(), "/collect"));
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#00"));
  log.Call("SetSendComplete");
  EXPECT_EQ(log.Call("CanSend"), Variant(false));
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#01"));
  EXPECT_EQ(Posts(), 1u);
}

TEST_F(Collector, TheDualInterfaceGivesTheSameOperations) {
  auto server = StartCollector(400);
  UseCollector(Url("https", server->Port(), "/collect"));
  auto log = CreateInterface<LarkSpanLogLib::ICSendLog>(LarkSpanLogLib::CLSID_CSendLog);
  ASSERT_TRUE(log);
  bool ready = false;
  EXPECT_EQ(log->CanSend(&ready), S_OK);
  EXPECT_TRUE(ready);
  std::string status;
  EXPECT_EQ(log->SendData(kRecord, &status), S_OK);
  EXPECT_EQ(status, "#03");
  EXPECT_EQ(log->SetSendComplete(), S_OK);
  EXPECT_EQ(log->CanSend(&ready), S_OK);
  EXPECT_FALSE(ready);
  EXPECT_EQ(log->SendData(kRecord, nullptr), E_POINTER);
}

// --- the outbox -----------------------------------------------------------------------

using Outbox = Network;

TEST_F(Outbox, WithoutACollectorEachTextBecomesOneLine) {
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  EXPECT_EQ(log.Call("CanSend"), Variant(true));
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#00"));
  Object second = CreateObject("LarkSpanLogLib.CSendLog");
  EXPECT_EQ(second.Call("SendData", "[\n  {\"b\": \"2\",\n   \"a\": \"line\\nbreak\"}\n]"), Variant("#00"));
  EXPECT_EQ(second.Call("SendData", "{broken"), Variant("#03"));
  EXPECT_EQ(app.Read("Log/Outbox.jsonl"),
            std::string(kRecord) + "\n" + "[{\"b\":\"2\",\"a\":\"line\\nbreak\"}]\n");  // member order kept
}

TEST_F(Outbox, AnOutboxThatCannotBeWrittenIsNoAcceptance) {
  app.Write("Log", "a file where the folder should be");
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#02"));
}

TEST_F(Outbox, OnlyARegularFileIsWritten) {
  struct Case {
    const char* name;
    bool pipe;  // else a link to a file elsewhere
  };
  for (const Case c : {Case{"named pipe", true}, Case{"link", false}}) {
    const std::string outbox = app.Path() + "Log/Outbox.jsonl";
    std::filesystem::remove_all(app.Path() + "Log");
    std::filesystem::create_directories(app.Path() + "Log");
    app.Write("elsewhere.txt", "");
    if (c.pipe)
      ASSERT_EQ(::mkfifo(outbox.c_str(), 0644), 0);
    else
      std::filesystem::create_symlink(app.Path() + "elsewhere.txt", outbox);
    Object log = CreateObject("LarkSpanLogLib.CSendLog");
    // A writer blocked in open() on the pipe is freed by opening its other end after a
    // generous ceiling; the call must have returned long before.
    std::promise<Variant> done;
    auto answer = done.get_future();
    std::thread sender([&] { done.set_value(log.Call("SendData", kRecord)); });
    const bool returned = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Held open until the sender is done, so that what it may write finds a reader.
    const int freeing = returned ? -1 : ::open(outbox.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    sender.join();
    if (freeing >= 0) ::close(freeing);
    EXPECT_TRUE(returned) << c.name << ": no wait on the outbox";
    EXPECT_EQ(answer.get(), Variant("#02")) << c.name;
    EXPECT_EQ(app.Read("elsewhere.txt"), "") << c.name << ": nothing written through the link";
  }
}

// Another account's lock on the outbox holds no hand-over: an outbox of ours that it opened
// while it could (made before the outbox was private) is no acceptance after a short wait,
// and the text is offered again; the outbox as the component makes it cannot be locked by it.
TEST_F(Outbox, AnotherAccountsLockHoldsNoHandOver) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  const std::string outbox = app.Path() + "Log/Outbox.jsonl";
  app.Write("Log/Outbox.jsonl", "before\n");
  ::chmod((app.Path() + "Log").c_str(), 0755);
  ::chmod(outbox.c_str(), 0644);
  Object log = CreateObject("LarkSpanLogLib.CSendLog");
  {
    auto held = std::make_unique<testsupport::ForeignLock>(account, outbox);
    ASSERT_TRUE(held->Held()) << held->Said();
    std::promise<Variant> done;
    auto answer = done.get_future();
    std::thread sender([&] { done.set_value(log.Call("SendData", kRecord)); });
    const bool returned = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) held.reset();  // frees a sender that waits for ever
    sender.join();
    ASSERT_TRUE(returned) << "the hand-over waited for the other account";
    EXPECT_EQ(answer.get(), Variant("#02"));
  }
  EXPECT_EQ(app.Read("Log/Outbox.jsonl"), "before\n");
  struct stat st {};
  ASSERT_EQ(::stat(outbox.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  testsupport::ForeignLock refused(account, outbox);
  EXPECT_FALSE(refused.Held()) << "another account holds the outbox";
  EXPECT_EQ(log.Call("SendData", kRecord), Variant("#00"));
  EXPECT_EQ(app.Read("Log/Outbox.jsonl"), "before\n" + std::string(kRecord) + "\n");
}

}  // namespace
