// Registration (with the club sign-up that follows it) and password change against the fake
// online service, and the XML answer rules they share.
#include <gtest/gtest.h>

#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

// Tests of the library's API object calling Register and ChangePassword against FakeService. The
// tests check results through what the service recorded: its accounts and club members, and every
// request body, target and order. Answers are bent per endpoint with Reply so that refusals,
// malformed XML and bad addresses reach the library's own failure texts. Registration goes through
// portal.do (commonReg), then the sign-on chain and token login as the new user, then regClub on
// service.do, and finally a POST to the address in that answer.
class Account : public ServiceTest {
 protected:
  // The strings go in through Ref, and the first test checks that the caller's variables are
  // unchanged afterwards. This two-argument form sends an empty source and no e-mail.
  Variant Register(std::string user, std::string pwd) { return Api().Call("Register", Ref(user), Ref(pwd)); }
  Variant Register(std::string user, std::string pwd, std::string source, std::string email) {
    return Api().Call("Register", Ref(user), Ref(pwd), Ref(source), Ref(email));
  }
  // Shorthand for the recorded requests to one host and query-less path, in arrival order.
  std::vector<Request> To(const std::string& host, const std::string& path) const {
    return service->RequestsTo(host, path);
  }
  // service.do also takes the changePwd action, so this reply changes that answer as well.
  void RegClubAnswers(const std::string& reply) { service->Reply(Hosts().api, "/api/service.do", reply); }
};

TEST_F(Account, RegisterSignsTheNewUserUpSignsInAndJoinsTheClub) {
  // The expected portal.do body shows userName trimmed to "bob" while the password keeps its blank
  // (pw%201), and an empty e-mail adds no email field.
  std::string user = " bob ", pwd = "pw 1", source = "desk", email = "";
  EXPECT_EQ(Api().Call("Register", Ref(user), Ref(pwd), Ref(source), Ref(email)), Variant(true));
  EXPECT_EQ(user, " bob ");  // the caller's variables stay
  EXPECT_EQ(pwd, "pw 1");

  EXPECT_TRUE(service->HasUser("bob"));
  EXPECT_EQ(service->PasswordOf("bob"), "pw 1");
  EXPECT_TRUE(service->InClub("bob"));
  EXPECT_EQ(Api().Call("getLKUserName"), Variant("bob"));  // signed in as the new user

  // The order of the exchanges.
  std::vector<std::string> steps;
  // One "host+path" entry per recorded request. The expected list below is registration, the
  // two-step sign-on and token login, regClub, the club sync, then a sign-on check.
  for (const Request& r : service->Requests()) steps.push_back(r.host + r.path);
  const std::vector<std::string> expected = {
      Hosts().api + "/api/portal.do",
      Hosts().sso + "/sso/loginSPProvideLoginInfoServlet",
      Hosts().sso + "/idpSSO",
      Hosts().sso + "/sso/applyForTokenAction.do",
      Hosts().sso + "/sso/ssoTokenLoginService",
      Hosts().api + "/sso/handleAuthResponse.do",
      Hosts().api + "/api/service.do",
      Hosts().assistant + "/club/sync.do",
      Hosts().sso + "/sso/checkIfLoginAction.do",
  };
  EXPECT_EQ(steps, expected);

  auto reg = To(Hosts().api, "/api/portal.do");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].body, "action=commonReg&userName=bob&password=pw%201&source=desk");
  EXPECT_EQ(To(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet")[0].Field("name"), "bob");
  auto club = To(Hosts().api, "/api/service.do");
  ASSERT_EQ(club.size(), 1u);
  EXPECT_EQ(club[0].body, "action=regClub");
  auto sync = To(Hosts().assistant, "/club/sync.do");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].method, "POST");
  EXPECT_EQ(sync[0].target, "/club/sync.do?user=bob&from=api");  // the answer's address, unescaped
  EXPECT_EQ(sync[0].body, "");
}

