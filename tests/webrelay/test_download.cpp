// Downloads into a target path with their boxes, and the logout that
// ends the process's sign-in, against servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "hooks_fixture.h"
#include "plinth/modal.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on every run, so a failure can be reproduced. Any byte
// value, zero included, can occur, so the body is tested as binary.
std::string RandomBytes(std::size_t n) {
  std::mt19937 engine(12345);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFF);
  return out;
}

// Each test downloads to out/file.bin under the app folder. The folder is created first, so a
// failure can only come from the download itself.
class Download : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    target = app.Path() + "out/file.bin";
    std::filesystem::create_directories(app.Path() + "out");
  }
  std::string Url(const std::string& path) const { return "http://" + Hosts().portal + path; }
  // The URL and target path go to the API's DownloadFile, and its Variant result is returned as
  // is.
  Variant Fetch(const std::string& url, const std::string& to) { return Api().Call("DownloadFile", url, to); }
  // The one message box shown, or "" when none was.
  std::string OnlyBox() const {
    // Besides returning the text, this checks that at most one box appeared and that it has the
    // download title and the OK-with-exclamation style.
    if (HookScope::boxes.empty()) return "";
    EXPECT_EQ(HookScope::boxes.size(), 1u);
    EXPECT_EQ(HookScope::boxes[0].title, "下载文件");
    EXPECT_EQ(HookScope::boxes[0].style, webrelay::kBoxOk | webrelay::kIconExclamation);
    return HookScope::boxes[0].text;
  }
  // The files in the target's folder.
  std::vector<std::string> OutFiles() const {
    // Listing the folder shows whether any temporary or extra file was left beside the target.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(app.Path() + "out"))
      names.push_back(e.path().filename().string());
    return names;
  }

  // The trickling reply is stopped before the base tear-down, so a transfer cut mid-test is not
  // left running.
  void TearDown() override {
    trickle.Stop();
    ServiceTest::TearDown();
  }

  // HookScope records message boxes in its static boxes list, which OnlyBox reads.
  HookScope hooks;
  std::string target;
  Trickle trickle;
};

// The limit is 100 bytes per second, held for 1 second. One byte per second stays below it, so the
// transfer is cut, the call answers false, and no target file is created.
TEST_F(Download, ADownloadTricklingBelowTheLowSpeedFails) {
  UseService("service-ca.pem", {}, "LowSpeedLimit=100\nLowSpeedTime=1\n");
  service->Script(Hosts().portal, "/slow",
                  [this](const Request&, httplib::Response& res) { trickle.Reply(res, 1, std::chrono::seconds(1)); });
  EXPECT_EQ(Fetch(Url("/slow"), target), Variant(false));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// 200000 random bytes arrive in many pieces and must match the file exactly. The request must be a
// GET with user agent "QZ".
TEST_F(Download, ABodyOfManyChunksArrivesByteForByte) {
  const std::string body = RandomBytes(200000);
  std::string agent, method;
  service->Script(Hosts().portal, "/files/big.bin", [&](const Request& r, httplib::Response& res) {
    method = r.method;
    agent = r.userAgent;
    res.set_content(body, "application/octet-stream");
  });
  EXPECT_EQ(Fetch(Url("/files/big.bin"), target), Variant(true));
  EXPECT_EQ(testsupport::ReadFile(target), body);
  EXPECT_EQ(method, "GET");
  EXPECT_EQ(agent, "QZ");
  EXPECT_EQ(OnlyBox(), "");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once. A new file
  // must get 0666 minus the mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  // A second download replaces the file and keeps its mode.
  ::chmod(target.c_str(), 0600);
  service->Reply(Hosts().portal, "/files/small.txt", "small");
  EXPECT_EQ(Fetch(Url("/files/small.txt"), target), Variant(true));
  EXPECT_EQ(testsupport::ReadFile(target), "small");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"file.bin"});
}

