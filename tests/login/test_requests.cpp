// The login plug-in's requests through the plug-in manager, with the built library in a
// fresh application folder, the host's key/value store, the application shelf's stand-in,
// and the fake online service or the scripted client.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <string_view>

#include "automation/object.h"
#include "fixture.h"
#include "plinth/document.h"
#include "plugin.h"

using namespace logintest;

namespace {

namespace fs = std::filesystem;
namespace req = portway::req;
namespace keys = portway::keys;

// The numbers and texts travel: scripts and other plug-ins send them as they are.
static_assert(req::kSignUp == 2 && req::kLogIn == 3 && req::kNothing == 4 && req::kChangePassword == 5 &&
              req::kChangeUserInfo == 6 && req::kTokenLogin == 7 && req::kLogOut == 8 && req::kOpenPage == 9);
// The document keys, the settings node names and the host store names are checked as literal text
// for the same reason.
static_assert(std::string_view(keys::kUserName) == "UserName" && std::string_view(keys::kPassword) == "Password" &&
              std::string_view(keys::kUrl) == "Url" && std::string_view(keys::kUrlNode) == "UrlNode" &&
              std::string_view(keys::kResult) == "Result" && std::string_view(keys::kErrMsg) == "ErrMsg");
static_assert(std::string_view(portway::nodes::kChangePassword) == "changepassword_addr" &&
              std::string_view(portway::nodes::kChangeUserInfo) == "changeuserinfo_addr" &&
              std::string_view(portway::nodes::kForum) == "forum_addr");
static_assert(std::string_view(portway::store::kNamespace) == "Login" &&
              std::string_view(portway::store::kUserName) == "UserName" &&
              std::string_view(portway::store::kPassword) == "Password");

using TFields = std::vector<std::pair<std::string, std::string>>;

// The second argument leaves a '+' as it is instead of turning it into a space.
std::string Decode(const std::string& s) { return httplib::detail::decode_url(s, false); }

// The value of a query key of an address, decoded once.
std::string QueryValue(const std::string& address, const std::string& key) {
  // An address without '?' has no query, so the value is empty.
  const std::size_t q = address.find('?');
  if (q == std::string::npos) return {};
  std::size_t pos = q + 1;
  // Using "<=" lets an empty pair after a trailing '&' be looked at too; when end reaches the
  // size, pos becomes size + 1 and the loop stops.
  while (pos <= address.size()) {
    std::size_t end = address.find('&', pos);
    if (end == std::string::npos) end = address.size();
    const std::string pair = address.substr(pos, end - pos);
    // Because the prefix includes '=', key "a" does not match "ab=1". The first matching pair
    // wins: in "x?a=1&relayState=%2F" the key relayState gives "/".
    if (pair.starts_with(key + "=")) return Decode(pair.substr(key.size() + 1));
    pos = end + 1;
  }
  return {};
}

// Copies the built library into the application folder before each test, and gives it the test
// account on the fake service.
class Requests : public TLoginFixture {
 protected:
  void SetUp() override {
    TLoginFixture::SetUp();
    plugin = app.Path() + "Plugins/Login/Portway.so";
    fs::copy_file(PORTWAY_LIBRARY, plugin);
    service->AddUser("alice", "s3cret");
  }
  void TearDown() override {
    plinth::Orvik().UnloadPlugin(plugin);
    // The shelf library is unloaded only if a test installed it, which leaves its path non-empty.
    if (!shelf.empty()) plinth::Orvik().UnloadPlugin(shelf);
    TLoginFixture::TearDown();
  }