TEST_F(Account, RegisterFormFields) {
  // Each case gives its own user name, and each expects exactly one portal.do POST with this body.
  struct Case {
    const char* label;
    std::function<Variant()> call;
    const char* body;
  } cases[] = {
      {"no optional arguments", [this] { return Register("u1", "p"); },
       "action=commonReg&userName=u1&password=p&source="},
      {"empty e-mail", [this] { return Register("u2", "p", "src", ""); },
       "action=commonReg&userName=u2&password=p&source=src"},
      {"e-mail", [this] { return Register("u3", "p", " src ", " a@b.cn "); },
       "action=commonReg&userName=u3&password=p&source=src&email=a%40b%2Ecn"},
      {"e-mail of blanks", [this] { return Register("u4", "p", "src", "   "); },
       "action=commonReg&userName=u4&password=p&source=src&email="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The requests are cleared first so that To sees only this case's registration.
    service->ClearRequests();
    EXPECT_EQ(c.call(), Variant(true));
    auto reg = To(Hosts().api, "/api/portal.do");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].body, c.body);
  }
}

TEST_F(Account, XmlAnswersOfTheRegistration) {
  // op prefixes every description. Non-XML or empty replies get the network text. A refusal gets
  // ":" plus returnMsg, or "." when there is none. Only a returnCode of exactly "0" passes, so
  // "00" and " 0" are refusals. In the last case the external entity is dropped unexpanded,
  // leaving "ab".
  const std::string op = "注册澜图网账号";
  struct Case {
    const char* label;
    std::string reply;
    std::string description;
  } cases[] = {
      {"HTML page", "<html><body>502 Bad Gateway</body></html", op + "异常,请检查网络是否正常"},
      {"empty reply", "", op + "异常,请检查网络是否正常"},
      {"refused with a message", XmlAnswer("2", "用户名已存在"), op + "发生错误:用户名已存在"},
      {"code 00", "<response><returnCode>00</returnCode><returnMsg>m</returnMsg></response>", op + "发生错误:m"},
      {"code with a blank", "<response><returnCode> 0</returnCode></response>", op + "发生错误."},
      {"entity not expanded",
       "<?xml version=\"1.0\"?><!DOCTYPE response [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<response><returnCode>1</returnCode><returnMsg>a&x;b</returnMsg></response>",
       op + "发生错误:ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service->Reply(Hosts().api, "/api/portal.do", c.reply);
    ExpectOwnFailure(FailureOf([&] { Register("carol", "pw"); }), "Register", c.description);
  }
  // No failed registration went on to the sign-on step.
  EXPECT_TRUE(To(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet").empty());  // no club sign-up after a failure
}

TEST_F(Account, AnAnswerWithoutReturnCodeIsAGenericFailure) {
  service->Reply(Hosts().api, "/api/portal.do", "<response><returnMsg>x</returnMsg></response>");
  Failure f = FailureOf([&] { Register("carol", "pw"); });
  // A reply with no returnCode element gives error 91 with a generic description instead of the
  // op-prefixed text.
  EXPECT_EQ(f.code, AutomationCode(91));
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi.Register");
  EXPECT_EQ(f.description, "对象变量或 With 块变量未设置");
}

TEST_F(Account, ClubSignUpFailures) {
  const std::string evil = "http://evil.test/club/sync.do";
  struct Case {
    const char* label;
    std::string reply;
    std::string description;
  } cases[] = {
      {"not XML", "<html>oops", "SyncClub发生异常,请检查网络是否正常"},
      {"refused with a message", XmlAnswer("5", "俱乐部维护"), "SyncClub发生错误:俱乐部维护"},
      {"refused without a message", "<response><returnCode>7</returnCode></response>", "SyncClub发生错误."},
      {"accepted without an address", "<response><returnCode>0</returnCode></response>", "SyncClub发生错误."},
      {"an address on another host", XmlAnswer("0", evil), "SyncClub发生错误:" + evil},
      {"an address that is not http", XmlAnswer("0", "file:///etc/passwd"), "SyncClub发生错误:file:///etc/passwd"},
  };
  UseService("service-ca.pem", service->ConnectTo() + ",evil.test:80:127.0.0.1:" + std::to_string(service->HttpPort()));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RegClubAnswers(c.reply);
    // A fresh user for each case, because every case first creates its account.
    const std::string user = "user" + std::to_string(++n);
    ExpectOwnFailure(FailureOf([&] { Register(user, "pw"); }), "Register", c.description);
    EXPECT_TRUE(service->HasUser(user));  // the account stays made
  }
  for (const Request& r : service->Requests()) EXPECT_NE(r.host, "evil.test");
  EXPECT_TRUE(To(Hosts().assistant, "/club/sync.do").empty());
}

// The club address from the answer is posted to with its query as given, and its 500 status does
// not fail the registration.
TEST_F(Account, TheClubAddressIsRequestedWhateverItAnswers) {
  const std::string address = "http://" + Hosts().assistant + "/club/other.do?x=1";
  RegClubAnswers(XmlAnswer("0", address));
  service->Reply(Hosts().assistant, "/club/other.do", "", 500);
  EXPECT_EQ(Register("dave", "pw"), Variant(true));
  auto sync = To(Hosts().assistant, "/club/other.do");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].target, "/club/other.do?x=1");
}

