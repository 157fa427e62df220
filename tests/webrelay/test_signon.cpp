// Sign-on, tokens and token logins against the fake online service, through automation as
// the login plug-in calls them.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "tls_fixture.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

// The message loginIDP reports for network failures and for a first reply it does not recognise.
// Such replies are appended to it as received, and an empty reply or a refused connection leaves
// it alone.
const std::string kNetwork = "您的计算机不能正常访问澜图网，请检查您的网络是否正常:";
// The exact body of the first sign-on post for alice, with ReqID empty. The second post must equal
// this with the request id inserted after "ReqID=". LoginPostsTheFormTwice relies on substr(6)
// skipping exactly those six characters.
const std::string kLoginForm =
    "ReqID=&act=&signedInfo=&needAuth=&kickout=N&entityId=&assertHashType=3&name=alice&password=s3cret&authCode=&"
    "ydname=&ydpassword=";

// Every test starts with alice/s3cret registered at the fake service. The helpers wrap the
// loginIDP call and the lookup of recorded requests.
class SignOn : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service->AddUser("alice", "s3cret");
  }
  // Passes both credentials by reference, as the plug-in does, and wraps the result as an Object
  // so that tests can call Count, Name and Item on it.
  Object LoginIDP(std::string user = "alice", std::string pwd = "s3cret") {
    return Object(Api().Call("loginIDP", Ref(user), Ref(pwd)));
  }
  // The requests the fake service recorded for one host and path, so tests can assert a count and
  // then inspect index 0.
  std::vector<Request> To(const std::string& host, const std::string& path) const {
    return service->RequestsTo(host, path);
  }
  // The sign-on host's token-login page, with its form posting to action.
  std::string SignOnPage(const std::string& action, const std::string& omit = {}) const {
    std::string page = "<html><body>Access rights validated<form method=\"post\" action=\"" + action + "\">";
    // Passing a field name as omit drops that input: omitting "loginResult" leaves five, which
    // ASignOnFormWithoutAnInput uses. Each value is "v-" plus the field name.
    for (const char* field : {"cipherCode", "iv", "ssoToken", "checkTime", "loginResult", "name"})
      if (field != omit)
        page += std::string("<input type=\"hidden\" name=\"") + field + "\" value=\"v-" + field + "\">";
    return page + "</form></body></html>";
  }
};