  // The request as a desk script sends it, by the plug-in's name in the documents.
  plinth::TBSONDocument Invoke(int number, const TFields& fields = {}) {
    // The request number goes into a new data document, and each field is then added as a string.
    auto doc = plinth::TakeDataDocument(static_cast<uint16_t>(number));
    for (const auto& [name, value] : fields) doc->Document().SetString(name, value);
    // The plug-in is named with backslashes and a .dll name, while the copied file is a .so; the
    // test relies on the manager finding the copy from that name.
    return plinth::Orvik().Invoke(app.Path() + "Plugins\\Login\\Portway.dll", doc->Document())->Document();
  }
  void InstallAppshelf() {
    shelf = app.Path() + "Plugins/Myapps/Appshelf.so";
    fs::create_directories(app.Path() + "Plugins/Myapps");
    // Puts the shelf library where the plug-in looks for it, under Plugins/Myapps.
    fs::copy_file(APPSHELF_STANDIN, shelf);
  }
  int Notices() {
    auto doc = plinth::TakeDataDocument(900);
    // Request 900 to the shelf library answers how many notices it received.
    return plinth::Orvik().Invoke(shelf, doc->Document())->Document().GetInt("Notices");
  }
  // Request 3 with alice's password: signed in, and stored.
  void LogInAlice() {
    // A failed ASSERT in a void helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(Invoke(req::kLogIn, {{keys::kUserName, "alice"}, {keys::kPassword, "s3cret"}}).GetInt(keys::kResult), 1);
  }
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    // Each request the service saw, as host plus path, in the order it arrived.
    for (const auto& r : service->Requests()) out.push_back(r.host + r.path);
    return out;
  }
  // The page the sign-in address opens and where it sends the browser on.
  std::string LoginSendOf(const std::string& opened) const { return QueryValue(opened, "relayState"); }

  static int LoginWith(QDialog& d, const QString& user, const QString& password) {
    Type(d, "edtUser", user);
    Type(d, "edtPassWord", password);
    // The dialog's result after the click is what the handler returns.
    Click(d, "btnLogin");
    return ResultOf(d);
  }

  std::string plugin;
  std::string shelf;
};

TEST_F(Requests, SilentLoginStoresTheUserAndNotifiesTheShelf) {
  InstallAppshelf();
  const plinth::TBSONDocument answer = Invoke(req::kLogIn, {{keys::kUserName, "alice"}, {keys::kPassword, "s3cret"}});
  // Result must be an integer item, not text.
  EXPECT_EQ(answer.GetValue(keys::kResult).Kind(), plinth::TBSONKind::Int);
  EXPECT_EQ(answer.GetInt(keys::kResult), 1);
  EXPECT_EQ(LoginDialogs, 0);
  EXPECT_EQ(host.Value("Login", "UserName"), "alice");
  EXPECT_EQ(host.Value("Login", "Password"), "s3cret");
  // Exactly two values are set, the user name before the password.
  EXPECT_EQ(host.Sets, (std::vector<std::string>{"Login/UserName", "Login/Password"}));
  // The shelf is told once about the login.
  EXPECT_EQ(Notices(), 1);
  auto doc = plinth::TakeDataDocument(900);
  EXPECT_EQ(plinth::Orvik().Invoke(shelf, doc->Document())->Document().GetInt("Items"), 1) << "a bare request 2";
  const std::string file = UserFile();
  EXPECT_NE(file.find("<Name>alice</Name>"), std::string::npos);
  // The remembered-user file holds the name but never the password.
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << "no password in the remembered-user file";
}

TEST_F(Requests, FailedOrPartialLoginsStoreNothing) {
  InstallAppshelf();
  // A wrong password answers 0 and sets nothing in the host store.
  EXPECT_EQ(Invoke(req::kLogIn, {{keys::kUserName, "alice"}, {keys::kPassword, "wrong"}}).GetInt(keys::kResult), 0);
  EXPECT_TRUE(host.Sets.empty());
  EXPECT_EQ(Notices(), 0);
  // The name is still remembered after the failed login.
  EXPECT_NE(UserFile().find("<Name>alice</Name>"), std::string::npos) << "remembered all the same";

  // Only a password: a silent login with an empty user name, and nobody remembered.
  fs::remove(app.Path() + "Plugins/Login/Portway.xml");
  service->ClearRequests();
  // A password without a user name still tries the login silently, with no dialog, and fails.
  EXPECT_EQ(Invoke(req::kLogIn, {{keys::kPassword, "s3cret"}}).GetInt(keys::kResult), 0);
  EXPECT_EQ(LoginDialogs, 0);
  const auto asked = service->RequestsTo(service->Hosts().sso, "/sso/loginSPProvideLoginInfoServlet");
  ASSERT_EQ(asked.size(), 1u);
  // The login request carries an empty name.
  EXPECT_EQ(asked[0].Field("name"), "");
  // With an empty name nobody is remembered, so the file stays empty.
  EXPECT_EQ(UserFile(), "");
  EXPECT_TRUE(host.Sets.empty());
}

