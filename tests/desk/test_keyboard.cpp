// The sample desk of the built application folder driven by the keyboard alone: Tab goes
// through the window icons of the title band, the page tabs and the bench's icons in
// reading order, with the skin's focus mark on each; Enter on the calculator's icon opens
// its page, as a click does, and the tabs bring the pages back.
#include <QPointer>
#include <filesystem>

#include "app_exception.h"
#include "contrast.h"
#include "desk_fixture.h"
#include "plinth/handles.h"

using testsupport::TypeKey;

QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

namespace fs = std::filesystem;

// The sample skin's mark colour (Config/Skin.Sys).
const QColor kSkinMark(0x2A, 0x5A, 0x97);

class KeyboardDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(testsupport::BuiltAppDir())) {
      const std::string name = e.path().filename().string();
      if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
      fs::copy(e.path(), fs::path(folder.Path()) / name, fs::copy_options::recursive);
    }
    common::FreeSettings();
    surface::FreePngPack();
    desk::FreeTaxLua();
    desk_ = std::make_unique<desk::TFrmDesk>();
    desk_->show();
    desk_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get(), 10000));
    QTRY_VERIFY_WITH_TIMEOUT(!desk_->BootTimer()->isActive() && !desk_->UpgradeTimer()->isActive(), 30000);
    ASSERT_EQ(desk_->PageCtrl()->PageCount(), 2) << "the bench and the calculator";
  }
  void TearDown() override {
    desk_.reset();
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
    surface::FreePngPack();
    common::FreeSettings();
  }

  // What the keyboard is on: a window icon by its picture, a bench icon by its caption, a
  // tab by its caption, or the class of any other control.
  std::string Where() const {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return "nothing";
    if (auto* container = qobject_cast<surface::TUIContainer*>(focused)) {
      const surface::TUIAction* a = container->FocusedAction();
      if (auto* text = dynamic_cast<const surface::TUIconText*>(a)) return text->TextObj->Text;
      if (auto* icon = dynamic_cast<const surface::TUIcon*>(a)) return icon->Icon->NorPngFile;
      return "a surface, on no element";
    }
    desk::TTaxTabControlTopPanel* strip = desk_->PageCtrl()->TabPanel();
    if (focused == strip) return "tab " + strip->Tabs().value(strip->FocusedTab()).toStdString();
    return focused->metaObject()->className();
  }
  // The keyboard on the desk's first stop, as Tab from the last control of the window puts it,
  // and moved by a key there and back (from then on the window shows its focus marks).
  void StartAtTheTitleBand() {
    desk_->DeskSurface()->setFocus(Qt::TabFocusReason);
    TypeKey(Qt::Key_Tab);
    TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
  }
  // Tabs until the keyboard is on what, at most limit times.
  bool TabTo(const std::string& what, int limit = 40) {
    for (int i = 0; i < limit; ++i) {
      if (Where() == what) return true;
      TypeKey(Qt::Key_Tab);
    }
    return Where() == what;
  }

  testsupport::AppFolder folder;
  desktest::DialogRecorder dialogs;
  std::unique_ptr<desk::TFrmDesk> desk_;
};

TEST_F(KeyboardDesk, TabGoesInReadingOrderFromTheTitleBandThroughTheTabsToTheBench) {
  StartAtTheTitleBand();
  const std::vector<std::string> order = {"min_01.png", "nor_01.png", "close_01.png", "tab 工作台", "tab 税费计算",
                                          "税费计算",   "用户登录",   "检查升级",     "财税论坛",   "min_01.png"};
  std::vector<std::string> seen{Where()};
  for (size_t i = 1; i < order.size(); ++i) {
    TypeKey(Qt::Key_Tab);
    seen.push_back(Where());
  }
  EXPECT_EQ(seen, order);
  // And back.
  std::vector<std::string> back{Where()};
  for (size_t i = 1; i < order.size(); ++i) {
    TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
    back.push_back(Where());
  }
  EXPECT_EQ(back, std::vector<std::string>(order.rbegin(), order.rend()));
  EXPECT_EQ(desk_->PageCtrl()->ActivePage(), desk_->PageCtrl()->PageAt(0)) << "Tab selects no page";
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
}

TEST_F(KeyboardDesk, AfterTheStartOneTabReachesTheBenchsFirstIcon) {
  // The start-up scripts bring the bench's page to the front, and the page takes the focus.
  EXPECT_EQ(QApplication::focusWidget(), desk_->PageCtrl()->PageAt(0));
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "税费计算");
}

