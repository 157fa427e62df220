// Service, user and rights queries, the free trial, the portal check, the signed-in
// service address and the opening of addresses, against the fake online service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "hooks_fixture.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

// Suffix of the description when a reply is not usable XML or is empty; each plain action puts its
// own operation name in front of it.
const char* const kNetwork = "异常,请检查网络是否正常";

// Fixture over the fake online service with one known user; hooks records the message boxes shown
// while a test runs.
class Services : public ServiceTest {
 protected:
  // The user is added right after the base fixture starts the service, so it exists before any
  // test signs in.
  void SetUp() override {
    ServiceTest::SetUp();
    service->AddUser("alice", "s3cret");
  }
  // Sign-in takes two steps. loginIDP, given the credentials by reference, must yield an object;
  // then LoginAPI, given a fresh token and the user name, must answer true. Tests that query as a
  // signed-in user call this first.
  void SignIn() {
    std::string user = "alice", pwd = "s3cret";
    ASSERT_TRUE(Object(Api().Call("loginIDP", Ref(user), Ref(pwd))));
    ASSERT_EQ(Api().Call("LoginAPI", Api().Call("NewToken"), "alice"), Variant(true));
  }
  // The requests the fake service received for one host and path, in the order they arrived.
  std::vector<Request> To(const std::string& host, const std::string& path) const {
    return service->RequestsTo(host, path);
  }
  // Sets the fixed reply of the API host for one path; it stays until it is replaced.
  void ApiAnswers(const std::string& path, const std::string& reply) { service->Reply(Hosts().api, path, reply); }

  HookScope hooks;
};

// --- plain actions and the registration of a data set -------------------------------------

TEST_F(Services, PlainActionsPostTheirFormsAndReadTheXmlAnswer) {
  // For each action this gives its arguments, the path and exact form body it must post, and the
  // operation name that starts its failure descriptions.
  struct Method {
    const char* name;
    std::vector<Variant> args;
    const char* path;
    const char* body;
    const char* operation;
  } methods[] = {
      {"discardService",
       {" s1 ", " t 1 "},
       "/api/service.do",
       "action=discardService&serviceId=s1&productType=t%201",
       "作废服务"},
      {"hideService", {"\ts2 "}, "/api/service.do", "action=hiddenService&serviceId=s2", "隐藏服务"},
      {"GetAppStoreCommment", {" 42 "}, "/api/portal.do", "action=getComments&appId=42", "获取评论信息"},
  };
  // Arguments are trimmed before they are encoded: " t 1 " becomes "t 1" and is posted as t%201,
  // and "\ts2 " becomes s2.
  for (auto& m : methods) {
    SCOPED_TRACE(m.name);
    const std::string op = m.operation;
    // Each reply with the failure it must cause; nullopt means success. A returnCode of "0 " with
    // a trailing blank is not taken as zero. A rejection adds the reply's message after a colon,
    // or ends in a period when there is none. HTML and an empty body both get the network suffix.
    struct Reply {
      std::string xml;
      std::optional<std::string> failure;
    } replies[] = {
        {XmlAnswer("0", "ok"), std::nullopt},
        {XmlAnswer("3", "服务不存在"), op + "发生错误:服务不存在"},
        {"<response><returnCode>0 </returnCode></response>", op + "发生错误."},
        {"<html><body>维护中<br></body></html>", op + kNetwork},
        {"", op + kNetwork},
    };
    for (auto& r : replies) {
      // Requests are cleared for each reply, so every round must post exactly one request, whether
      // the call succeeds or fails.
      service->ClearRequests();
      ApiAnswers(m.path, r.xml);
      Variant result;
      // Invoke passes the argument vector as it is, so each method gets its own argument count.
      Failure f = FailureOf([&] { result = Api().Invoke(m.name, DISPATCH_METHOD, m.args); });
      if (r.failure) {
        ExpectOwnFailure(f, m.name, *r.failure);
      } else {
        EXPECT_FALSE(f.raised) << f.description;
        // On success GetAppStoreCommment answers Nothing, while the two service actions answer
        // true.
        if (std::string(m.name) == "GetAppStoreCommment")
          EXPECT_TRUE(result.IsNothing());
        else
          EXPECT_EQ(result, Variant(true));
      }
      auto posts = To(Hosts().api, m.path);
      ASSERT_EQ(posts.size(), 1u);
      // Each post goes over TLS, whatever the reply turns out to be.
      EXPECT_TRUE(posts[0].tls);
      EXPECT_EQ(posts[0].body, m.body);
    }
  }
}

