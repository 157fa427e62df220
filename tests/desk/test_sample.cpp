// The sample desk of the built application folder, started in this process: what its
// start-up scripts place on the desk, the bench and the pages.
#include <QPointer>
#include <QRegularExpression>
#include <filesystem>

#include "app_exception.h"
#include "common/route.h"
#include "desk_fixture.h"
#include "plinth/files.h"
#include "plinth/handles.h"

QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

namespace fs = std::filesystem;

// A copy of the built application folder, without what earlier runs left in it.
void CopyApp(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive);
  }
}

class SampleDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyApp(testsupport::BuiltAppDir(), folder.Path());
    common::FreeSettings();
    surface::FreePngPack();
    desk::FreeTaxLua();
  }
  void TearDown() override {
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
    surface::FreePngPack();
    common::FreeSettings();
  }
  testsupport::AppFolder folder;
  desktest::DialogRecorder dialogs;
};

std::vector<std::string> Texts(const surface::TUIContainer& container) {
  std::vector<std::string> texts;
  for (const auto& a : container.Actions())
    if (auto* t = dynamic_cast<surface::TUIText*>(a.get())) texts.push_back(t->TextObj->Text);
  return texts;
}

TEST_F(SampleDesk, StartUpScriptsPlaceIconsTextsAndPages) {
  desk::TFrmDesk d;
  d.show();
  ASSERT_NE(d.BootTimer(), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(!d.BootTimer()->isActive() && !d.UpgradeTimer()->isActive(), 30000);
  // Plug-ins that are not installed yet only report their missing file.
  for (const std::string& shown : dialogs.shown) EXPECT_NE(shown.find("不存在"), std::string::npos) << shown;

  // The bench: a heading and one icon with caption per feature, each wired to its request.
  surface::TUIContainer* bench = d.Bench()->BenchSurface();
  ASSERT_EQ(bench->Actions().size(), 5u);
  EXPECT_EQ(Texts(*bench), std::vector<std::string>{"常用功能"});
  struct Icon {
    const char* caption;
    const char* picture;
    const char* plugin;  // the file name the plug-in key ends with, or nullptr for a Lua file
    int request;
  };
  const Icon icons[] = {{"税费计算", "ico_calc_01.png", nullptr, 0},
                        {"用户登录", "ico_login_01.png", "Login\\Portway.dll", 3},
                        {"检查升级", "ico_upgrade_01.png", "Upgrade.dll", 1},
                        {"财税论坛", "ico_forum_01.png", "Beaconry.dll", 1}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(icons[i].caption);
    auto* icon = dynamic_cast<surface::TUIconText*>(bench->Actions()[i + 1].get());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->TextObj->Text, icons[i].caption);
    EXPECT_EQ(plinth::NativePath(icon->Icon->NorPngFile), folder.Path() + "Pictures/" + icons[i].picture);
    EXPECT_TRUE(plinth::FileExists(icon->Icon->MovPngFile));
    const plinth::TBSONDocument& doc = icon->Doc;
    if (icons[i].plugin) {
      const std::string plugin = doc.GetString("plugin");
      EXPECT_EQ(plugin.substr(plugin.size() - std::string(icons[i].plugin).size()), icons[i].plugin);
      EXPECT_EQ(doc.GetInt("req_id"), icons[i].request);
    } else {
      EXPECT_EQ(plinth::NativePath(doc.GetString("luaf")), folder.Path() + "Plugins/Zazevu/Reckoner.lua");
    }
  }

  // The desk: the window icons, its title and two status texts in the status band.
  surface::TUIContainer* container = d.DeskSurface();
  ASSERT_EQ(container->Actions().size(), 6u);
  const auto texts = Texts(*container);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], common::SysConfig().ReadString("app_title"));
  for (size_t i = 4; i < 6; ++i) {
    const common::TRect r = container->Actions()[i]->BoundsRect;
    EXPECT_GE(r.Top, container->StatusRect.Top) << texts[i - 3];
    EXPECT_LE(r.Bottom, container->StatusRect.Bottom) << texts[i - 3];
  }

  // The pages: the calculator docked in a page of its own, the bench page in front.
  desk::TTaxPageControl* pages = d.PageCtrl();
  ASSERT_EQ(pages->PageCount(), 2);
  desk::TTaxTabSheet* calculatorPage = pages->PageAt(1);
  EXPECT_EQ(calculatorPage->Caption(), "税费计算");
  QWidget* calculator = plinth::Handles().Get<QWidget>(calculatorPage->Tag());
  EXPECT_EQ(calculator->parentWidget(), calculatorPage);
  EXPECT_TRUE(calculator->inherits("common::TFrmBase"));
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0));
  EXPECT_FALSE(pages->PageAt(0)->isHidden());
  EXPECT_TRUE(calculatorPage->isHidden());
  EXPECT_EQ(pages->TabPanel()->height(), 24);

  // Pressing the calculator icon brings its page to the front; no second page.
  const common::TRect r = bench->Actions()[1]->BoundsRect;
  desktest::SendMouse(bench, QEvent::MouseButtonPress, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  EXPECT_EQ(pages->ActivePage(), calculatorPage);
  EXPECT_EQ(pages->PageCount(), 2);
}