// loginIDP returns a five-entry result. getLKUserName, NewToken and the three token logins then
// use the session it left. Register signs a new user in, and every request to the sign-on and API
// hosts must have gone over TLS.
TEST_F(SignOn, SignsInGetsATokenLogsInAtTheThreeHostsAndRegistersOverVerifiedHttps) {
  Object assertion = LoginIDP();
  ASSERT_TRUE(assertion);
  ASSERT_EQ(assertion.Call("Count"), Variant(5));
  // Name is 1-based, so i + 1 maps index 0 to position 1. The check fails if the result lists its
  // keys in any other order.
  const char* keys[] = {"SAMLResponse", "ssoToken", "checkTime", "cipherCode", "iv"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(assertion.Call("Name", i + 1), Variant(keys[i]));
  // Values come from the second-step page unchanged. ssoToken differs per login, so only its
  // prefix is checked.
  EXPECT_EQ(assertion.Item("SAMLResponse"), Variant("PHNhbWxwOlJlc3BvbnNlLz4="));
  EXPECT_EQ(assertion.Item("checkTime"), Variant("20240102030405"));
  EXPECT_EQ(assertion.Item("cipherCode"), Variant("cc-alice"));
  EXPECT_EQ(assertion.Item("iv"), Variant("iv0123"));
  EXPECT_TRUE(assertion.Item("ssoToken").ToText().starts_with("st-"));

  // The signed-in name is asked of the sign-on host, so it is alice right after loginIDP.
  EXPECT_EQ(Api().Call("getLKUserName"), Variant("alice"));
  const std::string token = Api().Call("NewToken").ToText();
  // Tokens from the fake service are 32 characters; TokensAreOneTo39Characters covers other
  // lengths.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(Api().Call("LoginAPI", token, "alice"), Variant(true));
  // A fresh token is fetched for this call instead of reusing the one just given to LoginAPI.
  EXPECT_EQ(Api().Call("LoginService", Api().Call("NewToken"), "alice"), Variant(true));
  EXPECT_EQ(Api().Call("LoginAssistant"), Variant(true));

  // A new account, signed in and in the club.
  std::string newUser = "bob", newPwd = "pw";
  // Register takes both values by reference, like loginIDP. Afterwards bob is a club member and
  // the signed-in user switches from alice to bob.
  EXPECT_EQ(Api().Call("Register", Ref(newUser), Ref(newPwd)), Variant(true));
  EXPECT_TRUE(service->InClub("bob"));
  EXPECT_EQ(Api().Call("getLKUserName"), Variant("bob"));

  // The assistant's page was reached with alice's session cookie of that host.
  auto index = To(Hosts().assistant, "/myaccount/index.do");
  // Exactly one visit to the account page, made by LoginAssistant before Register. The cookie it
  // carried is still mapped to alice.
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(service->SessionUser(Hosts().assistant, index[0].cookie), "alice");
  // The sign-on and API hosts were reached over TLS only.
  for (const Request& r : service->Requests()) {
    // Only these two hosts must use TLS; requests to other hosts, such as the assistant's, are not
    // checked here.
    if (r.host == Hosts().sso || r.host == Hosts().api) {
      EXPECT_TRUE(r.tls) << r.host << r.target;
    }
  }
}

// loginIDP posts the same form twice: first to the servlet with an empty ReqID, then to /idpSSO
// with the id taken from the first reply. The fake service's id is 16 characters.
TEST_F(SignOn, LoginPostsTheFormTwiceWithTheRequestId) {
  LoginIDP();
  auto first = To(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet");
  auto second = To(Hosts().sso, "/idpSSO");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].body, kLoginForm);
  EXPECT_EQ(first[0].method, "POST");
  EXPECT_EQ(first[0].contentType, "application/x-www-form-urlencoded; charset=UTF-8");
  const std::string reqId = second[0].Field("ReqID");
  EXPECT_EQ(reqId.size(), 16u);
  // "ReqID=" is six characters, so substr(6) starts at "&act=" and the second body differs from
  // the first only by the id.
  EXPECT_EQ(second[0].body, "ReqID=" + reqId + kLoginForm.substr(6));
}

