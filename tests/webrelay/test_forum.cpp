// Forum questions signed with the shared secret and checked by the fake forum on a fixed
// clock, the signed-in forum addresses opened in a recording browser, the thread lists,
// and the message boxes, answered through the hook and through the modal seam.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "contrast.h"
#include "hooks_fixture.h"
#include "plinth/ascii.h"
#include "plinth/modal.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

// This secret must match both the fake forum and the config, or no signature verifies.
const std::string kSecret = "zam_forum_secret_key";
// The exact text of the box after a successful post, CRLF included, compared byte for byte.
const std::string kThanks = "感谢您的意见！您的意见已经提交到ZAM论坛,我们会尽快回复！\r\n需要去ZAM论坛看看吗？";
// The failure box text. The case with no secret adds a second line to it.
const std::string kNotPosted = "您的问题没有提交成功！";

// Every byte as %XX.
std::string EncodeAll(const std::string& s) {
  // Hex digits are uppercase, and every byte is escaped, letters and digits too, so "a" becomes
  // %61.
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The fields of a body as sent, values not decoded, in order.
std::vector<std::pair<std::string, std::string>> RawFields(const std::string& body) {
  // Fields split at each "&" and at the first "=", with nothing decoded. A trace of "a=1&b" gives
  // ("a","1") and ("b",""). Because the loop runs while start <= size, an empty body yields one
  // empty field, and a trailing "&" adds one.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? std::string() : pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

std::string RawField(const std::string& body, const std::string& name) {
  for (const auto& [k, v] : RawFields(body))
    if (k == name) return v;
  // The first matching field wins. "<absent>" cannot pass for an empty value.
  return "<absent>";
}

class Forum : public ServiceTest {
 protected:
  // Each test starts with a recording fake browser, user alice, the hook's clock at local noon on
  // 2024-03-05, and a forum expecting that date. The two dates must agree, or signatures are
  // refused.
  void SetUp() override {
    ServiceTest::SetUp();
    browser = std::make_unique<FakeBrowser>(app.Path());
    service->AddUser("alice", "s3cret");
    HookScope::clock = HookScope::LocalNoon(2024, 3, 5);
    service->Forum(kSecret, "2024-03-05");
    UseForum(kSecret, "[Browser]\nPath=" + browser->Program() + "\n");
  }
  void UseForum(const std::string& secret, const std::string& more = {}) {
    // UseService rewrites the config with a [Forum] section, and more is appended after it, as a
    // [Browser] section is.
    UseService("service-ca.pem", {}, "[Forum]\nSecret=" + secret + "\n" + more);
  }

  // The defaults are forum id 12 and alice's right password.
  Variant SendQA(const std::string& title, const std::string& content, const std::string& fid = "12",
                 const std::string& pwd = "s3cret") {
    return Api().Call("SendQA", "alice", pwd, title, content, fid);
  }
  std::vector<Request> Posts() const { return service->RequestsTo(Hosts().forum, "/api/wvd/post.php"); }
  // This counts password sign-ins only. Token sign-ins use another path.
  std::size_t Logins() const { return service->RequestsTo(Hosts().sso, "/sso/loginSPProvideLoginInfoServlet").size(); }

  // The signed-in address of a forum address, with the token that it carries cut out.
  void ExpectSignedIn(const std::string& address, const std::string& forumUrl) const {
    // The address must begin with the token-login URL for alice. The token lies between this lead
    // and "&relayState=" and must be 32 characters long.
    const std::string lead = "https://" + Hosts().sso + "/sso/ssoTokenLoginService?userName=alice&token=";
    ASSERT_TRUE(address.starts_with(lead)) << address;
    const std::size_t relay = address.find("&relayState=");
    ASSERT_NE(relay, std::string::npos);
    EXPECT_EQ(relay - lead.size(), 32u);
    // The forum URL is nested. It is encoded twice inside the loginSend URL, that URL is encoded
    // once into RelayState, and the whole relay is encoded again, so the forum URL ends up encoded
    // four times.
    const std::string send =
        "http://" + Hosts().assistant + "/myaccount/loginSend.do?sendTo=" + PercentEncode(PercentEncode(forumUrl));
    EXPECT_EQ(
        address.substr(relay + 12),
        PercentEncode("http://" + Hosts().assistant + "/sso/handleAuthResponse.do?RelayState=" + PercentEncode(send)));
  }

  HookScope hooks;
  std::unique_ptr<FakeBrowser> browser;
};

// --- posting -------------------------------------------------------------------------------

TEST_F(Forum, SendQAPostsASignedQuestionAndOpensItsThreadSignedIn) {
  // The title has a space and Chinese, and the content mixes CRLF with a lone LF. In c, each CRLF
  // stays raw, while the lone LF is escaped inside EncodeAll. p is the MD5 of the password, and s
  // is the MD5 of user, p, date and secret joined.
  const std::string title = "增值税 问题", content = "第一行\r\n second\nthird";
  EXPECT_EQ(SendQA(title, content), Variant(true));

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The post goes over plain HTTP.
  EXPECT_FALSE(posts[0].tls);
  const std::string p = Md5("s3cret");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"u", "alice"},
      {"p", p},
      {"t", EncodeAll(title)},
      {"c", EncodeAll("第一行") + "\r\n" + EncodeAll(" second\nthird")},
      {"s", Md5("alice" + p + "2024-03-05" + kSecret)},
      {"fid", "12"},
  };
  EXPECT_EQ(RawFields(posts[0].body), expected);

  // The fake forum decodes the fields back to the original title and content.
  auto threads = service->Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].title, title);
  EXPECT_EQ(threads[0].content, content);

  // The thank-you box is a yes/no question. With the hook's default answer, the thread opens as
  // checked below.
  ASSERT_EQ(HookScope::boxes.size(), 1u);
  EXPECT_EQ(HookScope::boxes[0].text, kThanks);
  EXPECT_EQ(HookScope::boxes[0].title, "信息提示");
  EXPECT_EQ(HookScope::boxes[0].style, webrelay::kBoxYesNo);

  // Yes: signed in with the password and the thread opened signed in.
  EXPECT_EQ(Logins(), 1u);
  auto opened = browser->Opened();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].size(), 1u);
  ExpectSignedIn(testsupport::ForwardedAddress(opened[0][0]), threads[0].url);
}

