// A desk window over a fresh program folder that holds the built sample pictures, with
// every modal dialog answered and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "frm_desk.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "surface/pngpack.h"
#include "tax_lua.h"
#include "testsupport.h"

namespace desktest {

// The pictures a desk needs, copied from the built application folder.
inline void CopyPictures(const std::string& appPath) {
  namespace fs = std::filesystem;
  const std::string built = testsupport::BuiltAppDir();
  fs::create_directories(appPath + "Config");
  fs::create_directories(appPath + "Pictures");
  const auto overwrite = fs::copy_options::overwrite_existing;
  fs::copy_file(built + "Config/pngs.sys", appPath + "Config/pngs.sys", overwrite);
  for (const auto& e : fs::directory_iterator(built + "Pictures"))
    fs::copy_file(e.path(), appPath + "Pictures/" + e.path().filename().string(), overwrite);
}

// A settings file with these elements inside "params", declared and written in UTF-8.
inline std::string Settings(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><params>" + inner + "</params>";
}

// Answers every modal dialog with 1 and keeps "<title>: <label texts>".
class DialogRecorder {
 public:
  DialogRecorder() {
    previous_ = plinth::SetModalAnswer([this](QDialog& d) {
      std::string text = d.windowTitle().toStdString() + ":";
      for (auto* label : d.findChildren<QLabel*>())
        if (!label->text().isEmpty()) text += " " + label->text().toStdString();
      shown.push_back(text);
      return 1;
    });
  }
  ~DialogRecorder() { plinth::SetModalAnswer(previous_); }
  std::vector<std::string> shown;

 private:
  plinth::ModalAnswer previous_;
};

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::FreeSettings();
    surface::FreePngPack();
    desk::FreeTaxLua();
    CopyPictures(app.Path());
    app.Write("Config/SysConfig.Xml",
              Settings("<app_title>DeskTest</app_title><app_type>2</app_type><bench_title>工作台</bench_title>"));
  }
  void TearDown() override {
    deskWindow.reset();
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
    surface::FreePngPack();
    common::FreeSettings();
  }
  // Creates the desk (its start-up timers stopped) and shows it.
  desk::TFrmDesk& MakeDesk(bool show = true) {
    deskWindow = std::make_unique<desk::TFrmDesk>();
    if (deskWindow->BootTimer()) deskWindow->BootTimer()->stop();
    if (show) {
      deskWindow->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(deskWindow.get()));
    }
    return *deskWindow;
  }

  testsupport::AppFolder app;
  DialogRecorder dialogs;
  std::unique_ptr<desk::TFrmDesk> deskWindow;
};

// A mouse event as the window system delivers it, at a point of the widget.
inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  const bool release = type == QEvent::MouseButtonRelease;
  const Qt::MouseButtons held = type == QEvent::MouseMove ? Qt::MouseButtons(Qt::LeftButton)
                                : release                 ? Qt::MouseButtons()
                                                          : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace desktest