// An accepted reply makes the call answer the text of its siid element.
TEST_F(Services, RegisterAccountAnswersTheServiceInstanceId) {
  ApiAnswers("/api/service.do",
             "<response><returnCode>0</returnCode><returnMsg>ok</returnMsg><siid>SI-7</siid></response>");
  // The product name is trimmed but keeps its inner blank, and the entry info with '&' still
  // arrives as one field, so the value is encoded in the body and does not split the form.
  EXPECT_EQ(Api().Call("RegisterAccount", " 澜图 ZAM ", "5.1", "账套 一", "e&1", "{G}"), Variant("SI-7"));
  auto posts = To(Hosts().api, "/api/service.do");
  ASSERT_EQ(posts.size(), 1u);
  // The field order is fixed: the action first, then the five arguments in call order.
  EXPECT_EQ(posts[0].FieldNames(), (std::vector<std::string>{"action", "zamProductName", "zamVersionNum", "serviceName",
                                                             "entryInfo", "guid"}));
  EXPECT_EQ(posts[0].Field("action"), "regzamdb");
  EXPECT_EQ(posts[0].Field("zamProductName"), "澜图 ZAM");
  EXPECT_EQ(posts[0].Field("serviceName"), "账套 一");
  EXPECT_EQ(posts[0].Field("entryInfo"), "e&1");

  const std::string op = "注册判定接口错误";
  // RegisterAccount uses its own operation text, and its unparseable-reply suffix starts with a
  // comma instead of using kNetwork.
  struct Case {
    std::string reply;
    std::string description;
  } cases[] = {
      {XmlAnswer("9", "重复注册"), op + ":重复注册"},
      {"<response><returnCode>9</returnCode></response>", op + "."},
      {"not xml", op + ",请检查网络是否正常"},
  };
  for (auto& c : cases) {
    ApiAnswers("/api/service.do", c.reply);
    ExpectOwnFailure(FailureOf([&] { Api().Call("RegisterAccount", "p", "v", "s", "e", "g"); }), "RegisterAccount",
                     c.description);
  }
  // An accepted answer without the id is the generic "object not set".
  ApiAnswers("/api/service.do", XmlAnswer("0", "ok"));
  // An accepted reply with no siid fails with AutomationCode(91), and the source names the class
  // and the method.
  Failure f = FailureOf([&] { Api().Call("RegisterAccount", "p", "v", "s", "e", "g"); });
  EXPECT_EQ(f.code, AutomationCode(91));
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi.RegisterAccount");
}

// --- list answers --------------------------------------------------------------------------

struct ListCase {
  // Shown by SCOPED_TRACE, so a failing assertion names its case.
  const char* label;
  const char* method;
  const char* path;
  std::string reply;
  std::optional<std::vector<Entries>> rows;  // none: no object
  std::string failure;                       // when set, the call fails with it
};