TEST_F(Requests, LoginThroughTheDialog) {
  // Without the shelf installed the login still succeeds.
  OnLoginDialog = [](QDialog& d) { return LoginWith(d, "alice", "S3CRET"); };
  EXPECT_EQ(Invoke(req::kLogIn).GetInt(keys::kResult), 1);
  EXPECT_EQ(LoginDialogs, 1);
  EXPECT_EQ(host.Value("Login", "UserName"), "alice");
  EXPECT_EQ(host.Value("Login", "Password"), "s3cret") << "as it was sent: lower case";

  // With no handler set the dialog is cancelled, which answers 2.
  OnLoginDialog = nullptr;  // cancelled
  host.Sets.clear();
  EXPECT_EQ(Invoke(req::kLogIn).GetInt(keys::kResult), 2);
  EXPECT_TRUE(host.Sets.empty());
}

TEST_F(Requests, SignUpLogsTheNewUserInAndAnswersNoPassword) {
  InstallAppshelf();
  const plinth::TBSONDocument cancelled = Invoke(req::kSignUp);
  // A cancelled sign-up answers 2, with no account items at all.
  EXPECT_EQ(cancelled.GetInt(keys::kResult), 2);
  EXPECT_FALSE(cancelled.HasItem("UserName"));
  EXPECT_FALSE(cancelled.HasItem("Password"));

  OnLoginDialog = [](QDialog& d) {
    Type(d, "edtSignUser", "dora");
    // The two password entries differ only in case, and the sign-up is accepted.
    Type(d, "edtNewPwd", "Secret1");
    Type(d, "edtNewPwd2", "secret1");
    Type(d, "edtMail", "dora@x.cn");
    Click(d, "btnSign");
    return ResultOf(d);
  };
  const plinth::TBSONDocument answer = Invoke(req::kSignUp);
  EXPECT_EQ(answer.GetInt(keys::kResult), 1);
  // After a successful sign-up both account items are present but empty; the account goes to the
  // host store instead.
  ASSERT_TRUE(answer.HasItem("UserName"));
  EXPECT_EQ(answer.GetString("UserName"), "");
  ASSERT_TRUE(answer.HasItem("Password"));
  EXPECT_EQ(answer.GetString("Password"), "");
  // The password stored on the service and in the host store is the lower-case form.
  EXPECT_EQ(service->PasswordOf("dora"), "secret1");
  EXPECT_EQ(host.Value("Login", "UserName"), "dora");
  EXPECT_EQ(host.Value("Login", "Password"), "secret1");
  EXPECT_EQ(Notices(), 1);
  EXPECT_EQ(Messages.size(), 1u);  // the congratulation
}

TEST_F(Requests, SignUpWhoseLoginFailsStillAnswersNoPassword) {
  UseClient(TClient::Scripted);
  // Both login attempts are answered with an error.
  Scripted().answers["loginidp"] = {{"账号尚未激活。", true}, {"账号尚未激活。", true}};
  OnLoginDialog = [](QDialog& d) {
    Type(d, "edtSignUser", "jack");
    Type(d, "edtNewPwd", "secret");
    Type(d, "edtNewPwd2", "secret");
    Type(d, "edtMail", "j@x.cn");
    Click(d, "btnSign");
    return ResultOf(d);
  };
  const plinth::TBSONDocument answer = Invoke(req::kSignUp);
  // The answer carries the login's outcome, 0, and still holds the two empty items.
  EXPECT_EQ(answer.GetInt(keys::kResult), 0) << "the login's outcome";
  EXPECT_EQ(answer.GetString("UserName"), "");
  EXPECT_EQ(answer.GetString("Password"), "");
  EXPECT_TRUE(host.Sets.empty());
  // The dialog's own login failed too, which the application's error handling reported.
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].Text, "提交注册申请成功，恭喜你成为会员！");
  EXPECT_EQ(Messages[1].Text, "用户登录失败");
  // The registration is followed by two logins, the dialog's own and the request's; both failed.
  EXPECT_EQ(Scripted().Methods(), (std::vector<std::string>{"Register", "loginIDP", "loginIDP"}));
}