TEST_F(KeyboardDesk, TheFocusMarkIsTheSkinsOnTheIconsAndTheTabs) {
  StartAtTheTitleBand();
  ASSERT_TRUE(TabTo("用户登录"));
  surface::TUIContainer* bench = desk_->Bench()->BenchSurface();
  EXPECT_EQ(bench->FocusMarkColor(), kSkinMark) << "the skin's style sheet sets it";
  const QRect mark = bench->FocusMarkRect(*bench->FocusedAction());
  const QImage shot = bench->grab().toImage();
  EXPECT_EQ(shot.pixelColor(mark.left(), mark.center().y()), kSkinMark);
  EXPECT_EQ(shot.pixelColor(mark.center().x(), mark.bottom()), kSkinMark);
  // The mark stands out from the bench's background as a control's edge must (3:1).
  EXPECT_GE(testsupport::ContrastRatio(kSkinMark, shot.pixelColor(mark.left() - 2, mark.center().y())), 3.0);

  ASSERT_TRUE(TabTo("tab 税费计算"));
  desk::TTaxTabControlTopPanel* strip = desk_->PageCtrl()->TabPanel();
  EXPECT_EQ(strip->FocusMarkColor(), kSkinMark);
  const QImage tabs = strip->grab().toImage();
  const int x0 = strip->ToolbarWidth() + (strip->MaxTabLength() - 20) - strip->ScrollOffset();
  EXPECT_EQ(tabs.pixelColor(x0 + 16, strip->height() / 2), kSkinMark) << "the second tab framed";
  EXPECT_GE(testsupport::ContrastRatio(kSkinMark, tabs.pixelColor(x0 + 19, strip->height() / 2)), 3.0);
}

TEST_F(KeyboardDesk, EnterOnTheCalculatorsIconOpensItsPageAndATabBringsTheBenchBack) {
  desk::TTaxPageControl* pages = desk_->PageCtrl();
  StartAtTheTitleBand();
  ASSERT_TRUE(TabTo("税费计算"));
  TypeKey(Qt::Key_Return);
  ASSERT_EQ(pages->ActivePage(), pages->PageAt(1)) << "the calculator's page in front";
  EXPECT_TRUE(pages->PageAt(1)->isAncestorOf(QApplication::focusWidget()) ||
              pages->PageAt(1) == QApplication::focusWidget())
      << "the calculator's page takes the keyboard: " << Where();

  // Through the calculator's controls and round: the title band, the tabs, then the page.
  ASSERT_TRUE(TabTo("min_01.png", 200));
  for (const char* next : {"nor_01.png", "close_01.png", "tab 工作台"}) {
    TypeKey(Qt::Key_Tab);
    EXPECT_EQ(Where(), next);
  }
  TypeKey(Qt::Key_Space);
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0)) << "Space on the bench's tab brings the bench back";
  EXPECT_TRUE(desk_->Bench()->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(Where(), "税费计算") << "the bench's first icon has the keyboard";

  // The arrows on the strip go from page to page and leave the keyboard on the strip.
  StartAtTheTitleBand();
  ASSERT_TRUE(TabTo("tab 工作台"));
  TypeKey(Qt::Key_Right);
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(1));
  EXPECT_EQ(Where(), "tab 税费计算");
  TypeKey(Qt::Key_Left);
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0));
  EXPECT_EQ(Where(), "tab 工作台");
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
}

TEST_F(KeyboardDesk, TheWindowIconsShowTheirWholeMarkAboveThePageControl) {
  StartAtTheTitleBand();
  surface::TUIContainer* container = desk_->DeskSurface();
  for (const char* icon : {"min_01.png", "nor_01.png", "close_01.png"}) {
    SCOPED_TRACE(icon);
    ASSERT_TRUE(TabTo(icon));
    const QRect mark = container->FocusMarkRect(*container->FocusedAction());
    EXPECT_LT(mark.bottom(), desk_->PageCtrl()->geometry().top());
    EXPECT_GE(mark.top(), container->BorderPixel);
    const QImage shot = desk_->grab().toImage();
    const QPoint middle = mark.center();
    for (const QPoint& side : {QPoint(mark.left(), middle.y()), QPoint(mark.right(), middle.y()),
                               QPoint(middle.x(), mark.top()), QPoint(middle.x(), mark.bottom())})
      EXPECT_EQ(shot.pixelColor(side), kSkinMark) << side.x() << "," << side.y();
  }
}

TEST_F(KeyboardDesk, EnterOnTheMaximiseIconMaximisesAndRestores) {
  StartAtTheTitleBand();
  ASSERT_TRUE(TabTo("nor_01.png"));
  TypeKey(Qt::Key_Return);
  EXPECT_EQ(desk_->WinState(), desk::kStateMaximized);
  EXPECT_EQ(Where(), "max_01.png") << "the keyboard stays on the icon, now the restore icon";
  TypeKey(Qt::Key_Space);
  EXPECT_EQ(desk_->WinState(), desk::kStateNormal);
  EXPECT_EQ(desk_->size(), QSize(desk::kDeskMinWidth, desk::kDeskMinHeight));
}

}  // namespace