// A list is read only when the action element names that method's own list, in any case
// ("VASERVICELIST" is accepted). Another marker answers Nothing. Whether an empty reply answers
// Nothing or fails differs by method, and each method fails on unparseable XML with its own text.
TEST_F(Services, ListAnswers) {
  // findVAList also needs a returnMsg equal to success in any case: "SuCcEsS" passes, "Success "
  // with a trailing blank fails with the message quoted, and a missing returnMsg fails with its
  // own text.
  const std::string va = "<response><action>vaServiceList</action><returnMsg>SuCcEsS</returnMsg><vaServiceList>";
  // The service list carries returnCode 1 and is still read, so findServiceList does not check the
  // return code.
  const std::string services = "<response><action>serviceList</action><returnCode>1</returnCode><serviceList>";
  const std::string main = "<response><action>mainServiceList</action><mainServiceList>";
  // GetUserList reads only a reply without a returnCode: the "with a returnCode" case answers
  // Nothing even though the list is there.
  const std::string users = "<response><action>getCorpUserInfo</action><corpUserInfoList>";
  // Each row maps child element names to their text. A repeated name keeps the last value (the
  // second row's name is "b", not "a"), a nested element gives its joined text ("xy"), an empty
  // element gives "", and &amp; is decoded to '&'.
  const std::vector<ListCase> cases = {
      {"value-added services", "findVAList", "/api/service.do",
       va + "<vaservice><id>1</id><name>发票</name></vaservice>\n  "
            "<vaservice><id>2</id><name>a</name><note><b>x</b>y</note>"
            "<name>b</name></vaservice></vaServiceList></response>",
       std::vector<Entries>{{{"id", "1"}, {"name", "发票"}}, {{"id", "2"}, {"name", "b"}, {"note", "xy"}}}, ""},
      {"value-added services, none", "findVAList", "/api/service.do", va + "</vaServiceList></response>",
       std::vector<Entries>{}, ""},
      {"value-added services, capital marker", "findVAList", "/api/service.do",
       "<response><ACTION>VASERVICELIST</ACTION><returnMsg>success</returnMsg><vaServiceList><vaservice><id>3</id>"
       "</vaservice></vaServiceList></response>",
       std::vector<Entries>{{{"id", "3"}}}, ""},
      {"value-added services, another marker", "findVAList", "/api/service.do",
       "<response><action>serviceList</action><returnMsg>success</returnMsg></response>", std::nullopt, ""},
      {"value-added services, empty reply", "findVAList", "/api/service.do", "", std::nullopt, ""},
      {"value-added services, no returnMsg", "findVAList", "/api/service.do",
       "<response><action>vaServiceList</action></response>", std::nullopt, "取增值服务列表时服务器返回错误。"},
      {"value-added services, success and a blank", "findVAList", "/api/service.do",
       "<response><action>vaServiceList</action><returnMsg>Success </returnMsg></response>", std::nullopt,
       "取增值服务列表时服务器返回错误:Success "},
      {"value-added services, not XML", "findVAList", "/api/service.do", "<action>vaServiceList</action><x>",
       std::nullopt, "取增值服务列表时，不能正确解析XML。"},
      {"services", "findServiceList", "/api/service.do",
       services + "<service><siId>11</siId><siName>A &amp; B</siName></service><service><siId>12</siId></service>"
                  "</serviceList></response>",
       std::vector<Entries>{{{"siId", "11"}, {"siName", "A & B"}}, {{"siId", "12"}}}, ""},
      {"services, another marker", "findServiceList", "/api/service.do", XmlAnswer("0", "ok", "vaServiceList"),
       std::nullopt, ""},
      {"services, empty reply", "findServiceList", "/api/service.do", "", std::nullopt, "取服务列表时，返回空。"},
      {"services, not XML", "findServiceList", "/api/service.do", "<action>serviceList</action><br>", std::nullopt,
       "取服务列表时，不能正确解析XML。"},
      {"main services", "findMainServiceTypeList", "/api/portal.do",
       main + "<mainservice><msId>m1</msId></mainservice><mainservice><msId>m2</msId><x/></mainservice>"
              "</mainServiceList></response>",
       std::vector<Entries>{{{"msId", "m1"}}, {{"msId", "m2"}, {"x", ""}}}, ""},
      {"main services, empty reply", "findMainServiceTypeList", "/api/portal.do", "", std::nullopt, ""},
      {"main services, another marker", "findMainServiceTypeList", "/api/portal.do", "<response/>", std::nullopt, ""},
      {"main services, not XML", "findMainServiceTypeList", "/api/portal.do", "<action>mainServiceList</action>&",
       std::nullopt, "取主服务类型列表时，不能正确解析XML。"},
      {"users", "GetUserList", "/api/service.do",
       users + "<corpUser><logonName>alice</logonName><name>爱丽丝</name></corpUser><corpUser><logonName>bob"
               "</logonName></corpUser></corpUserInfoList></response>",
       std::vector<Entries>{{{"logonName", "alice"}, {"name", "爱丽丝"}}, {{"logonName", "bob"}}}, ""},
      {"users, none", "GetUserList", "/api/service.do", users + "</corpUserInfoList></response>",
       std::vector<Entries>{}, ""},
      {"users, with a returnCode", "GetUserList", "/api/service.do",
       "<response><action>getCorpUserInfo</action><returnCode>0</returnCode><corpUserInfoList><corpUser><a>1</a>"
       "</corpUser></corpUserInfoList></response>",
       std::nullopt, ""},
      {"users, empty reply", "GetUserList", "/api/service.do", "", std::nullopt, "网络异常"},
      {"users, another marker", "GetUserList", "/api/service.do", XmlAnswer("0", "", "serviceList"), std::nullopt, ""},
      {"users, not XML", "GetUserList", "/api/service.do", "<action>getCorpUserInfo</action></response>", std::nullopt,
       "取用户列表时，不能正确解析XML。"},
  };
  // Only findVAList and findMainServiceTypeList take arguments here; the other methods are called
  // with none.
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.label);
    ApiAnswers(c.path, c.reply);
    std::vector<Variant> args;
    if (std::string(c.method) == "findVAList") args = {"m1"};
    if (std::string(c.method) == "findMainServiceTypeList") args = {"ZAM", "5"};
    Variant result;
    Failure f = FailureOf([&] { result = Api().Invoke(c.method, DISPATCH_METHOD, args); });
    // An expected failure is checked first. Otherwise, rows of nullopt mean the call answers
    // Nothing, and a vector means an object whose rows are compared.
    if (!c.failure.empty()) {
      ExpectOwnFailure(f, c.method, c.failure);
      continue;
    }
    ASSERT_FALSE(f.raised) << f.description;
    if (!c.rows) {
      EXPECT_TRUE(result.IsNothing());
      continue;
    }
    // Nothing is itself an object variant, so a real list must pass both tests.
    ASSERT_TRUE(result.IsObject() && !result.IsNothing());
    EXPECT_EQ(RowsOf(result), *c.rows);
  }
}