TEST_F(Requests, NothingLogoutAndUnknownNumbers) {
  const plinth::TBSONDocument nothing = Invoke(req::kNothing, {{"x", "1"}});
  // Request 4 answers nothing of its own.
  EXPECT_FALSE(nothing.HasItem(keys::kResult));
  EXPECT_EQ(nothing.GetCount(), 2) << "the request's own items only";

  // Logging out answers 1 even when nobody was logged in.
  EXPECT_EQ(Invoke(req::kLogOut).GetInt(keys::kResult), 1) << "also when nobody was logged in";
  LogInAlice();
  const std::string remembered = UserFile();
  host.Sets.clear();
  EXPECT_EQ(Invoke(req::kLogOut).GetInt(keys::kResult), 1);
  // Logging out sets both stored values to empty strings instead of removing them.
  EXPECT_EQ(host.Sets, (std::vector<std::string>{"Login/UserName", "Login/Password"}));
  EXPECT_EQ(host.Value("Login", "UserName"), "");
  EXPECT_EQ(host.Value("Login", "Password"), "");
  // The remembered-user file is left as it was.
  EXPECT_EQ(UserFile(), remembered) << "the remembered users stay";

  // Numbers outside 2 to 9 throw a plug-in error.
  EXPECT_THROW(Invoke(1), plinth::EPlugin);
  EXPECT_THROW(Invoke(10), plinth::EPlugin);
}

TEST_F(Requests, TokenLoginOfTheStoredUser) {
  LogInAlice();
  service->ClearRequests();
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 1);
  const std::string sso = service->Hosts().sso, api = service->Hosts().api;
  // A stored login takes three steps: ask for a token, log in with it on the sso host, then hand
  // the answer to the api host.
  EXPECT_EQ(Steps(), (std::vector<std::string>{sso + "/sso/applyForTokenAction.do", sso + "/sso/ssoTokenLoginService",
                                               api + "/sso/handleAuthResponse.do"}));
  // A valid token whose login is refused answers 0.
  service->Reply(sso, "/sso/ssoTokenLoginService", "<html><body>令牌无效</body></html>");
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 0);
}

TEST_F(Requests, TokenLoginSignsInFirstWhenTheSignInIsGone) {
  // The store names a user, but the service has no sign-in for them, so asking for a token fails
  // first.
  host.Store["Login/UserName"] = "alice";
  host.Store["Login/Password"] = "s3cret";
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 1);
  const std::string sso = service->Hosts().sso, api = service->Hosts().api;
  EXPECT_EQ(Steps(), (std::vector<std::string>{
                         sso + "/sso/applyForTokenAction.do",  // no token: not signed in
                         sso + "/sso/loginSPProvideLoginInfoServlet",
                         sso + "/idpSSO",
                         sso + "/sso/applyForTokenAction.do",
                         sso + "/sso/ssoTokenLoginService",
                         api + "/sso/handleAuthResponse.do",
                     }));
  // Signing in again uses the stored password, with no dialog.
  EXPECT_EQ(LoginDialogs, 0);

  // A wrong stored password: the failure is dropped, "Result" stays absent.
  service.reset();
  // A new service replaces the old one with a different password for the account, and the ini file
  // is rewritten to point at its hosts.
  service = std::make_unique<webtest::FakeService>(certs.serverCert, certs.serverKey);
  service->AddUser("alice", "other");
  const webtest::ServiceHosts& h = service->Hosts();
  app.Write("Config/Webrelay.ini", "[Hosts]\nSSO=" + h.sso + "\nAPI=" + h.api + "\nAssistant=" + h.assistant +
                                       "\n[Network]\nCAFile=service-ca.pem\nConnectTo=" + service->ConnectTo() + "\n");
  // The failed sign-in leaves the answer with no Result.
  EXPECT_FALSE(Invoke(req::kTokenLogin).HasItem(keys::kResult));
}