// Each failure must leave "old" in the target, and tmp must hold no leftover temporary file.
TEST_F(Download, FailuresLeaveTheTargetAsItWas) {
  service->Reply(Hosts().portal, "/missing", "<html><body>404 页面不存在</body></html>", 404);
  service->Reply(Hosts().portal, "/broken", "<html>500</html>", 500);
  service->Reply(Hosts().portal, "/empty", "");
  service->Script(Hosts().portal, "/truncated", [](const Request&, httplib::Response& res) {
    // The reply declares 40000 bytes but writes only two pieces of 10000 and then stops at offset
    // 20000, so the client sees the connection end early.
    res.set_content_provider(40000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= 20000) return false;  // the connection breaks off halfway
      const std::string piece(10000, 'p');
      sink.write(piece.data(), piece.size());
      return true;
    });
  });
  service->Reply(Hosts().portal, "/good", "good");
  // Nothing listens on ClosedPort, so the connection is refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  // A refused connection, an ftp address and an empty address fail with no box. HTTP errors, empty
  // bodies and cut transfers show exactly one.
  struct Case {
    const char* label;
    std::string url;
    std::string box;  // "" for none
  } cases[] = {
      {"404 with a body", Url("/missing"), "下载发生错误：服务器拒绝了请求(HTTP 404)"},
      {"500", Url("/broken"), "下载发生错误：服务器拒绝了请求(HTTP 500)"},
      {"empty body", Url("/empty"), "下载发生错误：文件下载失败，请检查网络。"},
      // Always with its cause after it.
      {"truncated", Url("/truncated"), "下载发生错误：与服务器的连接中断"},
      {"refused", closed, ""},
      {"not http", "ftp://" + Hosts().portal + "/x", ""},
      {"no address", "", ""},
  };
  testsupport::WriteFile(target, "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Boxes are cleared for each case, so OnlyBox sees only this case's box.
    HookScope::boxes.clear();
    EXPECT_EQ(Fetch(c.url, target), Variant(false));
    EXPECT_EQ(OnlyBox(), c.box);
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"file.bin"});
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary file stayed";
    // The next download works.
    EXPECT_EQ(Fetch(Url("/good"), app.Path() + "out/next.bin"), Variant(true));
    // Removing next.bin keeps OutFiles at file.bin for the next case.
    std::filesystem::remove(app.Path() + "out/next.bin");
  }
  // Without a target file beforehand, none is made.
  std::filesystem::remove(target);
  // A cut download into a path with no file leaves no partial file behind.
  EXPECT_EQ(Fetch(Url("/truncated"), target), Variant(false));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Unlike the version check's fetch, any answer below 400 with a body is the file, whatever it says.
TEST_F(Download, AnyAnswerBelow400WithABodyIsTheFile) {
  // Bodies are taken as they are. A 200 whose text looks like an error page and a 300 both count
  // as success and replace the target.
  const std::pair<std::string, int> answers[] = {{"<html><h1>404 Not Found</h1></html>", 200}, {"pick one", 300}};
  for (const auto& [body, status] : answers) {
    SCOPED_TRACE(status);
    service->Reply(Hosts().portal, "/answer", body, status);
    HookScope::boxes.clear();
    testsupport::WriteFile(target, "old");
    EXPECT_EQ(Fetch(Url("/answer"), target), Variant(true));
    EXPECT_EQ(OnlyBox(), "");
    EXPECT_EQ(testsupport::ReadFile(target), body);
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"file.bin"});
  }
}

// A path under missing folders fails with the create message, the path, and a reason after ": ",
// and no folders are made. A folder standing where the target goes gives the write message, and
// the folder stays.
TEST_F(Download, ATargetThatCannotBeWrittenIsReportedWithItsReason) {
  service->Reply(Hosts().portal, "/good", "good");
  const std::string nowhere = app.Path() + "no/such/folder/file.bin";
  EXPECT_EQ(Fetch(Url("/good"), nowhere), Variant(false));
  const std::string box = OnlyBox();
  EXPECT_TRUE(box.starts_with("下载发生错误：无法创建文件 " + nowhere + ": ")) << box;
  EXPECT_FALSE(std::filesystem::exists(app.Path() + "no"));
  // A folder in the target's place.
  HookScope::boxes.clear();
  std::filesystem::create_directories(target);
  EXPECT_EQ(Fetch(Url("/good"), target), Variant(false));
  EXPECT_TRUE(OnlyBox().starts_with("下载发生错误：无法写入文件 " + target + ": "));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"file.bin"});
}

TEST_F(Download, TheCallersEventsDoNotRunInsideTheDownload) {
  // With OwnBoxes, the library's own boxes reach the modal seam used below, instead of the hook's
  // list.
  hooks.OwnBoxes();
  // A plain blocking call: nothing of the caller's runs nested inside it (a window calls it
  // from a job).
  service->Reply(Hosts().portal, "/big", RandomBytes(100000));
  int fired = 0;
  // The zero-delay timer would fire if DownloadFile ran an event loop. fired staying 0 shows the
  // call blocks without handling events.
  QTimer::singleShot(0, [&] { ++fired; });
  EXPECT_EQ(Fetch(Url("/big"), target), Variant(true));
  EXPECT_EQ(fired, 0);

  // The library's own box: a warning with an OK button, answered through the modal seam.
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The seam records the box's title, text and icon, then answers Ok, so the blocking box closes
  // without a user.
  plinth::SetModalAnswer([&](QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (box) title = box->windowTitle(), text = box->text(), icon = box->icon();
    return static_cast<int>(QMessageBox::Ok);
  });
  service->Reply(Hosts().portal, "/empty", "");
  EXPECT_EQ(Fetch(Url("/empty"), target), Variant(false));
  // The answer is cleared because the lambda holds references to this test's locals.
  plinth::SetModalAnswer({});
  EXPECT_EQ(title, QString::fromUtf8("下载文件"));
  EXPECT_EQ(text, QString::fromUtf8("下载发生错误：文件下载失败，请检查网络。"));
  EXPECT_EQ(icon, QMessageBox::Warning);
}

