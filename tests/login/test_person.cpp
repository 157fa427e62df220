// What a person is told when opening a page signed in fails: the token login against a
// service that cannot be reached, and a desktop that starts no browser. Requests go through
// the plug-in manager; the messages through the modal seam.
#include <QTest>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "plinth/document.h"

using namespace logintest;

namespace {

namespace fs = std::filesystem;

class Person : public TLoginFixture {
 protected:
  void SetUp() override {
    TLoginFixture::SetUp();
    plugin = app.Path() + "Plugins/Login/Portway.so";
    fs::copy_file(PORTWAY_LIBRARY, plugin);
    service->AddUser("alice", "s3cret");
    ServiceSettings("<forum_addr>http://bbs.larkspan.test/t.do</forum_addr>"
                    "<changepassword_addr>http://my.larkspan.test/pw.do</changepassword_addr>"
                    "<changeuserinfo_addr>http://my.larkspan.test/info.do</changeuserinfo_addr>");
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
    if (!urlNode.empty()) doc->Document().SetString("UrlNode", urlNode);
    return plinth::Orvik().Invoke(app.Path() + "Plugins\\Login\\Portway.dll", doc->Document())->Document();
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
const Request kPageRequests[] = {{5, ""}, {6, ""}, {9, "forum_addr"}};

TEST_F(Person, ATokenLoginThatFailsIsSaid) {
  // The service is gone: its port refuses connections.
  service.reset();
  for (const Request& r : {Request{7, ""}, kPageRequests[0], kPageRequests[1], kPageRequests[2]}) {
    SCOPED_TRACE(r.number);
    Messages.clear();
    const plinth::TBSONDocument answer = Invoke(r.number, r.urlNode);
    EXPECT_NE(answer.GetInt("Result"), 1);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Texts()[0].starts_with("令牌登录失败：")) << Texts()[0];
    EXPECT_GT(Texts()[0].size(), std::string("令牌登录失败：").size()) << "and why";
  }
  EXPECT_TRUE(Opened(0).empty());
}

TEST_F(Person, ATokenLoginTheServiceRefusesIsSaid) {
  host.Store["Login/Password"] = "wrong";
  const plinth::TBSONDocument answer = Invoke(9, "forum_addr");
  EXPECT_EQ(answer.GetInt("Result"), 0);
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
         testsupport::WriteFile(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
         ::chmod(opener.c_str(), 0755);
       }},
      {"there is no opener", [&] {
         fs::remove(opener);
         ::setenv("PATH", (app.Path() + "bin").c_str(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    for (const Request& r : kPageRequests) {
      SCOPED_TRACE(r.number);
      Messages.clear();
      const plinth::TBSONDocument answer = Invoke(r.number, r.urlNode);
      EXPECT_EQ(answer.GetInt("Result"), 1) << "the page was handed to the desktop";
      ASSERT_TRUE(QTest::qWaitFor([this] { return !Messages.empty(); }, 10000));
      EXPECT_EQ(Texts(), std::vector<std::string>{noBrowser});
    }
  }
}

}  // namespace