TEST_F(Requests, TokenLoginFallbackPassesTheUserVariableOn) {
  UseClient(TClient::Scripted);
  host.Store["Login/UserName"] = "alice";
  host.Store["Login/Password"] = "s3cret";
  // The first request for a token fails with an error, and the second answers "tok-2".
  Scripted().answers["newtoken"] = {{"获取票据失败，您需要先登录澜图网。", true}, {"tok-2"}};
  // The login changes the user variable to "Alice", and the api login is expected to get that form
  // rather than the stored "alice".
  Scripted().renameUser = "Alice";
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 1);
  EXPECT_EQ(Scripted().Methods(), (std::vector<std::string>{"NewToken", "loginIDP", "NewToken", "LoginAPI"}));
  EXPECT_EQ(Scripted().calls[1].args, (std::vector<std::string>{"alice", "s3cret"}));
  EXPECT_EQ(Scripted().calls[3].args, (std::vector<std::string>{"tok-2", "Alice"}));
  EXPECT_EQ(Scripted().objects, 2) << "one object for the first attempt, one for the whole fallback";

  // Errors of the token login are dropped.
  Scripted().Reset();
  Scripted().answers["loginapi"] = {{"api登录失败。", true}};
  // An error from the api login is dropped and leaves no Result; a plain "false" answers 0.
  EXPECT_FALSE(Invoke(req::kTokenLogin).HasItem(keys::kResult));
  Scripted().answers["loginapi"] = {{"false"}};
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 0);
}

TEST_F(Requests, TokenLoginWithoutClientOrUser) {
  host.Store["Login/UserName"] = "alice";
  host.Store["Login/Password"] = "s3cret";
  UseClient(TClient::None);
  plinth::TBSONDocument answer;
  // Without a client the token login neither throws nor answers a Result.
  EXPECT_NO_THROW(answer = Invoke(req::kTokenLogin));
  EXPECT_FALSE(answer.HasItem(keys::kResult));

  // Nobody stored: the login comes first, with the dialog or the request's account.
  UseClient(TClient::Webrelay);
  // With nothing stored, the login comes first: the dialog, cancelled here, answers 2.
  host.Store.clear();
  EXPECT_EQ(Invoke(req::kTokenLogin).GetInt(keys::kResult), 2);
  EXPECT_EQ(LoginDialogs, 1);
  // An account in the request logs in without a dialog and is stored.
  EXPECT_EQ(Invoke(req::kTokenLogin, {{keys::kUserName, "alice"}, {keys::kPassword, "s3cret"}}).GetInt(keys::kResult),
            1);
  EXPECT_EQ(host.Value("Login", "UserName"), "alice");
}

