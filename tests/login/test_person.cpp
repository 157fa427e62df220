// What a person is told when opening a page signed in fails: the token login against a
// service that cannot be reached, and a desktop that starts no browser. Requests go through
// the plug-in manager; the messages through the modal seam.
#include <QTest>
#include <filesystem>
#include <functional>

#include <QDialog>
#include <QLabel>

#include "fixture.h"
#include "plinth/document.h"
#include "plugin.h"

using namespace logintest;

namespace {

namespace fs = std::filesystem;
namespace req = portway::req;
namespace keys = portway::keys;

// Every way a page opens: the account pages and the forum (requests 5, 6, 9), and the
// forgotten-password link of the login dialog.
struct Opening {
  const char* what;
  int request;  // 0: the dialog's link
  const char* urlNode;
};
const Opening kOpenings[] = {{"request 5", req::kChangePassword, ""},
                             {"request 6", req::kChangeUserInfo, ""},
                             {"request 9", req::kOpenPage, portway::nodes::kForum},
                             {"忘记密码？", 0, ""}};

class Person : public TLoginFixture {
 protected:
  void SetUp() override {
    TLoginFixture::SetUp();
    plugin = app.Path() + "Plugins/Login/Portway.so";
    fs::copy_file(PORTWAY_LIBRARY, plugin);
    service->AddUser("alice", "s3cret");
    ServiceSettings(
        "<forum_addr>http://bbs.larkspan.test/t.do</forum_addr>"
        "<changepassword_addr>http://my.larkspan.test/pw.do</changepassword_addr>"
        "<changeuserinfo_addr>http://my.larkspan.test/info.do</changeuserinfo_addr>"
        "<forgetpassword_addr>https://sso.larkspan.test/find.do</forgetpassword_addr>");
    // Signed in earlier in this desk's run.
    host.Store["Login/UserName"] = "alice";
    host.Store["Login/Password"] = "s3cret";
  }
  void TearDown() override {
    plinth::Orvik().UnloadPlugin(plugin);
    TLoginFixture::TearDown();
  }
  plinth::TBSONDocument Invoke(int number, const std::string& urlNode = "") {
    auto doc = plinth::TakeDataDocument(static_cast<uint16_t>(number));
    if (!urlNode.empty()) doc->Document().SetString(keys::kUrlNode, urlNode);
    return plinth::Orvik().Invoke(app.Path() + "Plugins\\Login\\Portway.dll", doc->Document())->Document();
  }
  // "[Browser] Path" of Config/Webrelay.ini (the hosts kept).
  void UseBrowser(const std::string& path) {
    std::string ini = app.Read("Config/Webrelay.ini");
    const size_t at = ini.find("\n[Browser]");
    if (at != std::string::npos) ini.erase(at);
    app.Write("Config/Webrelay.ini", ini + "\n[Browser]\nPath=" + path + "\n");
  }
  // Opens the page as the person does: by the request, or by the login dialog's link.
  void Open(const Opening& o) {
    if (o.request != 0) {
      const plinth::TBSONDocument answer = Invoke(o.request, o.urlNode);
      EXPECT_EQ(answer.GetInt(keys::kResult), 1) << "the page was handed on";
      return;
    }
    OnLoginDialog = [](QDialog& dialog) {
      QLabel* link = LabelOf(dialog, "lblFindPass");
      EXPECT_NE(link, nullptr);
      if (link) QTest::mouseClick(link, Qt::LeftButton);
      return 2;
    };
    Invoke(req::kLogIn);
    OnLoginDialog = nullptr;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const TMessage& m : Messages) out.push_back(m.Text.toStdString());
    return out;
  }
  std::string plugin;
};

struct Request {
  int number;
  const char* urlNode;
};
const Request kPageRequests[] = {
    {req::kChangePassword, ""}, {req::kChangeUserInfo, ""}, {req::kOpenPage, portway::nodes::kForum}};

TEST_F(Person, ATokenLoginThatFailsIsSaid) {
  // The service is gone: its port refuses connections.
  service.reset();
  for (const Request& r : {Request{req::kTokenLogin, ""}, kPageRequests[0], kPageRequests[1], kPageRequests[2]}) {
    SCOPED_TRACE(r.number);
    Messages.clear();
    const plinth::TBSONDocument answer = Invoke(r.number, r.urlNode);
    EXPECT_NE(answer.GetInt(keys::kResult), 1);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Texts()[0].starts_with("令牌登录失败：")) << Texts()[0];
    EXPECT_GT(Texts()[0].size(), std::string("令牌登录失败：").size()) << "and why";
  }
  EXPECT_TRUE(Opened(0).empty());
}