// The id is the first reply with its leading "OK" removed and nothing else touched. "OK" gives an
// empty id, and "OK 1\r\n" keeps the space and the line break, giving " 1\r\n".
TEST_F(SignOn, TheRequestIdIsEverythingAfterOK) {
  struct Case {
    const char* reply;
    const char* reqId;
  } cases[] = {{"OK", ""}, {"OK7f3a", "7f3a"}, {"OK 1\r\n", " 1\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Clearing between cases keeps one /idpSSO request per case, so index 0 belongs to this case.
    service->ClearRequests();
    service->Reply(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet", c.reply);
    // A minimal second-step page with all five inputs. Only ssoToken is checked, to show the login
    // completes whatever the id.
    service->Reply(Hosts().sso, "/idpSSO",
                   "<input name=\"SAMLResponse\" value=\"s\"><input name=\"ssoToken\" value=\"t\">"
                   "<input name=\"checkTime\" value=\"c\"><input name=\"cipherCode\" value=\"x\">"
                   "<input name=\"iv\" value=\"i\">");
    Object result = LoginIDP();
    EXPECT_EQ(result.Item("ssoToken"), Variant("t"));
    auto second = To(Hosts().sso, "/idpSSO");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Field("ReqID"), c.reqId);
  }
}

// Known status words map to fixed messages. Anything else gets the network message followed by the
// raw reply: a lowercase "ok", a known word with a line break, or a known word in capitals. None
// of these reaches the second step.
TEST_F(SignOn, LoginFailuresByTheFirstReply) {
  struct Case {
    std::string reply;
    std::string description;
  } cases[] = {
      {"notActivateYet", "账号尚未激活。"},
      {"notAuditYet", "账号尚未审核。"},
      {"CompanyExpired", "账号已过期。"},
      {"userLocked", "账号被锁定。"},
      {"wrongPassword", "用户名或者密码错误。"},
      {"userNotFound", "用户名或者密码错误。"},
      {"ok123", kNetwork + "ok123"},                          // small letters are no request id
      {"wrongPassword\r\n", kNetwork + "wrongPassword\r\n"},  // the whole reply must match
      {"WRONGPASSWORD", kNetwork + "WRONGPASSWORD"},
      {"<html>维护中</html>", kNetwork + "<html>维护中</html>"},
      {"", kNetwork},
  };
  for (const auto& c : cases) {
    service->Reply(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet", c.reply);
    // FailureOf runs the lambda and captures what it raised. ExpectOwnFailure then checks the
    // method name and the description.
    ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", c.description);
  }
  // Checked after all eleven cases: no failing first reply led to the /idpSSO post.
  EXPECT_TRUE(To(Hosts().sso, "/idpSSO").empty());
}

TEST_F(SignOn, LoginFailuresFromTheAccount) {
  // The third argument sets dora's account state, and the fake service answers her login with that
  // status word.
  service->AddUser("dora", "pw", "userLocked");
  ExpectOwnFailure(FailureOf([&] { LoginIDP("alice", "wrong"); }), "loginIDP", "用户名或者密码错误。");
  ExpectOwnFailure(FailureOf([&] { LoginIDP("nobody", "pw"); }), "loginIDP", "用户名或者密码错误。");
  ExpectOwnFailure(FailureOf([&] { LoginIDP("dora", "pw"); }), "loginIDP", "账号被锁定。");
  // After three failed logins there is no session, so the name lookup gives the empty text.
  EXPECT_EQ(Api().Call("getLKUserName"), Variant(""));  // nobody signed in
}

// A server error page at /idpSSO gives loginIDP's own second-step message. A 200 page missing one
// input (here iv) surfaces instead as automation error 5 with the generic description, and its
// source names the class and method.
TEST_F(SignOn, SecondStepFailures) {
  // An error page of the sign-on host's server.
  service->Reply(Hosts().sso, "/idpSSO", "<html><title>Apache Tomcat - Error report</title></html>", 500);
  ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", "登录到IDP失败:");
  // A page without one of the five values.
  service->Reply(Hosts().sso, "/idpSSO",
                 "<input name=\"SAMLResponse\" value=\"s\"><input name=\"ssoToken\" value=\"t\">"
                 "<input name=\"checkTime\" value=\"c\"><input name=\"cipherCode\" value=\"x\">");
  Failure f = FailureOf([&] { LoginIDP(); });
  EXPECT_EQ(f.code, AutomationCode(5));
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi.loginIDP");
  EXPECT_EQ(f.description, "无效的过程调用或参数");
}

// loginIDP trims the name and password it sends but leaves the caller's by-reference variables
// unchanged. The entity id goes untrimmed. Inner spaces survive trimming: "al ice" is posted as
// al%20ice and becomes the signed-in name.
TEST_F(SignOn, CredentialsAreSentTrimmedAndTheCallersVariablesStay) {
  service->AddUser("al ice", "pw");
  std::string user = "  alice  ", pwd = " s3cret\t", entity = " ent 1 ";
  // The result is discarded; only the posted form and the caller's variables matter here.
  Object(Api().Call("loginIDP", Ref(user), Ref(pwd), Ref(entity)));
  EXPECT_EQ(user, "  alice  ");
  EXPECT_EQ(pwd, " s3cret\t");
  EXPECT_EQ(entity, " ent 1 ");
  LoginIDP("al ice", "pw");
  auto posts = To(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet");
  // One post to the first-step servlet per loginIDP call, in call order.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Field("name"), "alice");
  EXPECT_EQ(posts[0].Field("password"), "s3cret");
  EXPECT_EQ(posts[0].Field("entityId"), " ent 1 ");  // the entity id goes as given
  // The ampersands on both sides make the match the whole name field, not the tail of a longer
  // value.
  EXPECT_NE(posts[1].body.find("&name=al%20ice&"), std::string::npos) << posts[1].body;
  EXPECT_EQ(Api().Call("getLKUserName"), Variant("al ice"));
}

// The session is not held by one object. The first object signs in, a second object made before
// the sign-in fetches the token, and a third one uses it.
TEST_F(SignOn, TheSignInIsSeenByEveryLaterObject) {
  Object first = Api();
  Object second = Api();
  std::string user = "alice", pwd = "s3cret";
  first.Call("loginIDP", Ref(user), Ref(pwd));
  const std::string token = second.Call("NewToken").ToText();
  EXPECT_EQ(Api().Call("getLKUserName"), Variant("alice"));
  EXPECT_EQ(Api().Call("LoginAPI", token, "alice"), Variant(true));
}

// The name is the reply with every CR and LF removed wherever they occur, while spaces stay.
// "a\rb\nc\r\n\r\n" gives "abc" and " x " stays " x ". The request carries its aim in the query
// and has an empty body.
TEST_F(SignOn, UserNameIsTheReplyWithoutLineBreaks) {
  EXPECT_EQ(Api().Call("getLKUserName"), Variant(""));
  // Each Reply replaces the previous answer for the path, so each iteration sees only its own
  // reply.
  for (auto [reply, name] : {std::pair{"bob\r\n", "bob"}, {"a\rb\nc\r\n\r\n", "abc"}, {" x ", " x "}}) {
    service->Reply(Hosts().sso, "/sso/checkIfLoginAction.do", reply);
    EXPECT_EQ(Api().Call("getLKUserName"), Variant(name));
  }
  auto asked = To(Hosts().sso, "/sso/checkIfLoginAction.do");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].target, "/sso/checkIfLoginAction.do?aim=getUserName");
  EXPECT_EQ(asked[0].body, "");
  // Routing the sign-on host's port 443 to a closed local port makes the lookup fail to connect.
  // That shows up as the empty name, not as a raised error.
  UseService("service-ca.pem", Hosts().sso + ":443:127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_EQ(Api().Call("getLKUserName"), Variant(""));
}

// A token is accepted when it has 1 to 39 characters counted as text, not bytes. 39 three-byte
// characters (117 bytes) pass. 40 letters fail, as do those 39 characters plus one letter, and so
// does an empty reply. Spaces count and are kept, so " t " comes back as sent.
TEST_F(SignOn, TokensAreOneTo39Characters) {
  const std::string chinese39 = [] {
    std::string s;
    for (int i = 0; i < 39; ++i) s += "\xE7\xA5\xA8";  // 票: one unit, three bytes
    return s;
  }();
  struct Case {
    std::string reply;
    bool ok;
  } cases[] = {
      {std::string(39, 't'), true}, {" t ", true}, {chinese39, true}, {std::string(40, 't'), false},
      {chinese39 + "x", false},     {"", false},
  };
  for (const auto& c : cases) {
    // The reply replaces the fake service's own token answer, so NewToken succeeds here without a
    // sign-in.
    service->Reply(Hosts().sso, "/sso/applyForTokenAction.do", c.reply);
    if (c.ok)
      EXPECT_EQ(Api().Call("NewToken"), Variant(c.reply));
    else
      ExpectOwnFailure(FailureOf([&] { Api().Call("NewToken"); }), "NewToken", "获取票据失败，您需要先登录澜图网。");
  }
  auto asked = To(Hosts().sso, "/sso/applyForTokenAction.do");
  ASSERT_FALSE(asked.empty());
  // Only the first request's target is checked; its query carries desire=sure.
  EXPECT_EQ(asked[0].target, "/sso/applyForTokenAction.do?desire=sure");
}

// Without a session, what the sign-on host answers is not an acceptable token, so NewToken raises
// its own message.
TEST_F(SignOn, WithoutSignInThereIsNoToken) {
  // The sign-on host answers its login page.
  ExpectOwnFailure(FailureOf([&] { Api().Call("NewToken"); }), "NewToken", "获取票据失败，您需要先登录澜图网。");
}

// LoginAPI trims both the token and the user name and sends them in the query, with the API host's
// handler as relayState. It then posts the six fields of the returned page to that handler, in
// page order.
TEST_F(SignOn, TokenLoginsSendTheTrimmedUserAndTheRelayTarget) {
  LoginIDP();
  const std::string token = Api().Call("NewToken").ToText();
  EXPECT_EQ(Api().Call("LoginAPI", "  " + token + " ", " alice "), Variant(true));
  auto asked = To(Hosts().sso, "/sso/ssoTokenLoginService");
  ASSERT_EQ(asked.size(), 1u);
  // The relay address is percent-encoded, dots included (%2E), so only letters and digits stay as
  // they are.
  EXPECT_EQ(asked[0].target, "/sso/ssoTokenLoginService?userName=alice&token=" + token +
                                 "&relayState=https%3A%2F%2Fapi%2Elarkspan%2Etest%2Fsso%2FhandleAuthResponse%2Edo");
  auto form = To(Hosts().api, "/sso/handleAuthResponse.do");
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0].FieldNames(),
            (std::vector<std::string>{"cipherCode", "iv", "ssoToken", "checkTime", "loginResult", "name"}));
  EXPECT_EQ(form[0].Field("name"), "alice");
}