TEST_F(Requests, OpenAPageSignedIn) {
  LogInAlice();
  // Only the first "\yu" in the forum address becomes '&'.
  ServiceSettings("<forum_addr>http://bbs.larkspan.test/t.do?id=1\\yua=2\\yub=3</forum_addr>");
  const plinth::TBSONDocument answer = Invoke(req::kOpenPage, {{keys::kUrlNode, portway::nodes::kForum}});
  EXPECT_EQ(answer.GetInt(keys::kResult), 1);
  EXPECT_FALSE(answer.HasItem("ErrMsg"));
  const std::vector<std::string> opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  // The browser gets a private page that forwards to the signed-in address: the token is on
  // no command line.
  EXPECT_EQ(opened[0].find("token"), std::string::npos) << opened[0];
  // Reads the address the private page forwards to.
  const std::string address = testsupport::ForwardedAddress(opened[0]);
  const std::string lead = "https://" + service->Hosts().sso + "/sso/ssoTokenLoginService?userName=alice&token=";
  EXPECT_TRUE(address.starts_with(lead)) << address;
  // The relayState value points at the assistant host's login-send page.
  const std::string loginSend = LoginSendOf(address);
  const std::string base = "http://" + service->Hosts().assistant + "/myaccount/loginSend.do?sendTo=";
  ASSERT_TRUE(loginSend.starts_with(base)) << loginSend;
  const std::string sendTo = loginSend.substr(base.size());
  // After one decode, sendTo still holds no '/', ':', '?', '&' or '=', so it was encoded twice in
  // all.
  EXPECT_EQ(sendTo.find_first_of("/:?&="), std::string::npos) << "encoded: " << sendTo;
  EXPECT_EQ(Decode(Decode(sendTo)), "http://bbs.larkspan.test/t.do?id=1&a=2\\yub=3") << "encoded twice";

  // The address signs the browser in and sends it on to the login-send page.
  automation::Variant none = automation::Variant::Nothing();
  const std::string page =
      automation::CreateObject("Webrelay.WebRequest").Call("PostData", address, automation::Ref(none)).ToText();
  EXPECT_NE(page.find("Access rights validated"), std::string::npos) << page;
  EXPECT_NE(page.find("ACTION=\"" + loginSend + "\""), std::string::npos) << page;
}

TEST_F(Requests, WhichAddressIsOpened) {
  LogInAlice();
  ServiceSettings(
      "<changepassword_addr>http://assistant.larkspan.test/pw.do</changepassword_addr>"
      "<changeuserinfo_addr>http://assistant.larkspan.test/info.do</changeuserinfo_addr>");
  const std::string base = "http://" + service->Hosts().assistant + "/myaccount/loginSend.do?sendTo=";
  const struct {
    int request;
    TFields fields;
    std::string target;
  } cases[] = {
      {req::kOpenPage, {{keys::kUrl, "http://x.test/u"}, {keys::kUrlNode, portway::nodes::kForum}}, "http://x.test/u"},
      {req::kOpenPage, {{keys::kUrlNode, "no_such_addr"}}, ""},
      {req::kChangePassword, {}, "http://assistant.larkspan.test/pw.do"},
      {req::kChangeUserInfo, {}, "http://assistant.larkspan.test/info.do"},
      {req::kChangePassword, {{keys::kUrl, "https://x.test/own"}}, "https://x.test/own"},
  };
  // The opened list grows across the cases, so each one waits for one more entry and checks the
  // newest.
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const plinth::TBSONDocument answer = Invoke(c.request, c.fields);
    EXPECT_EQ(answer.GetInt(keys::kResult), 1);
    EXPECT_EQ(answer.GetString(keys::kErrMsg), "");
    const std::vector<std::string> opened = Opened(++count);
    ASSERT_EQ(opened.size(), count);
    const std::string loginSend = LoginSendOf(testsupport::ForwardedAddress(opened.back()));
    ASSERT_TRUE(loginSend.starts_with(base)) << loginSend;
    EXPECT_EQ(Decode(Decode(loginSend.substr(base.size()))), c.target);
  }
  // The address in "Url" wins without the settings file being read.
  fs::remove(app.Path() + "Config/larkspan.xml");
  EXPECT_EQ(Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/v"}, {keys::kUrlNode, portway::nodes::kForum}})
                .GetString(keys::kErrMsg),
            "");
}