// All replies are empty, so only the outgoing requests matter; findServiceList and GetUserList
// fail on an empty reply, which is why they run inside FailureOf.
TEST_F(Services, ListRequests) {
  ApiAnswers("/api/service.do", "");
  ApiAnswers("/api/portal.do", "");
  // The siId is trimmed to "m 1" before it is put in the request line.
  Api().Call("findVAList", " m 1 ");
  FailureOf([&] { Api().Call("findServiceList"); });
  FailureOf([&] { Api().Call("GetUserList"); });
  Api().Call("findMainServiceTypeList", " ZAM ", " 5.1 ");
  Api().Call("findMainServiceTypeList", "ZAM", "5.1", 10, " 20 ");
  Api().Call("findMainServiceTypeList", "ZAM", "5.1", "0");

  auto posts = To(Hosts().api, "/api/service.do");
  ASSERT_EQ(posts.size(), 3u);
  // The value-added and service lists carry their parameters in the target and post an empty body,
  // unlike the user list, which posts its action as a form.
  EXPECT_EQ(posts[0].target, "/api/service.do?action=vaServiceList&siId=m%201");  // only the request line's escape
  EXPECT_EQ(posts[0].body, "");
  EXPECT_EQ(posts[1].target, "/api/service.do?action=serviceList");
  EXPECT_EQ(posts[1].body, "");
  EXPECT_EQ(posts[2].body, "action=getCorpUserInfo");
  auto portal = To(Hosts().api, "/api/portal.do");
  ASSERT_EQ(portal.size(), 3u);
  // The portal form trims product and version and escapes the dot as %2E, but the optional start
  // and count are not trimmed: the number 10 becomes "10" and " 20 " becomes %2020%20.
  EXPECT_EQ(portal[0].body, "action=mainServiceList&productName=ZAM&versionNum=5%2E1");
  EXPECT_EQ(portal[1].body, "action=mainServiceList&productName=ZAM&versionNum=5%2E1&start=10&count=%2020%20");
  // With a start but no count, count is still posted, empty.
  EXPECT_EQ(portal[2].body, "action=mainServiceList&productName=ZAM&versionNum=5%2E1&start=0&count=");
  // All three service.do requests above went over TLS.
  for (const Request& r : To(Hosts().api, "/api/service.do")) EXPECT_TRUE(r.tls);
}

// Script replaces the fixed reply with a handler that answers by session cookie.
TEST_F(Services, QueriesGoOutWithTheApiSignIn) {
  // The API host answers the list only to a signed-in session.
  service->Script(Hosts().api, "/api/service.do", [this](const Request& r, httplib::Response& res) {
    const std::string user = service->SessionUser(Hosts().api, r.cookie);
    res.set_content(user.empty() ? XmlAnswer("-1", "未登录")
                                 : "<response><action>getCorpUserInfo</action><corpUserInfoList><corpUser>"
                                   "<logonName>" +
                                       user + "</logonName></corpUser></corpUserInfoList></response>",
                    "text/xml");
  });
  // Before sign-in the handler answers a not-signed-in reply that is not a user list, so
  // GetUserList answers Nothing instead of failing.
  EXPECT_TRUE(Api().Call("GetUserList").IsNothing());
  SignIn();
  // After SignIn the API session cookie is sent, so the single row carries the signed-in user's
  // name.
  EXPECT_EQ(RowsOf(Api().Call("GetUserList")), (std::vector<Entries>{{{"logonName", "alice"}}}));
}