// A token the service refuses, or one issued to another user, gives false rather than a raised
// error, and nothing is posted to either target host. An unreachable sign-on host also gives
// false.
TEST_F(SignOn, ARefusedTokenAnswersFalse) {
  LoginIDP();
  EXPECT_EQ(Api().Call("LoginAPI", "not-a-token", "alice"), Variant(false));
  EXPECT_EQ(Api().Call("LoginService", "not-a-token", "alice"), Variant(false));
  const std::string token = Api().Call("NewToken").ToText();
  // The token was issued to alice, so asking for bob is refused.
  EXPECT_EQ(Api().Call("LoginAPI", token, "bob"), Variant(false));  // not bob's token
  // Nothing reached the target hosts.
  EXPECT_TRUE(To(Hosts().api, "/sso/handleAuthResponse.do").empty());
  EXPECT_TRUE(To(Hosts().service, "/sso/handleAuthResponse.do").empty());
  // The sign-on host unreachable: no sign-on form either.
  UseService("service-ca.pem", Hosts().sso + ":443:127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_EQ(Api().Call("LoginAPI", token, "alice"), Variant(false));
}

// The page the target host returns after the form post decides the result. For LoginAPI it must
// contain "loginsucceed" with no space, in either case. For LoginService it must carry the full
// title, here in an upper-case tag, and a shorter title fails. A non-matching page raises the
// method's own failure, unlike a refused token.
TEST_F(SignOn, TheLastPageDecides) {
  struct Case {
    const char* method;
    std::string host;
    const char* page;
    bool ok;
    const char* failure;
  } cases[] = {
      {"LoginAPI", Hosts().api, "<p>loginsucceed</p>", true, ""},
      {"LoginAPI", Hosts().api, "<p>LOGINSUCCEED</p>", true, ""},
      {"LoginAPI", Hosts().api, "<p>Login Succeed</p>", false, "api登录失败。"},
      {"LoginAPI", Hosts().api, "", false, "api登录失败。"},
      {"LoginService", Hosts().service, "<TITLE>澜图助手-在线管理</TITLE>", true, ""},
      {"LoginService", Hosts().service, "<title>澜图助手</title>", false, "service登录失败。"},
  };
  LoginIDP();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    service->Reply(c.host, "/sso/handleAuthResponse.do", c.page);
    // A fresh object and token for each case. The token is passed on as the Variant NewToken
    // returned.
    Object api = Api();
    const Variant token = api.Call("NewToken");
    if (c.ok)
      EXPECT_EQ(api.Call(c.method, token, "alice"), Variant(true));
    else
      ExpectOwnFailure(FailureOf([&] { api.Call(c.method, token, "alice"); }), c.method, c.failure);
  }
}