TEST_F(Requests, OpeningFailuresGoToErrMsg) {
  EXPECT_THROW(
      {
        try {
          // Neither Url nor UrlNode throws, with the message checked.
          Invoke(req::kOpenPage);
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "无网页地址参数");
          // Rethrowing lets EXPECT_THROW see the same exception after the message check.
          throw;
        }
      },
      std::exception);
  // That check fails before any login dialog is shown.
  EXPECT_EQ(LoginDialogs, 0);

  // Nobody logged in: the login dialog comes first; cancelled, nothing is opened.
  plinth::TBSONDocument answer = Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/"}});
  EXPECT_EQ(answer.GetInt(keys::kResult), 2);
  EXPECT_EQ(LoginDialogs, 1);

  LogInAlice();
  const struct {
    const char* label;
    TFields fields;
    std::string message;
  } cases[] = {
      {"missing settings file",
       {{keys::kUrlNode, portway::nodes::kForum}},
       "配置文件(" + app.Path() + "Config/larkspan.xml)不存在"},
      {"not a web address",
       {{keys::kUrl, "file:///etc/passwd"}},
       "网页地址(file:///etc/passwd)不是http或https地址，不能打开"},
      {"no scheme", {{keys::kUrl, "x.test/a"}}, "网页地址(x.test/a)不是http或https地址，不能打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer = Invoke(req::kOpenPage, c.fields);
    // Result reports the token login, so it is 1 even when ErrMsg holds a failure.
    EXPECT_EQ(answer.GetInt(keys::kResult), 1) << "the token login succeeded";
    EXPECT_EQ(answer.GetString(keys::kErrMsg), c.message);
  }
  // A script address from the settings file is refused like one from the request.
  ServiceSettings("<forum_addr>javascript:alert(1)</forum_addr>");
  EXPECT_EQ(Invoke(req::kOpenPage, {{keys::kUrlNode, portway::nodes::kForum}}).GetString(keys::kErrMsg),
            "网页地址(javascript:alert(1))不是http或https地址，不能打开");
  // The ini file is rewritten without an Assistant host, so the login-send address cannot be
  // built.
  app.Write("Config/Webrelay.ini", "[Hosts]\nSSO=" + service->Hosts().sso + "\nAPI=" + service->Hosts().api +
                                       "\n[Network]\nCAFile=service-ca.pem\nConnectTo=" + service->ConnectTo() + "\n");
  EXPECT_EQ(Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/"}}).GetString(keys::kErrMsg),
            "没有设置澜图助手的主机(Config/Webrelay.ini [Hosts] Assistant)");
  // None of the failures above hands anything to the desktop's opener.
  EXPECT_TRUE(Opened(1, 1000).empty()) << "nothing reaches the opener";
}

TEST_F(Requests, ClientFailuresWhileOpeningGoToErrMsg) {
  UseClient(TClient::Scripted);
  host.Store["Login/UserName"] = "alice";
  host.Store["Login/Password"] = "s3cret";
  // A failed encoding by the client goes to ErrMsg, while Result is still 1.
  Scripted().answers["urlencodestr"] = {{"编码失败", true}};
  plinth::TBSONDocument answer = Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/"}});
  EXPECT_EQ(answer.GetInt(keys::kResult), 1);
  EXPECT_EQ(answer.GetString(keys::kErrMsg), "编码失败");
  // An address answered by the client that is no web address is not opened either.
  Scripted().answers["buildtokenloginurl"] = {{"file:///tmp/x"}};
  answer = Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/"}});
  EXPECT_EQ(answer.GetString(keys::kErrMsg), "网页地址(file:///tmp/x)不是http或https地址，不能打开");
  EXPECT_TRUE(Opened(1, 1000).empty()) << "nothing reaches the opener";
  // The scripted client's address is where the browser is sent, as it is.
  answer = Invoke(req::kOpenPage, {{keys::kUrl, "http://x.test/"}});
  EXPECT_EQ(answer.GetString(keys::kErrMsg), "");
  const std::vector<std::string> opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(testsupport::ForwardedAddress(opened[0]), "https://sso.scripted.test/login?to=http://" +
                                                          service->Hosts().assistant +
                                                          "/myaccount/loginSend.do?sendTo=http%%:%%/%%/x.test%%/")
      << "encoded twice by the client";
}

// Messages of every category, for the password check below.
QStringList g_messages;
// The message type and context are ignored; only the text is kept.
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

