// What a person meets on the desk when something is missing or damaged: a window that can
// always be closed, messages that name files as they lie on this system, and no boxes
// about usage records.
#include <QBuffer>
#include <filesystem>

#include "app_exception.h"
#include "common/helper.h"
#include "desk_fixture.h"
#include "plinth/files.h"
#include "pngpack_writer.h"

QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

namespace fs = std::filesystem;

std::string Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The built sample pack without one picture.
std::string PackWithout(const std::string& left) {
  surface::TPngPack built(testsupport::BuiltAppDir() + "Pictures/");
  built.LoadFile(testsupport::BuiltAppDir() + "Config/pngs.sys");
  std::vector<pngpack::TPackPicture> pictures;
  for (int i = 0; i < built.Count(); ++i) {
    const std::string name = built.Name(i);
    if (name == left) continue;
    const QImage* image = built.TakePNG(name);
    if (image) pictures.push_back({name, Png(*image)});
  }
  return pngpack::BuildPackFile(pictures);
}

std::string ReadLog(const testsupport::AppFolder& app) {
  std::string all;
  if (!fs::exists(app.Path() + "Log")) return all;
  for (const auto& e : fs::directory_iterator(app.Path() + "Log"))
    if (e.path().extension() == ".log") all += testsupport::ReadFile(e.path());
  return all;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using Person = desktest::DeskTest;

// A pack that cannot be read, or one without a window-icon picture, leaves the desk without
// its skinned close icon: the error is shown and the window gets a plain frame to close.
TEST_F(Person, WithoutItsSkinTheDeskHasAFrameToCloseIt) {
  struct Case {
    const char* what;
    std::string pack;
  };
  const Case cases[] = {{"a damaged pngs.sys", std::string("Vestrum-Tax") + std::string(4, '\x10') + "not a block"},
                        {"no close icon picture", PackWithout("close_01.png")},
                        {"no minimise icon picture", PackWithout("min_01.png")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    surface::FreePngPack();
    dialogs.shown.clear();
    app.Write("Config/pngs.sys", c.pack);
    desk::TFrmDesk& d = MakeDesk();
    EXPECT_FALSE(d.SkinBuilt());
    EXPECT_FALSE(dialogs.shown.empty()) << "the error is shown";
    EXPECT_FALSE(d.windowFlags() & Qt::FramelessWindowHint) << "the window system's frame with its close button";
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.close());
    EXPECT_FALSE(d.isVisible());
    deskWindow.reset();
  }
  // The sound pack gives the skinned, frameless desk.
  surface::FreePngPack();
  desktest::CopyPictures(app.Path());
  desk::TFrmDesk& d = MakeDesk();
  EXPECT_TRUE(d.SkinBuilt());
  EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
}

// Scripts and settings write paths the Windows way (taken against the script's folder);
// what a person reads names the file as it lies here.
TEST_F(Person, MessagesNameFilesTheNativeWay) {
  desk::TFrmDesk& d = MakeDesk();
  app.Write("scripts/icons.lua",
            "page_focornew_by_winctrl({wctrl_inst = 0})\n"
            "create_uicontext({site = 'bench', left = 10, top = 10, png_nor = 'ico_calc_01.png', text = 'a',\n"
            "                  plugin = 'Gone\\\\Away.dll', req_id = 1})\n"
            "create_uicontext({site = 'bench', left = 110, top = 10, png_nor = 'ico_calc_01.png', text = 'b',\n"
            "                  luaf = 'Plugins\\\\Gone\\\\Script.lua'})\n");
  desk::RunLuaFile(app.Path() + "scripts/icons.lua");
  surface::TUIContainer* bench = d.Bench()->BenchSurface();
  ASSERT_EQ(bench->Actions().size(), 2u);

  struct Case {
    const char* what;
    std::function<void()> act;
    std::string path;
  };
  const Case cases[] = {
      {"an icon whose plug-in is missing",
       [&] {
         const common::TRect r = bench->Actions()[0]->BoundsRect;
         desktest::SendMouse(bench, QEvent::MouseButtonPress, {r.Left + 5, r.Top + 5});
         desktest::SendMouse(bench, QEvent::MouseButtonRelease, {r.Left + 5, r.Top + 5});
       },
       app.Path() + "scripts/Gone/Away.so"},
      {"an icon whose script is missing",
       [&] {
         const common::TRect r = bench->Actions()[1]->BoundsRect;
         desktest::SendMouse(bench, QEvent::MouseButtonPress, {r.Left + 5, r.Top + 5});
         desktest::SendMouse(bench, QEvent::MouseButtonRelease, {r.Left + 5, r.Top + 5});
       },
       app.Path() + "scripts/Plugins/Gone/Script.lua"},
      {"a script run of a missing file",
       [&] {
         try {
           common::ExecLuaFile(app.Path() + "Plugins\\Gone\\Other.lua");
         } catch (...) {
           desk::HandleCurrentException();
         }
       },
       app.Path() + "Plugins/Gone/Other.lua"},
      {"a host script run of a missing file",
       [&] {
         app.Write("scripts/run.lua", "runluaf({luaf = 'Plugins\\\\Gone\\\\Third.lua'})\n");
         try {
           desk::RunLuaFile(app.Path() + "scripts/run.lua");
         } catch (...) {
           desk::HandleCurrentException();
         }
       },
       app.Path() + "scripts/Plugins/Gone/Third.lua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.shown.clear();
    c.act();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const std::string& shown = dialogs.shown[0];
    EXPECT_NE(shown.find("文件(" + c.path + ")不存在"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\\'), std::string::npos) << shown;
    const std::string log = ReadLog(app);
    EXPECT_NE(log.find(c.path), std::string::npos);
  }
  EXPECT_EQ(ReadLog(app).find('\\'), std::string::npos) << ReadLog(app);
}

// Without the channels plug-in the usage reports are dropped: nothing is shown, and the log
// says so once in the run however many reports there are.
TEST_F(Person, WithoutTheChannelsPlugInUsageReportsAreLoggedOnce) {
  MakeDesk();
  ASSERT_FALSE(plinth::FileExists(app.Path() + "Beaconry.so"));
  for (int i = 0; i < 3; ++i) {
    try {
      common::ReportFunctionUse(1, 1);
    } catch (...) {
      desk::HandleCurrentException();
    }
  }
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
  const std::string log = ReadLog(app);
  EXPECT_EQ(Count(log, "用量记录插件(" + app.Path() + "Beaconry.so)不存在"), 1u) << log;
}

}  // namespace