// The sign-on page decides where the form goes, so its action is checked. Each of these fails
// LoginAPI with its own message: another host, a user part before a service host, a non-http
// scheme, no action at all, and a port with nothing listening. evil.test never gets a request.
TEST_F(SignOn, TheSignOnFormIsPostedOnlyToTheServiceHosts) {
  LoginIDP();
  // evil.test is routed to the service's TLS port, so a refusal cannot come from evil.test being
  // unreachable.
  UseService("service-ca.pem",
             service->ConnectTo() + ",evil.test:443:127.0.0.1:" + std::to_string(service->HttpsPort()));
  struct Case {
    const char* label;
    std::string page;
  } cases[] = {
      {"another host", SignOnPage("https://evil.test/sso/handleAuthResponse.do")},
      {"user part before the host", SignOnPage("https://evil.test@" + Hosts().api + "/x")},
      {"not http", SignOnPage("ftp://" + Hosts().api + "/sso/handleAuthResponse.do")},
      {"no address", "<html>Access rights validated<input name=\"cipherCode\" value=\"1\"></html>"},
      {"unreachable address", SignOnPage("https://" + Hosts().api + ":9/sso/handleAuthResponse.do")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service->Reply(Hosts().sso, "/sso/ssoTokenLoginService", c.page);
    // The token "t" does not matter: the reply for the token-login path is fixed to the case's
    // page.
    ExpectOwnFailure(FailureOf([&] { Api().Call("LoginAPI", "t", "alice"); }), "LoginAPI", "api登录失败。");
  }
  // Checked over the requests of all five cases together, not just the last one.
  for (const Request& r : service->Requests()) EXPECT_NE(r.host, "evil.test") << r.target;
  // The genuine handler on the API host got nothing either, including in the case that names the
  // API host after the @.
  EXPECT_TRUE(To(Hosts().api, "/sso/handleAuthResponse.do").empty());
}

// A sound action with a missing hidden input is not LoginAPI's own failure. It surfaces as
// automation error 5 with the generic description, like a missing value in loginIDP's second step.
TEST_F(SignOn, ASignOnFormWithoutAnInputIsAGenericFailure) {
  service->Reply(Hosts().sso, "/sso/ssoTokenLoginService",
                 SignOnPage("https://" + Hosts().api + "/sso/handleAuthResponse.do", "loginResult"));
  Failure f = FailureOf([&] { Api().Call("LoginAPI", "t", "alice"); });
  EXPECT_EQ(f.code, AutomationCode(5));
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi.LoginAPI");
  EXPECT_EQ(f.description, "无效的过程调用或参数");
}

// LoginAssistant takes no token: it asks for one itself, and without a session it gives false.
// Once signed in, its relayState points at the assistant's handler over plain http, with the
// account page nested inside. It then follows the redirect to that page with GET.
TEST_F(SignOn, AssistantLoginFetchesItsOwnTokenAndFollowsTheRelay) {
  EXPECT_EQ(Api().Call("LoginAssistant"), Variant(false));  // nobody signed in: no token
  LoginIDP();
  // Clearing after the sign-in so the single token-login request below is the assistant's.
  service->ClearRequests();
  EXPECT_EQ(Api().Call("LoginAssistant"), Variant(true));
  auto asked = To(Hosts().sso, "/sso/ssoTokenLoginService");
  ASSERT_EQ(asked.size(), 1u);
  // The inner RelayState stays percent-encoded in the expected value, dots included.
  const std::string relay = "http://" + Hosts().assistant + "/sso/handleAuthResponse.do?RelayState=http%3A%2F%2F" +
                            "assistant%2Elarkspan%2Etest" + "%2Fmyaccount%2Findex%2Edo";
  EXPECT_EQ(asked[0].Query("relayState"), relay);
  auto landed = To(Hosts().assistant, "/myaccount/index.do");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].method, "GET");  // the redirect after the form post

  // A login page served in place of the account page counts as failure and raises LoginAssistant's
  // own message.
  service->Reply(Hosts().assistant, "/myaccount/index.do", "<title>请登录</title>");
  ExpectOwnFailure(FailureOf([&] { Api().Call("LoginAssistant"); }), "LoginAssistant", "澜图助手登录失败。");
}