TEST_F(Requests, PasswordsAreNeverTracedOrLogged) {
  // Turns on debug output for every category, so traces that are normally hidden are checked too.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
  // The earlier handler is kept and put back once the requests are done.
  QtMessageHandler previous = qInstallMessageHandler(Collect);
  g_messages.clear();
  Invoke(req::kLogIn, {{keys::kUserName, "alice"}, {keys::kPassword, "wrongpass1"}});
  Invoke(req::kLogIn, {{keys::kUserName, "alice"}, {keys::kPassword, "s3cret"}});
  // The stored password lets the token login run.
  host.Store["Login/Password"] = "s3cret";
  Invoke(req::kTokenLogin);
  Invoke(req::kLogOut);
  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  for (const QString& m : g_messages) {
    EXPECT_FALSE(m.contains(QStringLiteral("s3cret"))) << m.toStdString();
    EXPECT_FALSE(m.contains(QStringLiteral("wrongpass1"))) << m.toStdString();
  }
  // Every file left in the application folder is searched for either password, except the
  // libraries and certificates.
  for (const auto& e : fs::recursive_directory_iterator(app.Path())) {
    if (!e.is_regular_file() || e.path().extension() == ".so" || e.path().extension() == ".pem") continue;
    const std::string bytes = testsupport::ReadFile(e.path());
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find("wrongpass1"), std::string::npos) << e.path();
  }
}

TEST_F(Requests, SignUpLogInRememberAndOpenSignedIn) {
  // A new user signs up.
  OnLoginDialog = [](QDialog& d) {
    // Inside a login request, the sign-up link switches the dialog to the sign-up fields.
    QTest::mouseClick(LabelOf(d, "lblSign"), Qt::LeftButton);
    ProcessEvents();
    Type(d, "edtSignUser", "ivan");
    Type(d, "edtNewPwd", "ivan-pw");
    Type(d, "edtNewPwd2", "ivan-pw");
    Type(d, "edtMail", "ivan@x.cn");
    Click(d, "btnSign");
    return ResultOf(d);
  };
  // The login request succeeds through the sign-up, and the new user is stored.
  EXPECT_EQ(Invoke(req::kLogIn).GetInt(keys::kResult), 1);
  EXPECT_EQ(host.Value("Login", "UserName"), "ivan");
  EXPECT_EQ(Invoke(req::kLogOut).GetInt(keys::kResult), 1);

  // Later the dialog offers him from the remembered users and he logs in again.
  OnLoginDialog = [](QDialog& d) {
    // The dialog comes up with the last user filled in, and its menu offers the one remembered
    // user.
    EXPECT_EQ(Edit(d, "edtUser")->text(), "ivan") << "the last user";
    auto* menu = d.findChild<QMenu*>(QStringLiteral("UserMenu"));
    EXPECT_TRUE(menu && menu->actions().size() == 1);
    // A different name is typed first, so picking from the menu is seen to put the remembered name
    // back.
    Type(d, "edtUser", "someone");
    QTest::mouseClick(LabelOf(d, "imgUserList"), Qt::LeftButton);
    ProcessEvents();
    if (menu && !menu->actions().isEmpty())
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions()[0]).center());
    ProcessEvents();
    EXPECT_EQ(Edit(d, "edtUser")->text(), "ivan");
    Type(d, "edtPassWord", "ivan-pw");
    // Pressing Return in the user field submits the login.
    QTest::keyClick(Edit(d, "edtUser"), Qt::Key_Return);
    // Waits up to 20 seconds for the dialog to clear its busy property before reading its result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.property("busy").toBool(); }, 20000));
    return ResultOf(d);
  };
  ServiceSettings("<forum_addr>http://bbs.larkspan.test/forum.php</forum_addr>");
  const plinth::TBSONDocument answer = Invoke(req::kOpenPage, {{keys::kUrlNode, portway::nodes::kForum}});
  EXPECT_EQ(answer.GetInt(keys::kResult), 1);
  EXPECT_EQ(answer.GetString(keys::kErrMsg), "");
  EXPECT_EQ(host.Value("Login", "UserName"), "ivan");
  const std::vector<std::string> opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  // The forwarded address signs in the user who logged in again.
  EXPECT_TRUE(testsupport::ForwardedAddress(opened[0]).starts_with("https://" + service->Hosts().sso +
                                                                   "/sso/ssoTokenLoginService?userName=ivan&"))
      << opened[0];
}

}  // namespace