// CheckRight trims both arguments, posts the auth form, and answers a dictionary of the reply's
// top-level elements.
TEST_F(Services, CheckRightAnswersTheRightsWithItsTwoDictionaries) {
  ApiAnswers("/api/portal.do",
             "<response><returnCode>0</returnCode><returnMsg>ok</returnMsg><role>admin</role><ownerCorp>"
             "<corpName>X</corpName><corpId>9</corpId></ownerCorp><manager>mgr</manager><role>owner</role></response>");
  Object rights(Api().Call("CheckRight", " alice ", " s1 "));
  ASSERT_TRUE(rights);
  auto post = To(Hosts().api, "/api/portal.do").at(0);
  EXPECT_EQ(post.body, "action=auth&logonName=alice&siId=s1");

  // Six elements give five keys: role appears twice and holds the value of its last occurrence,
  // and ownerCorp is listed after manager even though it comes first in the reply.
  ASSERT_EQ(rights.Call("Count"), Variant(5));
  const char* keys[] = {"returnCode", "returnMsg", "role", "manager", "ownerCorp"};
  // Name is one-based, so Name(1) is returnCode.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rights.Call("Name", i + 1), Variant(keys[i]));
  EXPECT_EQ(rights.Item("returnCode"), Variant("0"));
  EXPECT_EQ(rights.Item("role"), Variant("owner"));
  EXPECT_EQ(EntriesOf(Object(rights.Item("ownerCorp"))), (Entries{{"corpName", "X"}, {"corpId", "9"}}));
  // The manager's text entry gives way to its (empty) dictionary.
  EXPECT_EQ(EntriesOf(Object(rights.Item("manager"))), Entries{});

  // A return code of "00" is not taken as zero, and HTML gets the same trailing period as a reply
  // without a message.
  struct Case {
    std::string reply;
    std::string description;
  } cases[] = {
      {XmlAnswer("1", "无权限"), "服务鉴权失败:无权限"},
      {"<response><returnCode>00</returnCode></response>", "服务鉴权失败."},
      {"<html>", "服务鉴权失败."},
  };
  for (auto& c : cases) {
    ApiAnswers("/api/portal.do", c.reply);
    ExpectOwnFailure(FailureOf([&] { Api().Call("CheckRight", "a", "b"); }), "CheckRight", c.description);
  }
}

// --- portal check, signed-in service address, free trial ----------------------------------

TEST_F(Services, ChkLkAppNetTellsWhetherThePortalAnswers) {
  // Rewrites the Portal line of the settings to the given host. UseService runs first with no
  // extra settings, and 7 is the length of "Portal=", so the replaced span is the key plus the old
  // host.
  const auto portal = [this](const std::string& host) {
    UseService("service-ca.pem", {}, "");
    std::string ini = testsupport::ReadFile(app.Path() + "Config/Webrelay.ini");
    ini.replace(ini.find("Portal=" + Hosts().portal), 7 + Hosts().portal.size(), "Portal=" + host);
    Settings(ini);
  };
  portal("127.0.0.1:" + std::to_string(service->HttpPort()));
  EXPECT_EQ(Api().Call("ChkLkAppNet"), Variant(true));
  // The probe goes to the configured host without TLS, at a fixed path.
  auto probes = To("127.0.0.1", "/client/ZAMAppPlatForm");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].tls);

  // Nothing listens on ClosedPort, so the check answers false instead of raising.
  portal("127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_EQ(Api().Call("ChkLkAppNet"), Variant(false));

  portal("127.0.0.1:" + std::to_string(service->HttpPort()));
  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_STANDINS), S_OK);
  EXPECT_EQ(Api().Call("ChkLkAppNet"), Variant(false));  // no network checker: no error either
}