// Perceived brightness, 0 to 255.
int Luma(QColor c) { return (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000; }

TEST_F(SampleDesk, TheTitleReadsAndTheBenchTabStaysReachable) {
  desk::TFrmDesk d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QTRY_VERIFY_WITH_TIMEOUT(!d.BootTimer()->isActive() && !d.UpgradeTimer()->isActive(), 30000);

  // The title lies inside the title band, the band ends where the page control begins, and
  // the title's darkest pixel stands out from the band.
  surface::TUIContainer* container = d.DeskSurface();
  desk::TTaxPageControl* pages = d.PageCtrl();
  const common::TRect band = container->TitleRect;
  EXPECT_LE(band.Bottom, pages->geometry().top()) << "the page control covers the title band";
  const surface::TUIAction* title = nullptr;
  for (const auto& a : container->Actions())
    if (auto* t = dynamic_cast<surface::TUIText*>(a.get());
        t && t->TextObj->Text == common::SysConfig().ReadString("app_title"))
      title = t;
  ASSERT_NE(title, nullptr);
  const common::TRect r = title->BoundsRect;
  EXPECT_GE(r.Top, band.Top);
  EXPECT_LE(r.Bottom, pages->geometry().top()) << "the page control covers the title";
  container->grab();  // a surface idle for a while has let its composite go: the paint draws it again
  const QImage& shown = container->Composite;
  int darkest = 255;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) darkest = std::min(darkest, Luma(shown.pixelColor(x, y)));
  const int bandLuma = Luma(shown.pixelColor(container->width() / 2, band.Top + 2));
  EXPECT_GE(bandLuma - darkest, 120) << "title " << darkest << " on band " << bandLuma;

  // The bench page has a captioned tab.
  desk::TTaxTabSheet* benchPage = pages->PageAt(0);
  EXPECT_EQ(benchPage->Caption(), "工作台");
  EXPECT_TRUE(benchPage->TabVisible());

  // With the calculator's page in front, the bench tab brings the bench back and the
  // calculator keeps its page and its inputs.
  surface::TUIContainer* bench = d.Bench()->BenchSurface();
  const common::TRect icon = bench->Actions()[1]->BoundsRect;
  desktest::SendMouse(bench, QEvent::MouseButtonPress, {(icon.Left + icon.Right) / 2, (icon.Top + icon.Bottom) / 2});
  desktest::SendMouse(bench, QEvent::MouseButtonRelease, {(icon.Left + icon.Right) / 2, (icon.Top + icon.Bottom) / 2});
  desk::TTaxTabSheet* calculatorPage = pages->PageAt(1);
  ASSERT_EQ(pages->ActivePage(), calculatorPage);
  EXPECT_TRUE(benchPage->TabVisible());
  desk::TTaxTabControlTopPanel* panel = pages->TabPanel();
  const QPoint at(panel->ToolbarWidth() + 30, panel->height() / 2);
  desktest::SendMouse(panel, QEvent::MouseButtonPress, at);
  desktest::SendMouse(panel, QEvent::MouseButtonRelease, at);
  EXPECT_EQ(pages->ActivePage(), benchPage);
  EXPECT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(pages->PageAt(1), calculatorPage);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
}