// With No, the question is still posted and SendQA answers true, but there is no sign-in and no
// browser run within 300 ms.
TEST_F(Forum, AnsweringNoOpensNothingAndStillAnswersTrue) {
  HookScope::answer = webrelay::kAnswerNo;
  EXPECT_EQ(SendQA("t", "c"), Variant(true));
  EXPECT_EQ(service->Threads().size(), 1u);
  EXPECT_EQ(Logins(), 0u);  // opening signs in first
  EXPECT_TRUE(browser->Opened(1, std::chrono::milliseconds(300)).empty());
}

// The date is part of the signature, so after the hook's clock moves a day, posts are refused
// until the forum expects the same date.
TEST_F(Forum, SignaturesCarryTheLocalDateOfTheCall) {
  HookScope::answer = webrelay::kAnswerNo;
  EXPECT_EQ(SendQA("q", "c"), Variant(true));
  // The next day the forum's clock and ours disagree until both show it.
  HookScope::clock = HookScope::LocalNoon(2024, 3, 6);
  EXPECT_EQ(SendQA("q", "c"), Variant(false));
  service->Forum(kSecret, "2024-03-06");
  EXPECT_EQ(SendQA("q", "c"), Variant(true));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_NE(RawField(posts[0].body, "s"), RawField(posts[2].body, "s"));
  EXPECT_EQ(RawField(posts[2].body, "s"), Md5("alice" + Md5("s3cret") + "2024-03-06" + kSecret));
  // The local date counts, not the one in UTC: seven in the morning of New Year's Day
  // eight hours east of Greenwich is still the old year there.
  const char* oldTz = std::getenv("TZ");
  // getenv's pointer may be invalidated by setenv, so the old value is copied first.
  const std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // Local noon minus 5 h is 07:00 on 1 January local time, which is 23:00 on 31 December in UTC.
  // The post only succeeds if the local date is signed.
  HookScope::clock = HookScope::LocalNoon(2025, 1, 1) - 5 * 3600;
  service->Forum(kSecret, "2025-01-01");
  EXPECT_EQ(SendQA("q", "c"), Variant(true));
  // The zone is restored and tzset re-read, so later tests see the original zone.
  if (oldTz)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// SendQAByToken sends the digest it is given as p and signs with it. It opens the thread through a
// token login whose relayState points at the API host, with no password sign-in.
TEST_F(Forum, SendQAByTokenSendsTheDigestAsPassedAndOpensWithTheToken) {
  std::string user = "alice", pwd = "s3cret";
  Api().Call("loginIDP", Ref(user), Ref(pwd));
  const std::string token = Api().Call("NewToken").ToText();
  // Requests are cleared so only those from SendQAByToken are counted.
  service->ClearRequests();
  EXPECT_EQ(Api().Call("SendQAByToken", "alice", Md5("s3cret"), token, "t", "c", "12"), Variant(true));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(RawField(posts[0].body, "p"), Md5("s3cret"));
  EXPECT_EQ(Logins(), 0u);  // no password here: the token logs in at the API host
  auto tokenLogins = service->RequestsTo(Hosts().sso, "/sso/ssoTokenLoginService");
  ASSERT_FALSE(tokenLogins.empty());
  EXPECT_EQ(tokenLogins[0].Query("token"), token);
  EXPECT_EQ(tokenLogins[0].Query("relayState"), "https://" + Hosts().api + "/sso/handleAuthResponse.do");
  auto opened = browser->Opened();
  ASSERT_EQ(opened.size(), 1u);
  ExpectSignedIn(testsupport::ForwardedAddress(opened[0][0]), service->Threads().at(0).url);

  // The digest goes out unchanged: one in capitals no longer matches the password's.
  HookScope::boxes.clear();
  // The digest in capitals goes out unchanged, no longer matches the forum's password, and the
  // post fails with the not-posted box.
  const std::string upper = plinth::AsciiUppered(Md5("s3cret"));
  EXPECT_EQ(Api().Call("SendQAByToken", "alice", upper, token, "t", "c", "12"), Variant(false));
  EXPECT_EQ(RawField(Posts().back().body, "p"), upper);
  ASSERT_EQ(HookScope::boxes.size(), 1u);
  EXPECT_EQ(HookScope::boxes[0].text, kNotPosted);
}

// Each reply here counts as not taken: "Success" with a capital, an error type, non-JSON, an empty
// body, an array, a numeric type, and a missing type. Each shows one box styled as an error.
TEST_F(Forum, QuestionsTheForumDidNotTake) {
  const std::vector<std::string> replies = {
      R"({"type":"Success","url":"http://x/"})",
      R"({"type":"error","message":"签名错误"})",
      "not json",
      "",
      R"([{"type":"success"}])",
      R"({"type":1})",
      R"({"url":"http://x/"})",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    HookScope::boxes.clear();
    service->Reply(Hosts().forum, "/api/wvd/post.php", reply);
    EXPECT_EQ(SendQA("t", "c"), Variant(false));
    ASSERT_EQ(HookScope::boxes.size(), 1u);
    EXPECT_EQ(HookScope::boxes[0].text, kNotPosted);
    EXPECT_EQ(HookScope::boxes[0].title, "信息提示");
    EXPECT_EQ(HookScope::boxes[0].style, webrelay::kBoxOk | webrelay::kIconError) << "said as an error";
  }
  // An unreachable forum, and a forum without the shared secret.
  UseService("service-ca.pem",
             service->ConnectTo() + "," + Hosts().forum + ":80:127.0.0.1:" + std::to_string(ClosedPort()),
             "[Forum]\nSecret=" + kSecret + "\n");
  HookScope::boxes.clear();
  EXPECT_EQ(SendQA("t", "c"), Variant(false));
  EXPECT_EQ(HookScope::boxes.size(), 1u);
  service->ClearRequests();
  // With an empty secret, nothing is posted and no sign-in happens. The box adds a line naming the
  // setting.
  UseForum("");
  HookScope::boxes.clear();
  EXPECT_EQ(SendQA("t", "c"), Variant(false));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(Logins(), 0u);
  ASSERT_EQ(HookScope::boxes.size(), 1u);
  EXPECT_EQ(HookScope::boxes[0].text, kNotPosted + "\r\n论坛尚未设置：Config/Webrelay.ini 的 [Forum] Secret 为空。")
      << "the forum is not set up";
}

TEST_F(Forum, FieldEncodings) {
  // The error reply means no box answer can open anything, so only the sent body matters.
  service->Reply(Hosts().forum, "/api/wvd/post.php", R"({"type":"error"})");
  // alice goes out as is, while a user with spaces and Chinese has every byte escaped. Titles have
  // every byte escaped, and the emoji becomes four UTF-8 escapes, unlike UrlEncodeStr's six. In
  // content, CRLF pairs stay raw, a lone CR or LF is escaped, and "webrelay_line_break_mark"
  // becomes CRLF. fid goes raw, even "12&x=1". The signature uses the raw user.
  struct Case {
    std::string user, title, content, fid;
    std::string u, t, c;
  } cases[] = {
      {"alice", "a b", "x\r\ny", "12", "alice", "%61%20%62", "%78\r\n%79"},
      {"alice", "\t", "a\nb", "12", "alice", "%09", "%61%0A%62"},
      {"alice", "中", "a\rb", "12", "alice", "%E4%B8%AD", "%61%0D%62"},
      {"alice", "\xF0\x9F\x98\x80", "\r\n\r\n", "12", "alice", "%F0%9F%98%80", "\r\n\r\n"},
      {" 张 三", "", "p webrelay_line_break_mark q", "3", "%20%E5%BC%A0%20%E4%B8%89", "", "%70%20\r\n%20%71"},
      {"alice", "x", "", "12&x=1", "alice", "%78", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + "|" + c.content);
    Api().Call("SendQA", c.user, "pw", c.title, c.content, c.fid);
    const std::string p = Md5("pw");
    // The body's field order is fixed: u, p, t, c, s, fid.
    EXPECT_EQ(Posts().back().body, "u=" + c.u + "&p=" + p + "&t=" + c.t + "&c=" + c.c +
                                       "&s=" + Md5(c.user + p + "2024-03-05" + kSecret) + "&fid=" + c.fid);
  }
}

// --- opening the forum signed in ------------------------------------------------------------

TEST_F(Forum, ShellTokenOpenBBSAnswersTheSignedInAddressAndOpensItWhenAsked) {
  std::string user = "alice", pwd = "s3cret";
  Api().Call("loginIDP", Ref(user), Ref(pwd));
  const std::string forumUrl = "http://" + Hosts().forum + "/thread-9.html?a=1&b=中";
  const std::string token = Api().Call("NewToken").ToText();
  // Passing false returns the signed-in address without opening the browser.
  const std::string address = Api().Call("ShellTokenOpenBBS", token, "alice", forumUrl, false).ToText();
  ExpectSignedIn(address, forumUrl);
  EXPECT_EQ(service->RequestsTo(Hosts().sso, "/sso/ssoTokenLoginService").at(0).Query("token"), token);
  // A refused token is not looked at; the address still comes from the sign-in.
  const std::string opened = Api().Call("ShellTokenOpenBBS", "bad-token", "alice", forumUrl).ToText();
  ExpectSignedIn(opened, forumUrl);
  // This waits up to a second for two runs. Only one arrives, from the call that left the open
  // flag at its default.
  auto runs = browser->Opened(2, std::chrono::milliseconds(1000));
  ASSERT_EQ(runs.size(), 1u);  // only the second call opened the browser
  ASSERT_EQ(runs[0].size(), 1u);
  EXPECT_EQ(testsupport::ForwardedAddress(runs[0][0]), opened);
  // The token is on no command line.
  EXPECT_EQ(runs[0][0].find("token"), std::string::npos);
}

TEST_F(Forum, ShellOpenBBSSignsInWithThePasswordAndOpensTheBrowser) {
  const std::string forumUrl = "http://" + Hosts().forum + "/forum-12.html";
  // ShellOpenBBS answers false even after signing in and opening the browser.
  EXPECT_EQ(Api().Call("ShellOpenBBS", "alice", "s3cret", forumUrl), Variant(false));
  EXPECT_EQ(Logins(), 1u);
  auto runs = browser->Opened();
  ASSERT_EQ(runs.size(), 1u);
  ExpectSignedIn(testsupport::ForwardedAddress(runs[0].at(0)), forumUrl);

  // A wrong password raises the library's own failure. A browser path that does not exist raises
  // with that path, and no second run appears.
  ExpectOwnFailure(FailureOf([&] { Api().Call("ShellOpenBBS", "alice", "wrong", forumUrl); }), "ShellOpenBBS",
                   "用户名或者密码错误。");
  const std::string missing = app.Path() + "no-browser";
  UseForum(kSecret, "[Browser]\nPath=" + missing + "\n");
  ExpectOwnFailure(FailureOf([&] { Api().Call("ShellOpenBBS", "alice", "s3cret", forumUrl); }), "ShellOpenBBS",
                   "无法启动浏览器: " + missing);
  EXPECT_EQ(browser->Opened(2, std::chrono::milliseconds(300)).size(), 1u);
}

TEST_F(Forum, WithoutABrowserSettingTheRegistryNamesTheBrowser) {
  UseForum(kSecret);
  app.Write(
      "Config/Standins.json",
      R"({"registry": {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App paths\\IEXPLORE.EXE": ")" +
          browser->Program() + R"("}})");
  EXPECT_EQ(Api().Call("ShellOpenBBS", "alice", "s3cret", "http://" + Hosts().forum + "/"), Variant(false));
  EXPECT_EQ(browser->Opened().size(), 1u);
}