// AccessSaaS needs a signed-in user, and it builds the SSO token login address with the entry
// address as relay state.
TEST_F(Services, AccessSaaSBuildsTheTokenLoginAddressOfTheEntry) {
  SignIn();
  const std::string url = Api().Call("AccessSaaS", "http://app.test/entry.do", "7", "a b&中", "t1", "m1").ToText();
  const std::string lead = "https://" + Hosts().sso + "/sso/ssoTokenLoginService?userName=alice&token=";
  ASSERT_TRUE(url.starts_with(lead)) << url;
  const std::size_t relay = url.find("&relayState=");
  ASSERT_NE(relay, std::string::npos);
  // The token is everything between the lead and "&relayState=", and it must be exactly 32
  // characters.
  EXPECT_EQ(relay - lead.size(), 32u);  // a new token
  // The entry's query encodes each value once ("a b&中" becomes a%20b%26%E4%B8%AD); the whole
  // target is then percent-encoded again, and 12 skips "&relayState=".
  const std::string target = "http://app.test/entry.do?siId=7&siName=a%20b%26%E4%B8%AD&serviceType=t1&msId=m1";
  EXPECT_EQ(url.substr(relay + 12), PercentEncode(target));
}

// Points XDG_STATE_HOME at a folder under the application path for each test, so saved error pages
// land there, and restores the previous value afterwards or unsets it.
class FreeTrial : public Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    const char* old = std::getenv("XDG_STATE_HOME");
    // The old value is copied, because the pointer from getenv is not kept valid across the setenv
    // below.
    oldState_ = old ? std::optional<std::string>(old) : std::nullopt;
    state = app.Path() + "state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  }
  void TearDown() override {
    if (oldState_)
      ::setenv("XDG_STATE_HOME", oldState_->c_str(), 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    Services::TearDown();
  }
  std::string state;

 private:
  std::optional<std::string> oldState_;
};

// CreateFreeService uses the loginIDP session at the service host and answers the reply text
// unchanged.
TEST_F(FreeTrial, SignsInAtTheOnlineServiceHostAndAnswersItsReply) {
  std::string user = "alice", pwd = "s3cret";
  Api().Call("loginIDP", Ref(user), Ref(pwd));
  service->Reply(Hosts().service, "/online/try.do", "<result>opened</result>");
  EXPECT_EQ(Api().Call("CreateFreeService", "P 1"), Variant("<result>opened</result>"));
  auto tries = To(Hosts().service, "/online/try.do");
  ASSERT_EQ(tries.size(), 1u);
  // The product id is encoded into the query, the other parameters are fixed, and the body is
  // empty.
  EXPECT_EQ(tries[0].target, "/online/try.do?accessType=download&oprt=try&productId=P%201&accountHolderType=1");
  EXPECT_EQ(tries[0].body, "");
  // The request carries alice's session cookie for the service host.
  EXPECT_EQ(service->SessionUser(Hosts().service, tries[0].cookie), "alice");

  service->Reply(Hosts().service, "/online/try.do", "<p>该产品已下架或者不存在</p>");
  ExpectOwnFailure(FailureOf([&] { Api().Call("CreateFreeService", "P2"); }), "CreateFreeService",
                   "产品已下架或者不存在");
  // This recognized reply fails with its own description and saves no page, so the state folder is
  // never created.
  EXPECT_FALSE(std::filesystem::exists(state));

  // A refused token login answers the empty text and opens nothing.
  service->Reply(Hosts().sso, "/sso/ssoTokenLoginService", "<html>令牌无效</html>");
  // Requests are cleared so the emptiness check below sees only this call's requests.
  service->ClearRequests();
  EXPECT_EQ(Api().Call("CreateFreeService", "P3"), Variant(""));
  EXPECT_TRUE(To(Hosts().service, "/online/try.do").empty());
}

// Without loginIDP there is no token, so the call fails with its own description.
TEST_F(FreeTrial, WithoutASignInThereIsNoToken) {
  ExpectOwnFailure(FailureOf([&] { Api().Call("CreateFreeService", "P1"); }), "CreateFreeService",
                   "获取票据失败，您需要先登录澜图网。");
}