TEST_F(Account, ARefusedFirstLoginFailsTheRegistrationWithItsOwnText) {
  // A refusal code from the first sign-on step becomes the matching account-state text, yet the
  // account already exists.
  service->Reply(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet", "notActivateYet");
  ExpectOwnFailure(FailureOf([&] { Register("erin", "pw"); }), "Register", "账号尚未激活。");
  EXPECT_TRUE(service->HasUser("erin"));
  // A failing token or API login ends it the same way.
  service->Reply(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet", "OK1");
  // The idpSSO page is scripted with the five named fields the next step needs. An empty answer
  // from applyForTokenAction then ends in the ticket failure text.
  service->Reply(Hosts().sso, "/idpSSO",
                 "<i name=\"SAMLResponse\" value=\"s\"><i name=\"ssoToken\" value=\"t\"><i name=\"checkTime\" "
                 "value=\"c\"><i name=\"cipherCode\" value=\"x\"><i name=\"iv\" value=\"i\">");
  service->Reply(Hosts().sso, "/sso/applyForTokenAction.do", "");
  ExpectOwnFailure(FailureOf([&] { Register("fred", "pw"); }), "Register", "获取票据失败，您需要先登录澜图网。");
}

TEST_F(Account, ChangePassword) {
  service->AddUser("alice", "old");
  // The name and old password are trimmed, while the new password keeps its blank (new%20pw). The
  // POST goes over TLS to the API host.
  EXPECT_EQ(Api().Call("ChangePassword", " alice ", " old ", "new pw"), Variant(true));
  EXPECT_EQ(service->PasswordOf("alice"), "new pw");
  auto posts = To(Hosts().api, "/api/service.do");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "action=changePwd&userName=alice&oldPwd=old&newPwd=new%20pw");
  EXPECT_TRUE(posts[0].tls);

  // The old password is now "new pw", so the default handler refuses with its message.
  ExpectOwnFailure(FailureOf([&] { Api().Call("ChangePassword", "alice", "old", "x"); }), "ChangePassword",
                   "修改密码发生错误:原密码错误");
  service->Reply(Hosts().api, "/api/service.do", "<response><returnCode>1</returnCode></response>");
  ExpectOwnFailure(FailureOf([&] { Api().Call("ChangePassword", "alice", "new pw", "x"); }), "ChangePassword",
                   "修改密码发生错误.");
  service->Reply(Hosts().api, "/api/service.do", "Service Unavailable");
  ExpectOwnFailure(FailureOf([&] { Api().Call("ChangePassword", "alice", "new pw", "x"); }), "ChangePassword",
                   "修改密码异常,请检查网络是否正常");
  // With no CA file the TLS connection fails, and that gives the same network text as a non-XML
  // answer.
  UseService("");  // an untrusted certificate is no answer
  ExpectOwnFailure(FailureOf([&] { Api().Call("ChangePassword", "alice", "new pw", "x"); }), "ChangePassword",
                   "修改密码异常,请检查网络是否正常");
}

TEST_F(Account, WithoutTheXmlDocumentComponent) {
  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_STANDINS), S_OK);
  ExpectOwnFailure(FailureOf([&] { Api().Call("ChangePassword", "a", "b", "c"); }), "ChangePassword",
                   "创建Microsoft.XMLDOM失败。");
}

}  // namespace