// BuildTokenLoginUrl fetches a fresh token for the signed-in user and builds the token-login
// address. The user name is percent-encoded as UTF-8 bytes, and the target is encoded into
// relayState with ? and = escaped.
TEST_F(SignOn, TokenLoginAddresses) {
  service->AddUser("\xE5\xBC\xA0\xE4\xB8\x89", "pw");  // 张三
  LoginIDP("\xE5\xBC\xA0\xE4\xB8\x89", "pw");
  const std::string url = Api().Call("BuildTokenLoginUrl", "http://x/y?a=1").ToText();
  const std::string lead = "https://" + Hosts().sso + "/sso/ssoTokenLoginService?userName=%E5%BC%A0%E4%B8%89&token=";
  const std::string tail = "&relayState=http%3A%2F%2Fx%2Fy%3Fa%3D1";
  ASSERT_TRUE(url.starts_with(lead)) << url;
  ASSERT_TRUE(url.ends_with(tail)) << url;
  // Everything between the fixed lead and tail must be the token, so the length in between checks
  // its size.
  EXPECT_EQ(url.size() - lead.size() - tail.size(), 32u);  // a new token
  // The address signs in.
  Variant none = Variant::Nothing();
  // Posting the built address with no fields returns the validation page, whose form action is the
  // given target, unencoded.
  const std::string page = CreateObject("Webrelay.WebRequest").Call("PostData", url, Ref(none)).ToText();
  EXPECT_NE(page.find("Access rights validated"), std::string::npos);
  EXPECT_NE(page.find("ACTION=\"http://x/y?a=1\""), std::string::npos);
}