// --- logout ---------------------------------------------------------------------------------

class Logout : public ServiceTest {
 protected:
  // Every logout test signs in as this user.
  void SetUp() override {
    ServiceTest::SetUp();
    service->AddUser("alice", "s3cret");
  }
  void TearDown() override {
    // release is set before the base tear-down, so a handler still waiting in its loop returns and
    // the server can stop.
    release = true;
    ServiceTest::TearDown();
  }
  // A full sign-in takes three steps: loginIDP must give an object, LoginAssistant must give true,
  // and the name must read back as alice.
  void SignIn() {
    std::string user = "alice", pwd = "s3cret";
    ASSERT_TRUE(Object(Api().Call("loginIDP", Ref(user), Ref(pwd))));
    ASSERT_EQ(Api().Call("LoginAssistant"), Variant(true));
    ASSERT_EQ(Api().Call("getLKUserName"), Variant("alice"));
  }
  // Whether the process is still signed in.
  bool SignedIn() { return Api().Call("getLKUserName").ToText() == "alice"; }
  // Times LogOut.
  double LogOutSeconds() {
    // LogOut returns an empty value. The timing covers the whole call, including any wait on the
    // logout page.
    const auto start = Clock::now();
    EXPECT_TRUE(Api().Call("LogOut").IsEmpty());
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  HookScope hooks;
  // release is atomic because the test thread writes it while the server's handler thread reads
  // it.
  std::atomic<bool> release{false};
};

// A logout makes one GET of the logout page and follows its redirect to the sign-on host over TLS.
// Both hosts end the session, and all of it takes under 5 s.
TEST_F(Logout, TheLogoutPageEndsTheSignIn) {
  SignIn();
  EXPECT_LT(LogOutSeconds(), 5.0);
  auto pages = service->RequestsTo(Hosts().assistant, "/logout.do");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].method, "GET");
  // The page's redirect was followed with the sign-on host's cookie.
  auto signOn = service->RequestsTo(Hosts().sso, "/sso/logout");
  ASSERT_EQ(signOn.size(), 1u);
  EXPECT_TRUE(signOn[0].tls);
  // Both hosts ended the sessions the cookies named.
  EXPECT_EQ(service->LoggedOut(), (std::vector<std::string>{Hosts().assistant + " alice", Hosts().sso + " alice"}));

  EXPECT_FALSE(SignedIn());
  // After logout, NewToken fails with the library's own not-signed-in error.
  ExpectOwnFailure(FailureOf([&] { Api().Call("NewToken"); }), "NewToken", "获取票据失败，您需要先登录澜图网。");
  // A new sign-in works as before.
  SignIn();
}

// The local sign-in ends both when the page does not redirect and when the logout host cannot be
// reached.
TEST_F(Logout, TheSignInEndsWhateverThePageDoes) {
  SignIn();
  service->Reply(Hosts().assistant, "/logout.do", "<html><body>bye</body></html>");
  Api().Call("LogOut");
  EXPECT_FALSE(SignedIn());

  // A logout host that cannot be reached.
  SignIn();
  // The new connect-to entry sends the assistant host's port 80 to a closed local port.
  UseService("service-ca.pem",
             service->ConnectTo() + "," + Hosts().assistant + ":80:127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_LT(LogOutSeconds(), 5.0);
  EXPECT_FALSE(SignedIn());
}

// The handler holds the request for up to 40 s or until release is set. LogOut must give up at
// about 15 s, within a window of 14.5 to 18 s that allows for timer slack, and still end the
// sign-in.
TEST_F(Logout, AHangingLogoutPageIsCutAtFifteenSeconds) {
  SignIn();
  service->Script(Hosts().assistant, "/logout.do", [this](const Request&, httplib::Response& res) {
    const auto until = Clock::now() + std::chrono::seconds(40);
    while (!release && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content("late", "text/html");
  });
  const double seconds = LogOutSeconds();
  EXPECT_GE(seconds, 14.5);
  EXPECT_LT(seconds, 18.0);
  // Setting release frees the handler thread, so tear-down need not wait out the rest of the 40 s.
  release = true;
  EXPECT_FALSE(SignedIn());
}

}  // namespace
