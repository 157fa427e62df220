// The desk window's creation, shut-down and exception handler.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app_exception.h"
#include "common/config.h"
#include "desk_fixture.h"
#include "frm_desk.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "surface/pngpack.h"
#include "testsupport.h"

namespace fs = std::filesystem;

// The desk's application type is also what the event-handler test below asserts before it posts an
// exception-throwing event.
QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

// Answers every modal dialog with 1 and keeps the texts of its labels.
class DialogRecorder {
 public:
  // Unlike the fixture's recorder, this one keeps the title and the label texts apart as a pair.
  // It joins the label texts with no separator, so a single label's text can be compared whole.
  // Returning 1 answers each dialog at once, so no test blocks on a modal window.
  DialogRecorder() {
    previous_ = plinth::SetModalAnswer([this](QDialog& d) {
      std::string text;
      for (auto* label : d.findChildren<QLabel*>())
        if (!label->text().isEmpty()) text += label->text().toStdString();
      shown.push_back({d.windowTitle().toStdString(), text});
      return 1;
    });
  }
  // Puts the earlier answer back so later tests see the handler they had before.
  ~DialogRecorder() { plinth::SetModalAnswer(previous_); }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  plinth::ModalAnswer previous_;
};

// Concatenates every file in the Log folder in directory order. It returns an empty string when no
// log folder exists, so the searches that follow simply find nothing.
std::string ReadLog(const testsupport::AppFolder& app) {
  std::string all;
  if (!fs::exists(app.Path() + "Log")) return all;
  for (const auto& e : fs::directory_iterator(app.Path() + "Log")) all += testsupport::ReadFile(e.path());
  return all;
}

// Writes the settings file and lets the next settings read load it; the desk's pictures
// come from the built application folder.
void WriteSettings(const testsupport::AppFolder& app, const std::string& title) {
  // Dropping the cached settings and picture pack makes the next desk load from this folder
  // instead of from an earlier test's folder.
  common::FreeSettings();
  surface::FreePngPack();
  desktest::CopyPictures(app.Path());
  // This file is declared as gb2312, unlike the fixture's UTF-8 settings. An empty title leaves
  // out the app_title element entirely.
  std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><params>";
  if (!title.empty()) xml += "<app_title>" + title + "</app_title>";
  app.Write("Config/SysConfig.Xml", xml + "</params>");
}

}  // namespace

TEST(Desk, CreationSetsTitleSizeTimersAndHostSlot) {
  testsupport::AppFolder app;
  WriteSettings(app, "Corvane");
  desk::TFrmDesk deskWindow;
  EXPECT_EQ(deskWindow.windowTitle(), "Corvane");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Corvane");
  EXPECT_TRUE(deskWindow.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(deskWindow.minimumSize(), QSize(800, 600));
  EXPECT_EQ(deskWindow.size(), QSize(800, 600)) << "the design size is raised to the minimum";

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The window is centred on the primary screen; for example, on a 1920x1080 screen that gives
  // (1920-800)/2 = 560 and (1080-600)/2 = 240.
  EXPECT_EQ(deskWindow.NormalLeft(), (screen.width() - 800) / 2);
  EXPECT_EQ(deskWindow.NormalTop(), (screen.height() - 600) / 2);
  EXPECT_EQ(deskWindow.WinState(), 0);

  // The assert stops the test before the timer pointers are dereferenced. Only the boot timer runs
  // after creation, at 1 ms; the upgrade and minimize timers are set up but stay idle.
  ASSERT_NE(deskWindow.BootTimer(), nullptr);
  EXPECT_TRUE(deskWindow.BootTimer()->isActive());
  EXPECT_EQ(deskWindow.BootTimer()->interval(), 1);
  EXPECT_FALSE(deskWindow.UpgradeTimer()->isActive());
  EXPECT_EQ(deskWindow.UpgradeTimer()->interval(), 1);
  EXPECT_FALSE(deskWindow.MinimizeTimer()->isActive());
  EXPECT_EQ(deskWindow.MinimizeTimer()->interval(), 150);

  // Creating the desk puts its host plugin into the manager's slot and sets the global FrmDesk
  // pointer.
  EXPECT_EQ(plinth::Orvik().HostPlugin, deskWindow.HostPlugin());
  EXPECT_EQ(desk::FrmDesk, &deskWindow);
}

TEST(Desk, WithoutTitleTheCaptionIsEmpty) {
  testsupport::AppFolder app;
  WriteSettings(app, "");
  desk::TFrmDesk deskWindow;
  EXPECT_EQ(deskWindow.windowTitle(), "");
}

TEST(Desk, ShutDownFreesHostSlotAndManager) {
  testsupport::AppFolder app;
  WriteSettings(app, "x");
  auto* deskWindow = new desk::TFrmDesk();
  // The manager's address is taken before the delete; after it, Orvik() is asked again, and per
  // the message a fresh manager with an empty slot is expected.
  plinth::TOrvik* manager = &plinth::Orvik();
  ASSERT_NE(manager->HostPlugin, nullptr);
  delete deskWindow;
  EXPECT_EQ(desk::FrmDesk, nullptr);
  EXPECT_EQ(plinth::Orvik().HostPlugin, nullptr) << "a fresh manager with an empty slot";
}

TEST(AppException, LogsTheTextAndShowsTheMessage) {
  testsupport::AppFolder app;
  DialogRecorder dialogs;

  desk::AppException(plinth::EUI("坏了", "TFrmDesk.FormCreate(Sender: TObject)"));
  desk::AppException(std::runtime_error("M"));

  const std::string log = ReadLog(app);
  // Each log entry is made of CRLF-ended lines: Class, Msg, an optional Location, then a blank
  // line. The std::runtime_error entry below has no Location line.
  EXPECT_NE(log.find("\r\nClass:EUI\r\nMsg:坏了\r\nLocation:TFrmDesk.FormCreate(Sender: TObject)\r\n\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nClass:std::runtime_error\r\nMsg:M\r\n\r\n"), std::string::npos) << log;
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].first, "提示");
  EXPECT_EQ(dialogs.shown[0].second, "坏了") << "only the message is shown";
  EXPECT_EQ(dialogs.shown[1].second, "M");
}