// The sign-on certificate must chain to the configured authority and name the host. loginIDP fails
// with the bare network message when no authority is set, and when a trusted certificate names
// another host. In the second case the impostor's handler never runs.
TEST_F(SignOn, CertificatesOfTheSignOnHostAreChecked) {
  // An authority that is not trusted.
  UseService("");
  ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", kNetwork);
  // A trusted certificate that names another host.
  std::filesystem::create_directories(app.Path() + "other");
  tlsfixture::Files other = tlsfixture::Make(app.Path() + "other");
  Loopback impostor(other);
  bool reached = false;
  impostor.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content("OK1", "text/plain");
  });
  // The impostor's authority is trusted here, so only the name check can refuse it.
  UseService(other.caCert, Hosts().sso + ":443:127.0.0.1:" + std::to_string(impostor.Port()));
  ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", kNetwork);
  EXPECT_FALSE(reached);
  // The fake service saw nothing either, since the sign-on host's port 443 now leads to the
  // impostor.
  EXPECT_TRUE(service->Requests().empty());
}

// A host outside the settings, with a certificate the settings trust, serving https and
// plain http and recording what it receives; the sign-on host's plain http port leads to
// it too.
class Redirects : public SignOn {
 protected:
  // One combined file trusts both authorities, so a redirect to foreign.test would pass the
  // certificate check and only the redirect rule can stop it. The sign-on host's port 80 leads to
  // the plain recorder, so a downgrade to http on the same host would be recorded too.
  void SetUp() override {
    SignOn::SetUp();
    foreignCerts = MakeCertificates(app.Path(), "foreign", {"foreign.test"});
    app.Write("both-ca.pem", testsupport::ReadFile(certs.caCert) + testsupport::ReadFile(foreignCerts.caCert));
    foreignTls = Record(std::make_unique<Loopback>(foreignCerts));
    foreignPlain = Record(std::make_unique<Loopback>());
    const std::string tlsPort = std::to_string(foreignTls->Port()), plainPort = std::to_string(foreignPlain->Port());
    UseService("both-ca.pem", service->ConnectTo() + ", foreign.test:443:127.0.0.1:" + tlsPort +
                                  ", foreign.test:80:127.0.0.1:" + plainPort + ", " + Hosts().sso +
                                  ":80:127.0.0.1:" + plainPort);
  }
  // The recorders are destroyed first, while the base fixture is still intact.
  void TearDown() override {
    foreignTls.reset();
    foreignPlain.reset();
    SignOn::TearDown();
  }
  // One handler serves both POST and GET. It logs the Host header, method, target and body under
  // the mutex, because the test reads foreignSeen from its own thread, and it answers "OK1".
  std::unique_ptr<Loopback> Record(std::unique_ptr<Loopback> server) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      foreignSeen.push_back(req.get_header_value("Host") + " " + req.method + " " + req.target + " " + req.body);
      res.set_content("OK1", "text/plain");
    };
    server->Post(".*", handler);
    server->Get(".*", handler);
    return server;
  }

  Certificates foreignCerts;
  std::unique_ptr<Loopback> foreignTls, foreignPlain;
  std::mutex mutex;
  std::vector<std::string> foreignSeen;
};

// Each 301, 302, 307 or 308 away from the servlet fails loginIDP with the network message. That
// holds for another host, plain http, a protocol-relative address, a different service host, and
// the same sign-on host over http. The recorders see nothing, and the only requests are TLS posts
// to the servlet.
TEST_F(Redirects, ThePasswordNeverFollowsARedirectToAnotherHostOrToPlainHttp) {
  struct Case {
    int status;
    std::string location;
  } cases[] = {
      {307, "https://foreign.test/steal"},
      {308, "https://foreign.test/steal"},
      {302, "https://foreign.test/steal"},
      {301, "//foreign.test/steal"},
      {307, "http://foreign.test/steal"},
      {307, "http://" + Hosts().sso + "/sso/loginSPProvideLoginInfoServlet"},  // the same host in clear
      {307, "https://" + Hosts().api + "/steal"},  // a service host, but not the one the form was for
      {308, "https://" + Hosts().api + "/steal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    service->Script(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet",
                    [&c](const Request&, httplib::Response& res) { res.set_redirect(c.location, c.status); });
    ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", kNetwork);
  }
  std::lock_guard lock(mutex);
  // front() is only evaluated for the failure message, which is streamed only when foreignSeen is
  // not empty.
  EXPECT_TRUE(foreignSeen.empty()) << foreignSeen.front();
  for (const Request& r : service->Requests()) {
    EXPECT_EQ(r.path, "/sso/loginSPProvideLoginInfoServlet") << r.host << r.target;
    EXPECT_TRUE(r.tls);
  }
}

