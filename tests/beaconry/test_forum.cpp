// The forum request as a person meets it: a failure the login plug-in answers is said on
// screen, through the modal seam.
#include <QDialog>
#include <QLabel>
#include <filesystem>

#include "beaconry/plugin_beaconry.h"
#include "fixture.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"

namespace beaconry_test {
namespace {

namespace fs = std::filesystem;

class Forum : public BeaconryTest {
 protected:
  void SetUp() override {
    BeaconryTest::SetUp();
    previous_ = plinth::SetModalAnswer([this](QDialog& d) {
      QString text = d.windowTitle() + ": ";
      for (auto* label : d.findChildren<QLabel*>()) text += label->text();
      shown.push_back(text.toStdString());
      return 1;
    });
    fs::copy_file(BEACONRY_PLUGIN, app.Path() + "Beaconry.so");
    fs::create_directories(app.Path() + "Plugins/Login");
    fs::copy_file(PORTWAY_STANDIN, app.Path() + "Plugins/Login/Portway.so");
  }
  void TearDown() override {
    plinth::Orvik_Free();
    plinth::SetModalAnswer(previous_);
    unsetenv("BEACONRY_PORTWAY_ERRMSG");
    BeaconryTest::TearDown();
  }
  void OpenForum() {
    auto doc = plinth::TakeDataDocument(beaconry::req::kOpenForum);
    plinth::Orvik().Invoke(app.Path() + "Beaconry.dll", doc->Document());
  }
  std::vector<std::string> shown;
  plinth::ModalAnswer previous_;
};

TEST_F(Forum, AFailureTheLoginPlugInAnswersIsSaid) {
  struct Case {
    const char* errMsg;  // nullptr: the login plug-in answers none
    std::vector<std::string> expected;
  };
  // Said as an error, a finished sentence whatever the login plug-in's text ends in.
  const Case cases[] = {
      {nullptr, {}},
      {"配置文件(/x/Config/larkspan.xml)不存在", {"错误: 无法打开财税论坛：配置文件(/x/Config/larkspan.xml)不存在。"}},
      {"网络异常,请检查网络是否正常:", {"错误: 无法打开财税论坛：网络异常,请检查网络是否正常。"}},
      {"没有网页地址。", {"错误: 无法打开财税论坛：没有网页地址。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errMsg ? c.errMsg : "no error");
    shown.clear();
    if (c.errMsg)
      setenv("BEACONRY_PORTWAY_ERRMSG", c.errMsg, 1);
    else
      unsetenv("BEACONRY_PORTWAY_ERRMSG");
    OpenForum();
    EXPECT_EQ(shown, c.expected);
  }
}

}  // namespace
}  // namespace beaconry_test