// --- thread lists ---------------------------------------------------------------------------

TEST_F(Forum, ThreadListsOfTheForum) {
  // Three posts go out, two of them in forum 12. The list for 12 comes newest first, and the
  // requests are cleared so only the thread.php call is counted.
  HookScope::answer = webrelay::kAnswerNo;
  SendQA("第一", "c", "12");
  SendQA("其他版块", "c", "13");
  SendQA("第二", "c", "12");
  service->ClearRequests();
  Variant list = Api().Call("GetBbsQAList", "alice", 10, "dateline", "12");
  auto threads = service->Threads();
  EXPECT_EQ(
      RowsOf(list),
      (std::vector<Entries>{
          {{"title", "第二"}, {"dateline", "1700000000"}, {"url", threads[2].url}, {"replies", "0"}, {"views", "3"}},
          {{"title", "第一"}, {"dateline", "1700000000"}, {"url", threads[0].url}, {"replies", "0"}, {"views", "3"}},
      }));
  // views is a number in the returned object, though RowsOf shows every value as text.
  EXPECT_EQ(Object(Object(list).Item(1)).Item("views"), Variant(3));  // numbers stay numbers
  auto requests = service->RequestsTo(Hosts().forum, "/api/wvd/thread.php");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "user=alice&num=10&order=dateline&fid=12");
  // num limits the row count, so 1 gives one row.
  EXPECT_EQ(RowsOf(Api().Call("GetBbsQAList", "alice", 1, "dateline", "12")).size(), 1u);
}