TEST_F(Person, ATokenLoginTheServiceRefusesIsSaid) {
  host.Store["Login/Password"] = "wrong";
  const plinth::TBSONDocument answer = Invoke(req::kOpenPage, portway::nodes::kForum);
  EXPECT_EQ(answer.GetInt(keys::kResult), 0);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Texts()[0].starts_with("令牌登录失败：")) << Texts()[0];
}

TEST_F(Person, ABrowserThatCannotBeStartedIsSaid) {
  const std::string noBrowser = "无法启动浏览器打开网页，请检查系统的默认浏览器设置。";
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const std::string opener = app.Path() + "bin/xdg-open";
  const Case cases[] = {
      {"the opener finds no browser",
       [&] {
         testsupport::WriteFile(opener,
                                "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
         ::chmod(opener.c_str(), 0755);
       }},
      {"there is no opener",
       [&] {
         fs::remove(opener);
         ::setenv("PATH", (app.Path() + "bin").c_str(), 1);
       }},
      {"the browser the settings name is not there", [&] { UseBrowser("tools/no-such-browser"); }},
      {"the settings name a browser that is not on PATH", [&] { UseBrowser("no-such-browser"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    for (const Opening& o : kOpenings) {
      SCOPED_TRACE(o.what);
      Messages.clear();
      Open(o);
      ASSERT_TRUE(QTest::qWaitFor([this] { return !Messages.empty(); }, 10000));
      EXPECT_EQ(Texts(), std::vector<std::string>{noBrowser});
    }
  }
}

// "[Browser] Path" names the program that opens the pages, by a path in the program
// folder, an absolute path or a bare name on PATH; it gets the address as its one argument,
// never through a shell.
TEST_F(Person, TheBrowserTheSettingsNameOpensThePages) {
  const std::string record = app.Path() + "browser.txt";
  const std::string script = "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" + record + "\"\n";
  for (const char* place : {"tools/browser", "bin/my-browser"}) {
    testsupport::WriteFile(app.Path() + place, script);
    ::chmod((app.Path() + place).c_str(), 0755);
  }
  const std::string lost = app.Path() + "lost.txt";
  const std::string address = "http://my.larkspan.test/find?a=1;touch%20" + lost + "&b='$(x)'";
  QString escaped = QString::fromStdString(address).toHtmlEscaped();
  ServiceSettings(
      "<forum_addr>http://bbs.larkspan.test/t.do</forum_addr>"
      "<changepassword_addr>http://my.larkspan.test/pw.do</changepassword_addr>"
      "<changeuserinfo_addr>http://my.larkspan.test/info.do</changeuserinfo_addr>"
      "<forgetpassword_addr>" +
      escaped.toStdString() + "</forgetpassword_addr>");
  // The desktop's opener is not asked while a browser is named.
  for (const std::string& setting :
       {std::string("tools/browser"), app.Path() + "tools/browser", std::string("my-browser")}) {
    SCOPED_TRACE(setting);
    UseBrowser(setting);
    for (const Opening& o : kOpenings) {
      SCOPED_TRACE(o.what);
      fs::remove(record);
      Messages.clear();
      Open(o);
      ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10000))
          << (Messages.empty() ? std::string("no message") : Texts()[0]);
      const std::string got = testsupport::ReadFile(record);
      if (o.request == 0) {
        EXPECT_EQ(got, "1|" + address + "\n");
      } else {
        // A signed-in address: the browser gets the private page that forwards to it.
        ASSERT_TRUE(got.starts_with("1|/") && got.ends_with("\n")) << got;
        EXPECT_TRUE(testsupport::ForwardedAddress(got.substr(2, got.size() - 3)).starts_with("https://")) << got;
      }
      EXPECT_TRUE(Messages.empty()) << Texts()[0];
    }
  }
  EXPECT_TRUE(Opened(1, 500).empty()) << "the desktop's opener was used";
  EXPECT_FALSE(fs::exists(lost)) << "the address went through a shell";
}

}  // namespace