namespace {
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    // Throwing from event() makes the exception escape the event handler instead of being handled
    // inside the object.
    if (e->type() == QEvent::User) throw std::logic_error("from a handler");
    return QObject::event(e);
  }
};
}  // namespace

TEST(AppException, ReceivesWhatEscapesAnEventHandler) {
  testsupport::AppFolder app;
  DialogRecorder dialogs;
  // The test only means something if the running application is the desk's type, whose event
  // delivery hands escaped exceptions to the handler.
  ASSERT_NE(dynamic_cast<desk::TCorvaneApplication*>(QCoreApplication::instance()), nullptr);
  Thrower t;
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  // Delivers the posted event; the test then expects the thrown logic_error to have been logged
  // rather than ending the program.
  QCoreApplication::processEvents();
  EXPECT_NE(ReadLog(app).find("Class:std::logic_error\r\nMsg:from a handler"), std::string::npos);
}

TEST(Desk, ADamagedPreferenceOrAFailingStepLeavesTheStartUpScriptsRunning) {
  // A start-up script that leaves a mark, and what each case damages.
  struct Case {
    const char* what;
    std::function<void(const testsupport::AppFolder&)> damage;
    const char* logged;  // in the log, once
    const char* shown;   // in a message, or nullptr for none
    bool bench;          // the bench window is made
  };
  // Both damaged user settings files still let the bench be built and are only logged, with no
  // dialog. The missing skin is both logged and shown, and no bench is made.
  const std::vector<Case> cases = {
      {"a cut-off user settings file",
       [](const testsupport::AppFolder& app) { app.Write("Config/UserConfig.Xml", "<params><bench_bg>x.png"); },
       "UserConfig.Xml)格式错误!", nullptr, true},
      {"a user settings file that is no XML",
       [](const testsupport::AppFolder& app) { app.Write("Config/UserConfig.Xml", std::string("\0\1\2garbage", 10)); },
       "UserConfig.Xml)格式错误!", nullptr, true},
      {"a missing page-control skin",
       [](const testsupport::AppFolder& app) { fs::remove(app.Path() + "Pictures/PgSkin.bmp"); }, "PgSkin.bmp",
       "PgSkin.bmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::AppFolder app;
    DialogRecorder dialogs;
    WriteSettings(app, "Corvane");
    const std::string mark = app.Path() + "ran.txt";
    // The Lua long-bracket string [[...]] holds the path as it is, so backslashes or quotes in it
    // need no escaping.
    app.Write("Config/mark.lua", "local f = io.open([[" + mark + "]], 'w') f:write('ran') f:close()");
    app.Write("Config/boot.xml", "<boot><script file=\"Config\\mark.lua\"/></boot>");
    // The damage is applied after the settings and scripts are written, so it can overwrite or
    // remove any of them.
    c.damage(app);
    {
      // The inner block destroys the desk before the log is read, so the log is complete when it
      // is searched.
      desk::TFrmDesk deskWindow;
      ASSERT_NE(deskWindow.BootTimer(), nullptr);
      // The boot timer starts the scripts asynchronously, so the test waits up to 10 seconds for
      // the mark file to appear.
      EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(mark); }, 10000)) << "the start-up script did not run";
      EXPECT_EQ(deskWindow.Bench() != nullptr, c.bench);
      EXPECT_NE(deskWindow.UpgradeTimer(), nullptr);
    }
    const std::string log = ReadLog(app);
    const size_t at = log.find(c.logged);
    EXPECT_NE(at, std::string::npos) << log;
    if (at != std::string::npos) {
      // A second search that starts just after the first match proves the text was logged exactly
      // once.
      EXPECT_EQ(log.find(c.logged, at + 1), std::string::npos) << "said once: " << log;
    }
    if (c.shown) {
      ASSERT_EQ(dialogs.shown.size(), 1u);
      EXPECT_NE(dialogs.shown[0].second.find(c.shown), std::string::npos) << dialogs.shown[0].second;
    } else {
      EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].second;
    }
    // The manager and settings are freed at the end of each case, because the next case builds a
    // new desk in a new folder.
    plinth::Orvik_Free();
    common::FreeSettings();
  }
}