// Any other reply fails with a fixed description and is saved, converted, under the state folder,
// with permissions only for the owner.
TEST_F(FreeTrial, AnErrorPageIsKeptInAPrivateFileOfTheUser) {
  std::string user = "alice", pwd = "s3cret";
  Api().Call("loginIDP", Ref(user), Ref(pwd));
  const std::string page = "<html><HEAD><title>出错了</title></HEAD><body>Internal error</body></html>";
  service->Reply(Hosts().service, "/online/try.do", page);
  ExpectOwnFailure(FailureOf([&] { Api().Call("CreateFreeService", "P1"); }), "CreateFreeService", "开通服务失败.");
  const std::string file = state + "/Corvane/err.htm";
  // Code page 936 bytes of the page, and a line break.
  EXPECT_EQ(testsupport::ReadFile(file),
            "<html><HEAD><title>\xB3\xF6\xB4\xED\xC1\xCB</title></HEAD><body>Internal error</body></html>\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file is readable and writable only by its owner (0600), and the folder is reachable only
  // by its owner (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((state + "/Corvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The place is a setting; a second page replaces the first.
  const std::string elsewhere = app.Path() + "trial-error.htm";
  // The ErrorPage setting replaces the place under XDG_STATE_HOME.
  UseService("service-ca.pem", {}, "[Files]\nErrorPage=" + elsewhere + "\n");
  service->Reply(Hosts().service, "/online/try.do", "<head></head>2");
  ExpectOwnFailure(FailureOf([&] { Api().Call("CreateFreeService", "P1"); }), "CreateFreeService", "开通服务失败.");
  service->Reply(Hosts().service, "/online/try.do", "<head></head>3");
  FailureOf([&] { Api().Call("CreateFreeService", "P1"); });
  // Only the third page remains, because each save overwrites the file, and CRLF is appended.
  EXPECT_EQ(testsupport::ReadFile(elsewhere), "<head></head>3\r\n");

  // A page that cannot be kept fails with the file error.
  UseService("service-ca.pem", {}, "[Files]\nErrorPage=" + app.Path() + "missing/err.htm\n");
  Failure f = FailureOf([&] { Api().Call("CreateFreeService", "P1"); });
  // A page that cannot be written fails with number 75; the source names the class and method, and
  // the description starts with the path.
  EXPECT_EQ(f.number, 75);
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi.CreateFreeService");
  EXPECT_TRUE(f.description.starts_with("无法写入文件 " + app.Path() + "missing/err.htm")) << f.description;
}

// --- opening addresses ---------------------------------------------------------------------

TEST_F(Services, ShellWebUrlStartsTheOpenerWithTheAddressAsItsOnlyArgument) {
  // FakeBrowser records the argument list of each start.
  FakeBrowser browser(app.Path());
  UseService("service-ca.pem", {}, "[Browser]\nPath=" + browser.Program() + "\n");
  // The address holds blanks and shell syntax. It must arrive as one argument, and the file named
  // in it must not appear, so no shell interprets the address.
  const std::string url = "https://example.test/a b?x=1&y=$(touch " + app.Path() + "pwned);`id`";
  // ShellWebUrl answers false even when the opener starts, and it shows no message box in that
  // case.
  EXPECT_EQ(Api().Call("ShellWebUrl", url), Variant(false));
  EXPECT_EQ(browser.Opened(), (std::vector<std::vector<std::string>>{{url}}));
  EXPECT_FALSE(std::filesystem::exists(app.Path() + "pwned"));
  EXPECT_TRUE(HookScope::boxes.empty());

  // Anything but http and https is not opened, and neither is an address when the opener
  // cannot be started.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "--help", "http://", "ftp://example.test/"}) {
    SCOPED_TRACE(bad);
    HookScope::boxes.clear();
    EXPECT_EQ(Api().Call("ShellWebUrl", bad), Variant(false));
    ASSERT_EQ(HookScope::boxes.size(), 1u);
    EXPECT_EQ(HookScope::boxes[0].text, "调用浏览器错误！");
    EXPECT_EQ(HookScope::boxes[0].title, "错误：");
    EXPECT_EQ(HookScope::boxes[0].style, webrelay::kBoxOk | webrelay::kIconError);
  }
  // With a browser path that does not exist, one box appears and the fake browser keeps only its
  // one earlier start.
  UseService("service-ca.pem", {}, "[Browser]\nPath=" + app.Path() + "no-such-browser\n");
  HookScope::boxes.clear();
  EXPECT_EQ(Api().Call("ShellWebUrl", "http://example.test/"), Variant(false));
  EXPECT_EQ(HookScope::boxes.size(), 1u);
  EXPECT_EQ(browser.Opened().size(), 1u);
}

}  // namespace