TEST_F(Forum, ThreadListReplies) {
  using Rows = std::optional<std::vector<Entries>>;
  // Fields missing from a thread come back as empty strings.
  const Entries empty = {{"title", ""}, {"dateline", ""}, {"url", ""}, {"replies", ""}, {"views", ""}};
  const auto only = [&](const std::string& title) {
    Entries e = empty;
    e[0].second = title;
    return e;
  };
  // Several replies give nothing rather than an error: "}," inside a title, a nested object, an
  // empty list, an error page, and a trailing comma. An empty reply instead gives an empty list.
  // Blanks between objects are accepted, and a lone object without brackets is one row.
  struct Case {
    const char* label;
    std::string reply;
    Rows rows;
  } cases[] = {
      {"tricky title", R"([{"title":"a [b] {c} \"q\" \\ \u4e2d]","dateline":"1","url":"u1","replies":"1","views":2}])",
       std::vector<Entries>{
           {{"title", "a [b] {c} \"q\" \\ 中]"}, {"dateline", "1"}, {"url", "u1"}, {"replies", "1"}, {"views", "2"}}}},
      {"title with the separator", R"([{"title":"x},y"},{"title":"z"}])", std::nullopt},
      {"nested object", R"([{"a":{"b":1},"title":"t"}])", std::nullopt},
      {"three threads, blanks between", R"([{"title":"a"}, {"title":"b"},{"title":"c"}])",
       std::vector<Entries>{only("a"), only("b"), only("c")}},
      {"without brackets", R"({"title":"t"})", std::vector<Entries>{only("t")}},
      {"none", "[]", std::nullopt},
      {"none, with blanks", " [] \r\n", std::nullopt},
      {"empty reply", "", std::vector<Entries>{}},
      {"an error page", "<html>error</html>", std::nullopt},
      {"a trailing comma", R"([{"title":"a"},])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    service->Reply(Hosts().forum, "/api/wvd/thread.php", c.reply);
    Variant list;
    // No reply in the table may raise.
    ASSERT_FALSE(FailureOf([&] { list = Api().Call("GetBbsQAList", "alice", 5, "views", "1"); }).raised);
    if (!c.rows) {
      EXPECT_TRUE(list.IsNothing());
    } else {
      ASSERT_FALSE(list.IsNothing());
      EXPECT_EQ(RowsOf(list), *c.rows);
    }
  }
  // Without the JSON component: no object, no error.
  service->Reply(Hosts().forum, "/api/wvd/thread.php", R"([{"title":"a"}])");
  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_STANDINS), S_OK);
  EXPECT_TRUE(Api().Call("GetBbsQAList", "alice", 5, "views", "1").IsNothing());
}