// Without the calculator's library the bench still shows, in front, with every icon; the
// calculator's icon says that its library is missing, naming where it belongs.
TEST_F(SampleDesk, WithoutTheCalculatorTheBenchShowsAndItsIconSaysWhy) {
  fs::remove(folder.Path() + "Plugins/Zazevu/Reckoner.so");
  desk::TFrmDesk d;
  d.show();
  QTRY_VERIFY_WITH_TIMEOUT(!d.BootTimer()->isActive() && !d.UpgradeTimer()->isActive(), 30000);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
  desk::TTaxPageControl* pages = d.PageCtrl();
  ASSERT_EQ(pages->PageCount(), 1);
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0));
  EXPECT_FALSE(pages->PageAt(0)->isHidden());
  EXPECT_TRUE(pages->PageAt(0)->TabVisible());
  surface::TUIContainer* bench = d.Bench()->BenchSurface();
  ASSERT_EQ(bench->Actions().size(), 5u) << "the heading and the four icons";

  const common::TRect r = bench->Actions()[1]->BoundsRect;
  desktest::SendMouse(bench, QEvent::MouseButtonPress, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  desktest::SendMouse(bench, QEvent::MouseButtonRelease, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].find("(" + folder.Path() + "Plugins/Zazevu/Reckoner.so)不存在"), std::string::npos)
      << dialogs.shown[0];
  EXPECT_EQ(pages->PageCount(), 1);
}

// The desk at its own size of 800 x 600: every page of the calculator fits its page without
// a sideways scroll bar.
TEST_F(SampleDesk, EveryCalculatorPageFitsTheDeskAtItsOwnSize) {
  desk::TFrmDesk d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QTRY_VERIFY_WITH_TIMEOUT(!d.BootTimer()->isActive() && !d.UpgradeTimer()->isActive(), 30000);
  ASSERT_EQ(d.size(), QSize(800, 600));
  surface::TUIContainer* bench = d.Bench()->BenchSurface();
  const common::TRect r = bench->Actions()[1]->BoundsRect;
  desktest::SendMouse(bench, QEvent::MouseButtonPress, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  desktest::SendMouse(bench, QEvent::MouseButtonRelease, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  desk::TTaxTabSheet* page = d.PageCtrl()->ActivePage();
  ASSERT_NE(page, d.PageCtrl()->PageAt(0));
  QWidget* calculator = plinth::Handles().Get<QWidget>(page->Tag());
  QCoreApplication::processEvents();
  auto* hbar = calculator->findChild<QWidget*>("corvaneHScroll");
  ASSERT_NE(hbar, nullptr);
  const QList<QLabel*> pictures = calculator->findChildren<QLabel*>(QRegularExpression("^img(?!pngtitle|back)"));
  ASSERT_EQ(pictures.size(), 7);
  for (QLabel* picture : pictures) {
    SCOPED_TRACE(picture->objectName().toStdString());
    QTest::mouseClick(picture, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(hbar->isVisible());
    EXPECT_LE(calculator->findChild<QWidget*>("pnCom")->mapTo(calculator, QPoint(0, 0)).x() + 180, calculator->width())
        << "the lists are cut";
  }
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
}

}  // namespace