// A 307 to another path on the same host over https is followed with the same body, and the moved
// page's status word decides the result.
TEST_F(Redirects, ARedirectWithinTheHostKeepsTheForm) {
  service->Script(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet",
                  [](const Request&, httplib::Response& res) { res.set_redirect("/sso/moved", 307); });
  service->Reply(Hosts().sso, "/sso/moved", "userLocked");
  ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", "账号被锁定。");
  auto moved = To(Hosts().sso, "/sso/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].body, kLoginForm);
  EXPECT_TRUE(moved[0].tls);
}

// Stops any trickled reply before the base teardown, so no reply is still being written when the
// service goes away.
class SlowSignOn : public SignOn {
 protected:
  void TearDown() override {
    trickle.Stop();
    SignOn::TearDown();
  }
  Trickle trickle;
};

TEST_F(SlowSignOn, AStalledOrCutOffSignOnIsANetworkFailure) {
  // Shortened limits: less than 100 bytes a second for one second counts as stalled.
  UseService("service-ca.pem", {}, "LowSpeedLimit=100\nLowSpeedTime=1\n");
  // Two bytes a second is under the 100-byte limit. The truncated reply begins with a valid "OK"
  // id, so a post to /idpSSO would mean the partial reply was taken as a first reply.
  struct Case {
    const char* label;
    Handler reply;
  } cases[] = {
      {"two bytes a second",
       [this](const Request&, httplib::Response& res) { trickle.Reply(res, 2, std::chrono::seconds(1)); }},
      {"100,000 bytes declared, closed after 900",
       [](const Request&, httplib::Response& res) { TruncatedReply(res, "OK7f3a", 100000, 900); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service->Script(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet", c.reply);
    ExpectOwnFailure(FailureOf([&] { LoginIDP(); }), "loginIDP", kNetwork);
  }
  EXPECT_TRUE(To(Hosts().sso, "/idpSSO").empty()) << "a cut-off answer is not posted on";
}

// Collects the value of each uncommented key in [Hosts] up to its first colon and expects six
// names, all ending in .invalid. With those settings loginIDP must fail with the network message.
TEST_F(WebrelayTest, TheSampleSettingsNameOnlyReservedHostsAndFailAtOnce) {
  const std::string sample = testsupport::ReadFile(SAMPLE_WEBRELAY_SETTINGS);
  std::istringstream in(sample);
  std::string line, section;
  std::vector<std::string> hosts;
  while (std::getline(in, line)) {
    // Strips a trailing CR so that CRLF files still give exact section names.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) section = line;
    const std::size_t eq = line.find('=');
    // The length runs from after '=' to the first ':' after it; "Key=a.invalid:443" gives
    // "a.invalid". Without a colon, find returns npos, the length is huge and substr takes the
    // rest of the line.
    if (section == "[Hosts]" && !line.starts_with(";") && eq != std::string::npos)
      hosts.push_back(line.substr(eq + 1, line.find(':', eq) - eq - 1));
  }
  ASSERT_EQ(hosts.size(), 6u);
  for (const std::string& host : hosts) EXPECT_TRUE(host.ends_with(".invalid")) << host;

  Settings(sample);
  std::string user = "alice", pwd = "s3cret";
  ExpectOwnFailure(FailureOf([&] { CreateObject("Webrelay.LarkspanApi").Call("loginIDP", Ref(user), Ref(pwd)); }),
                   "loginIDP", kNetwork);
}

TEST_F(SignOn, MissingComponentsFailTheCall) {
  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_STANDINS), S_OK);
  Failure f = FailureOf([&] { LoginIDP(); });
  EXPECT_EQ(f.code, REGDB_E_CLASSNOTREG);  // the result dictionary cannot be made
  EXPECT_EQ(f.source, "PXR.Dictionary");
  EXPECT_EQ(f.description, "没有注册类");
}

}  // namespace