// --- the library's own message boxes ----------------------------------------------------------

// Answers every modal dialog with the given button, recording the message boxes.
class ModalAnswers {
 public:
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon;
    QStringList buttons;
    double contrast;  // the least of its texts against what lies behind them
  };
  explicit ModalAnswers(QMessageBox::StandardButton answer) {
    plinth::SetModalAnswer([this, answer](QDialog& dialog) {
      auto* box = qobject_cast<QMessageBox*>(&dialog);
      // Dialogs that are not message boxes are answered with 0 and not recorded.
      if (!box) return 0;
      // Contrast starts at 21, the highest ratio possible, so std::min brings it down to the worst
      // text measured.
      Seen s{box->windowTitle(), box->text(), box->icon(), {}, 21};
      for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
      // A picture of the box as it shows: every label with a text, and its buttons.
      box->show();
      box->activateWindow();
      if (!QTest::qWaitForWindowExposed(box)) ADD_FAILURE() << "the message box never showed";
      const QImage shot = box->grab().toImage();
      QList<QWidget*> texts;
      for (QLabel* label : box->findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->isVisible()) texts << label;
      for (QAbstractButton* b : box->buttons()) texts << b;
      for (QWidget* w : texts) {
        // The area is inset 4 px left and right and 2 px top and bottom to keep borders out. A
        // 100x20 label is measured as 92x16 at offset (4,2).
        const QRect area(w->mapTo(box, QPoint(4, 2)), w->size() - QSize(8, 4));
        s.contrast = std::min(s.contrast, testsupport::MeasureTextContrast(shot, area).ratio);
      }
      box->hide();
      seen.push_back(s);
      // The chosen button's code is returned as the dialog's result.
      return static_cast<int>(answer);
    });
  }
  // The seam is cleared because its lambda holds this, and later dialogs would otherwise write
  // into a destroyed object.
  ~ModalAnswers() { plinth::SetModalAnswer({}); }
  std::vector<Seen> seen;
};

TEST_F(Forum, TheLibrarysOwnBoxesGoThroughTheModalSeam) {
  // Each block's ModalAnswers is scoped, so the seam resets before the next block. The question
  // box has no icon and two buttons, and No means no sign-in. Yes signs in and opens the browser.
  // The error box has the critical icon and one button. Text contrast must reach 4.5.
  hooks.OwnBoxes();
  {
    ModalAnswers no(QMessageBox::No);
    EXPECT_EQ(SendQA("t", "c"), Variant(true));
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].title, QString::fromUtf8("信息提示"));
    EXPECT_EQ(no.seen[0].text, QString::fromStdString(kThanks));
    EXPECT_EQ(no.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_GE(no.seen[0].contrast, 4.5);
    EXPECT_EQ(no.seen[0].buttons.size(), 2);
    EXPECT_TRUE(no.seen[0].buttons.contains(QString::fromUtf8("是(&Y)")));
    EXPECT_TRUE(no.seen[0].buttons.contains(QString::fromUtf8("否(&N)")));
    EXPECT_EQ(Logins(), 0u);
  }
  {
    ModalAnswers yes(QMessageBox::Yes);
    EXPECT_EQ(SendQA("t", "c"), Variant(true));
    EXPECT_EQ(yes.seen.size(), 1u);
    EXPECT_EQ(Logins(), 1u);
    EXPECT_EQ(browser->Opened().size(), 1u);
  }
  {
    ModalAnswers ok(QMessageBox::Ok);
    service->Reply(Hosts().forum, "/api/wvd/post.php", "{}");
    EXPECT_EQ(SendQA("t", "c"), Variant(false));
    ASSERT_EQ(ok.seen.size(), 1u);
    EXPECT_EQ(ok.seen[0].text, QString::fromStdString(kNotPosted));
    EXPECT_EQ(ok.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ok.seen[0].buttons, QStringList{QString::fromUtf8("确定")});
    EXPECT_GE(ok.seen[0].contrast, 4.5);
  }
}

}  // namespace
