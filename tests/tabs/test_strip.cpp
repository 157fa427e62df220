// The skinned tab strip: geometry, drawing from the sheet, hover, hints, the tab list,
// selection, closing by mouse and scrolling.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "plinth/errors.h"
#include "tabs_fixture.h"
#include "testsupport.h"

using desk::TTaxTabControlTopPanel;
using namespace tabstest;
namespace skin = desk::skin;

namespace {

// Each test gets a 600x80 StripHost whose strip is skinned from the diagnostic sheet. OnTabActive
// records every activated index in activated_.
class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet_ = LoadSheet(DiagnosticSheet());
    ASSERT_FALSE(sheet_.isNull()) << DiagnosticSheet().toStdString();
    host_ = std::make_unique<StripHost>();
    host_->resize(600, 80);
    strip_ = host_->TabPanel();
    strip_->SetSkinFile(DiagnosticSheet());
    host_->OnTabActive = [this](QObject*, int i) { activated_.push_back(i); };
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  }

  // Fills the strip with count tabs without captions, sets the maximum tab length and gives every
  // tab the same close-button flag.
  void Fill(int count, int maxTabLength, bool closeButtons = false) {
    QStringList tabs;
    for (int i = 0; i < count; ++i) tabs << QString();  // no captions: flat pieces only
    strip_->SetTabs(tabs);
    strip_->SetMaxTabLength(maxTabLength);
    for (int i = 0; i < count; ++i) strip_->SetCloseVisibleFlags(i, closeButtons);
  }

  // The strip's pixel showing x of the tab row.
  QRgb RowPixel(const QImage& img, int rowX, int y) const {
    // A row x maps to a strip x by adding the toolbar width and subtracting the scroll offset.
    return img.pixel(strip_->ToolbarWidth() + rowX - strip_->ScrollOffset(), y);
  }
  // A point on the strip over x of the tab row.
  QPoint RowPoint(int rowX, int y) const { return QPoint(strip_->ToolbarWidth() + rowX - strip_->ScrollOffset(), y); }
  // Neighbouring tabs overlap by 20 pixels, where the joint is drawn, so each tab starts one pitch
  // after the previous one. A length of 128 gives a pitch of 108, 100 gives 80, and 80 gives 60.
  int Pitch() const { return strip_->MaxTabLength() - 20; }
  // The middle of the k-th shown tab's body, clear of its close area.
  QPoint BodyPoint(int k) const { return RowPoint(k * Pitch() + strip_->MaxTabLength() / 2, 3); }
  // Inside the close button of the k-th shown tab.
  QPoint ClosePoint(int k) const { return RowPoint((k + 1) * Pitch() - 8, 12); }

  QImage sheet_;
  std::unique_ptr<StripHost> host_;
  TTaxTabControlTopPanel* strip_ = nullptr;
  std::vector<int> activated_;
};

// Three tabs of 128 take 108 + 108 + 128 = 344. The scroll step is one pitch. The visible width is
// the strip width minus the 20-pixel toolbar and 2 more pixels. The free area runs from 20 + 344 =
// 364 to the right end.
TEST_F(StripTest, GeometryOfTheRowAndItsAreas) {
  Fill(3, 128);
  EXPECT_EQ(strip_->Tabs().size(), 3);
  EXPECT_EQ(strip_->TabsWidth(), 344);
  EXPECT_EQ(strip_->ScrollStep(), 108);
  EXPECT_EQ(strip_->VisibleWidth(), 600 - 20 - 2);
  EXPECT_EQ(strip_->ToolbarButtonRect(), QRect(2, 4, 16, 16));
  // Right of the last tab, up to the strip's right end.
  EXPECT_EQ(strip_->FreeArea(), QRect(20 + 344, 0, 600 - 364, 24));

  // With tab 1 hidden the row is 108 + 128 = 236. NextVisible and PrevVisible skip the hidden tab
  // and return -1 when there is none. NextVisible(-1) finds the first shown tab, and
  // PrevVisible(3) accepts an index one past the last.
  strip_->SetTabVisibleFlags(1, false);
  EXPECT_EQ(strip_->TabsWidth(), 236);
  EXPECT_EQ(strip_->NextVisible(-1), 0);
  EXPECT_EQ(strip_->NextVisible(0), 2);
  EXPECT_EQ(strip_->NextVisible(2), -1);
  EXPECT_EQ(strip_->PrevVisible(2), 0);
  EXPECT_EQ(strip_->PrevVisible(3), 2);
  EXPECT_EQ(strip_->PrevVisible(0), -1);

  strip_->SetTabs({});
  EXPECT_EQ(strip_->TabsWidth(), 0);
}

TEST_F(StripTest, SecondTabMiddleAndCloseButtonSitOnThePitch) {
  // Tab 1 spans row 108 to 236. On row 0 its middle runs from 128 to 216, after the joint it
  // shares with tab 0. On row 12 the middle stops at 200, because the close button fills 200 to
  // 216 on rows 4 to 20 and uses close piece 0 for a tab that is neither selected nor hot.
  Fill(3, 128);
  strip_->SetCloseVisibleFlags(1, true);
  const QImage img = Render(*strip_);
  const QRgb normal = ColumnColour(sheet_, skin::kMiddleNormal);
  for (int x = 128; x < 216; ++x) EXPECT_EQ(RowPixel(img, x, 0), normal) << "middle at row x " << x;
  for (int x = 128; x < 200; ++x) EXPECT_EQ(RowPixel(img, x, 12), normal) << "middle at row x " << x;
  for (int x = 200; x < 216; ++x)
    for (int y = 4; y < 20; ++y) ASSERT_EQ(RowPixel(img, x, y), CloseColour(sheet_, 0)) << x << "," << y;
  // Joints: the selected first tab before a normal one, then two normal tabs.
  EXPECT_EQ(RowPixel(img, 127, 0), CellColour(sheet_, skin::kActiveNormal));
  EXPECT_EQ(RowPixel(img, 108, 0), CellColour(sheet_, skin::kActiveNormal));
  EXPECT_EQ(RowPixel(img, 216, 0), CellColour(sheet_, skin::kNormalNormal));
  // Right of the last tab the strip shows its background.
  EXPECT_EQ(RowPixel(img, 344, 0), ColumnColour(sheet_, skin::kStripBackground));
  EXPECT_EQ(img.pixel(599, 0), ColumnColour(sheet_, skin::kStripBackground));
}

// Each case gives the tab count, which tabs are hidden, the selected tab and the hovered tab.
// cells and middles are x positions of pieces in the sheet, compared through CellColour and
// ColumnColour.
struct JointCase {
  const char* name;
  int tabs;
  std::vector<int> hidden;
  int tabIndex;
  int hover;                 // shown position of the tab under the mouse, -1 for none
  std::vector<int> cells;    // left end, then the right joint of each shown tab
  std::vector<int> middles;  // middle column of each shown tab
};

class JointCells : public StripTest, public ::testing::WithParamInterface<JointCase> {};

TEST_P(JointCells, AreChosenByStateOfNeighbours) {
  const JointCase& c = GetParam();
  // At a length of 80 the pitch is 60, so a shown tab k covers x0 to x0+80. Row x 10 falls in the
  // left end, x0+30 in the middle and x0+70 in the right joint, which spans x0+60 to x0+80.
  Fill(c.tabs, 80);
  for (int i : c.hidden) strip_->SetTabVisibleFlags(i, false);
  strip_->SetTabIndex(c.tabIndex);
  if (c.hover >= 0) MoveTo(strip_, BodyPoint(c.hover));
  const QImage img = Render(*strip_);
  ASSERT_EQ(c.cells.size(), c.middles.size() + 1);
  EXPECT_EQ(RowPixel(img, 10, 0), CellColour(sheet_, c.cells[0])) << "left end";
  for (size_t k = 0; k < c.middles.size(); ++k) {
    const int x0 = static_cast<int>(k) * Pitch();
    EXPECT_EQ(RowPixel(img, x0 + 30, 0), ColumnColour(sheet_, c.middles[k])) << "middle of shown tab " << k;
    EXPECT_EQ(RowPixel(img, x0 + 70, 0), CellColour(sheet_, c.cells[k + 1])) << "right joint of shown tab " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strip, JointCells,
    ::testing::Values(JointCase{"SingleSelected", 1, {}, 0, -1, {88, 110}, {292}},
                      JointCase{"SingleHotNothingSelected", 1, {}, -1, 0, {264, 66}, {289}},
                      JointCase{"SingleNothingSelected", 1, {}, -1, -1, {220, 22}, {286}},
                      JointCase{"ActiveBeforeHot", 3, {}, 1, 2, {0, 198, 264, 66}, {286, 292, 289}},
                      JointCase{"FirstActiveThenHot", 3, {}, 0, 1, {88, 264, 176, 22}, {292, 289, 286}},
                      JointCase{"HotFirstActiveLast", 3, {}, 2, 0, {44, 176, 198, 110}, {289, 286, 292}},
                      JointCase{"HotBeforeActive", 3, {}, 2, 1, {0, 154, 242, 110}, {286, 289, 292}},
                      JointCase{"FirstTabHidden", 4, {0}, 2, -1, {0, 198, 220, 22}, {286, 292, 286}},
                      JointCase{"SelectedTabHidden", 4, {1}, 1, -1, {0, 132, 132, 22}, {286, 286, 286}}),
    [](const ::testing::TestParamInfo<JointCase>& info) { return std::string(info.param.name); });

// The close-button piece follows the tab and the mouse: piece 2 for the selected tab, 0 for a
// normal tab, 1 for a hot tab, 3 with the mouse over the button and 4 while it is pressed. Hover
// codes 2 and 1002 and mouse states 1 and 2 are the values the strip reports in those states.
TEST_F(StripTest, CloseButtonPieceFollowsTabAndMouse) {
  Fill(3, 100, true);
  strip_->SetTabIndex(0);
  auto closeAt = [&](int k) { return RowPixel(Render(*strip_), (k + 1) * Pitch() - 8, 12); };
  EXPECT_EQ(closeAt(0), CloseColour(sheet_, 2)) << "active tab";
  EXPECT_EQ(closeAt(1), CloseColour(sheet_, 0)) << "normal tab";
  MoveTo(strip_, BodyPoint(1));
  EXPECT_EQ(strip_->HoverCode(), 2);
  EXPECT_EQ(closeAt(1), CloseColour(sheet_, 1)) << "hot tab";
  MoveTo(strip_, ClosePoint(1));
  EXPECT_EQ(strip_->HoverCode(), 1002);
  EXPECT_EQ(strip_->MouseState(), 1);
  EXPECT_EQ(closeAt(1), CloseColour(sheet_, 3)) << "mouse over the button";
  QTest::mousePress(strip_, Qt::LeftButton, Qt::NoModifier, ClosePoint(1));
  EXPECT_EQ(strip_->MouseState(), 2);
  EXPECT_EQ(closeAt(1), CloseColour(sheet_, 4)) << "button pressed";
  // Releasing away from the pressed button closes nothing and sets the mouse state back to 0.
  Release(strip_, BodyPoint(2));
  EXPECT_TRUE(host_->closeRequests.empty());
  EXPECT_EQ(strip_->MouseState(), 0);
}

TEST_F(StripTest, TabListButtonStatesAndHiding) {
  // The list button shows piece 0 when idle, piece 1 with its hint when hovered and piece 2 when
  // pressed. With a single tab, pressing it opens no menu.
  Fill(1, 80);
  const QPoint button(10, 12);
  EXPECT_EQ(Render(*strip_).pixel(button), ListButtonColour(sheet_, 0));
  MoveTo(strip_, button);
  EXPECT_EQ(strip_->HoverCode(), 0);
  EXPECT_EQ(strip_->toolTip(), QStringLiteral("标签列表"));
  EXPECT_EQ(Render(*strip_).pixel(button), ListButtonColour(sheet_, 1));
  QTest::mousePress(strip_, Qt::LeftButton, Qt::NoModifier, button);
  EXPECT_EQ(Render(*strip_).pixel(button), ListButtonColour(sheet_, 2));
  EXPECT_FALSE(strip_->TabListMenu()->isVisible()) << "one tab: no list";
  QTest::mouseRelease(strip_, Qt::LeftButton, Qt::NoModifier, button);

  // Showing it when it was never hidden changes nothing.
  strip_->SetToolBarVisible(true);
  EXPECT_EQ(strip_->ToolbarWidth(), 20);
  // With the toolbar hidden, its width is 0, the visible width is 600 - 2 = 598 and the row starts
  // at strip x 0. Pixel 10 then shows the left-end piece, and that spot no longer reports hover
  // code 0.
  strip_->SetToolBarVisible(false);
  EXPECT_EQ(strip_->ToolbarWidth(), 0);
  EXPECT_EQ(strip_->VisibleWidth(), 598);
  QImage img = Render(*strip_);
  EXPECT_EQ(img.pixel(10, 0), CellColour(sheet_, skin::kLeftActive)) << "the row starts at the left end";
  MoveTo(strip_, button);
  EXPECT_NE(strip_->HoverCode(), 0);
  strip_->SetToolBarVisible(true);
  EXPECT_EQ(strip_->ToolbarWidth(), 20);
  EXPECT_EQ(Render(*strip_).pixel(button), ListButtonColour(sheet_, 0));
}

TEST_F(StripTest, TabListOffersShownTabsAndSelects) {
  // The list offers only shown tabs, so Beta is absent. Each entry's data holds the strip index
  // and the selected tab is checked. Triggering Gamma selects index 2, fires OnTabActive once and
  // leaves the mouse state at 0 after the release.
  strip_->SetTabs({"Alpha", "Beta", "Gamma"});
  strip_->SetTabVisibleFlags(1, false);
  strip_->SetTabIndex(0);
  Press(strip_, QPoint(10, 12));
  QMenu* menu = strip_->TabListMenu();
  ASSERT_TRUE(menu->isVisible());
  const QList<QAction*> entries = menu->actions();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->text(), "Alpha");
  EXPECT_EQ(entries[0]->data().toInt(), 0);
  EXPECT_TRUE(entries[0]->isChecked());
  EXPECT_EQ(entries[1]->text(), "Gamma");
  EXPECT_EQ(entries[1]->data().toInt(), 2);
  EXPECT_FALSE(entries[1]->isChecked());
  entries[1]->trigger();
  menu->close();
  QTest::mouseRelease(strip_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 12));
  EXPECT_EQ(strip_->TabIndex(), 2);
  EXPECT_EQ(activated_, std::vector<int>{2});
  EXPECT_EQ(strip_->MouseState(), 0);
}

TEST_F(StripTest, CaptionsAreShortenedAndHintsShowThemWhole) {
  const QFontMetrics metrics(QApplication::font());
  const QString dots = QStringLiteral("...");
  for (const QString& caption : {QStringLiteral("增值税纳税申报表（一般纳税人适用）"),
                                 QStringLiteral("Quarterly enterprise income tax return")}) {
    // FitCaption returns the caption unchanged when it fits exactly. It returns an empty string
    // when the width is less than that of "...". Otherwise it returns the longest prefix that
    // still fits followed by "...", and each width from just under whole down to dots+1 is checked
    // for that.
    const int whole = metrics.horizontalAdvance(caption);
    EXPECT_EQ(TTaxTabControlTopPanel::FitCaption(metrics, caption, whole), caption);
    EXPECT_EQ(TTaxTabControlTopPanel::FitCaption(metrics, caption, metrics.horizontalAdvance(dots) - 1), QString());
    for (int width : {whole - 1, whole / 2, metrics.horizontalAdvance(dots) + 1}) {
      const QString fitted = TTaxTabControlTopPanel::FitCaption(metrics, caption, width);
      ASSERT_TRUE(fitted.endsWith(dots)) << fitted.toStdString();
      const QString head = fitted.chopped(3);
      EXPECT_TRUE(caption.startsWith(head));
      EXPECT_LE(metrics.horizontalAdvance(fitted), width);
      // The longest that fits: one character more would not.
      if (head.size() < caption.size()) {
        const QString longer = caption.left(head.size() + 1) + dots;
        EXPECT_GT(metrics.horizontalAdvance(longer), width) << fitted.toStdString();
      }
    }
  }

  // In the strip the caption stays inside its tab, and the hint shows it whole.
  const QString caption = QStringLiteral("企业所得税月（季）度预缴纳税申报表");
  // At a length of 100 with tab 1 selected, the hint over tab 0 is its whole caption, and at x
  // 590, past the row, the hint is empty. Tab 0's text must fall in row x 20 to 80, and the joint
  // from 80 to 100 must stay the plain normal-then-active piece.
  strip_->SetTabs({caption, "B"});
  strip_->SetMaxTabLength(100);
  strip_->SetTabIndex(1);
  MoveTo(strip_, BodyPoint(0));
  EXPECT_EQ(strip_->toolTip(), caption);
  MoveTo(strip_, BodyPoint(1));
  EXPECT_EQ(strip_->toolTip(), "B");
  MoveTo(strip_, QPoint(590, 12));
  EXPECT_EQ(strip_->toolTip(), QString()) << "nothing under the mouse";
  const QImage img = Render(*strip_);
  int inked = 0;
  for (int x = 20; x < 80; ++x)
    for (int y = 1; y < 24; ++y)
      if (RowPixel(img, x, y) != ColumnColour(sheet_, skin::kMiddleNormal)) ++inked;
  EXPECT_GT(inked, 0) << "the caption is drawn";
  for (int x = 80; x < 100; ++x)
    for (int y = 0; y < 24; ++y)
      ASSERT_EQ(RowPixel(img, x, y), CellColour(sheet_, skin::kNormalActive)) << "caption ran into the joint at " << x;
}

TEST_F(StripTest, NoTabIsHotWithoutTheMouse) {
  // Hovering makes tab 1's middle hot. Moving onto the host, off the strip, resets the hover code
  // to kHoverNothing and turns the middle back to normal.
  Fill(2, 80);
  strip_->SetTabIndex(0);
  MoveTo(strip_, BodyPoint(1));
  EXPECT_EQ(RowPixel(Render(*strip_), 60 + 30, 0), ColumnColour(sheet_, skin::kMiddleHot));
  MoveTo(host_.get(), QPoint(300, 60));  // off the strip
  EXPECT_EQ(strip_->HoverCode(), TTaxTabControlTopPanel::kHoverNothing);
  EXPECT_EQ(RowPixel(Render(*strip_), 60 + 30, 0), ColumnColour(sheet_, skin::kMiddleNormal));
}

TEST_F(StripTest, PressSelectsAndOnlyPressAndReleaseOnOneCloseButtonClose) {
  Fill(3, 100, true);
  strip_->SetTabIndex(0);

  // A click on a tab body selects it, fires activation and requests no close.
  Click(strip_, BodyPoint(2));
  EXPECT_EQ(strip_->TabIndex(), 2);
  EXPECT_EQ(activated_, std::vector<int>{2});
  EXPECT_TRUE(host_->closeRequests.empty());

  // A press on a close button does not select; the release over it closes.
  Press(strip_, ClosePoint(1));
  EXPECT_EQ(strip_->TabIndex(), 2);
  Release(strip_, ClosePoint(1));
  EXPECT_EQ(host_->closeRequests, std::vector<int>{1});

  // Pressed on one close button, released on another: nothing closes.
  Press(strip_, ClosePoint(1));
  Release(strip_, ClosePoint(0));
  EXPECT_EQ(host_->closeRequests.size(), 1u);

  // Pressed on a tab, released on a close button: the tab is selected, nothing closes.
  Press(strip_, BodyPoint(1));
  Release(strip_, ClosePoint(1));
  EXPECT_EQ(strip_->TabIndex(), 1);
  EXPECT_EQ(host_->closeRequests.size(), 1u);

  // Where a tab shows no close button, that spot selects the tab like the rest of it.
  strip_->SetCloseVisibleFlags(0, false);
  Click(strip_, ClosePoint(0));
  EXPECT_EQ(strip_->TabIndex(), 0);
  EXPECT_EQ(host_->closeRequests.size(), 1u);

  // Close requests outside the tab list go nowhere.
  strip_->RequestClose(-1);
  strip_->RequestClose(3);
  EXPECT_EQ(host_->closeRequests.size(), 1u);
}

TEST_F(StripTest, PressesReachTheTabControl) {
  Fill(2, 100);
  std::vector<std::string> seen;
  // Mouse events are passed to the host's handlers with the host as sender. The expected order
  // puts the click before the button-up. Only moves with the left button held count as drags.
  host_->OnMouseDown = [&](QObject* sender, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    EXPECT_EQ(sender, host_.get());
    seen.push_back("down " + std::to_string(x) + "," + std::to_string(y));
  };
  host_->OnMouseMove = [&](QObject*, Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int) {
    if (buttons & Qt::LeftButton) seen.push_back("drag " + std::to_string(x));
  };
  host_->OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int) {
    seen.push_back("up " + std::to_string(x));
  };
  host_->OnClick = [&](QObject*) { seen.push_back("click"); };
  host_->OnDblClick = [&](QObject*) { seen.push_back("dblclick"); };
  Press(strip_, QPoint(400, 10));
  QTest::mouseMove(strip_, QPoint(420, 10));
  QTest::mouseRelease(strip_, Qt::LeftButton, Qt::NoModifier, QPoint(420, 10));
  EXPECT_EQ(seen, (std::vector<std::string>{"down 400,10", "drag 420", "click", "up 420"}));
  seen.clear();
  QTest::mouseDClick(strip_, Qt::LeftButton, Qt::NoModifier, QPoint(420, 10));
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "dblclick"), seen.end());
}

TEST_F(StripTest, SelectingScrollsTheRow) {
  // The strip follows the host's width, which the numbers below depend on.
  host_->resize(300, 80);
  ASSERT_EQ(strip_->width(), 300);
  // Visible width is 300 - 20 - 2 = 278. Tab 3 spans 240 to 340, so the offset is 340 - 278 + 80 =
  // 142. Tab 9 spans 720 to 820, giving 820 - 278 = 542. Tab 8, at 640 to 740, lies inside 542 to
  // 820. Tab 5 starts at 400, left of 542, giving 400 - 80 = 320.
  Fill(10, 100);  // pitch 80, row 820, visible 278
  strip_->SetTabIndex(0);
  struct Step {
    int select;
    int tabIndex;
    int offset;
  };
  const Step steps[] = {
      {3, 3, 142},  // right end out of view: scrolled past it by one step
      {9, 9, 542},  // the last tab: exactly to its right end
      {8, 8, 542},  // in view: stays
      {5, 5, 320},  // left end out of view: one step before it
      {0, 0, 0},
  };
  for (const Step& s : steps) {
    strip_->SetTabIndex(s.select);
    EXPECT_EQ(strip_->TabIndex(), s.tabIndex) << "select " << s.select;
    EXPECT_EQ(strip_->ScrollOffset(), s.offset) << "select " << s.select;
  }
  strip_->SetTabIndex(3);
  // The row is shown from the offset onwards: row x 142 is in the second tab's middle.
  EXPECT_EQ(Render(*strip_).pixel(20, 0), ColumnColour(sheet_, skin::kMiddleNormal));
  // The last visible pixel is row x 142 + 277 = 419, inside the 400 to 420 joint between tabs 4
  // and 5, and both are normal.
  EXPECT_EQ(Render(*strip_).pixel(20 + 278 - 1, 0), ColumnColour(sheet_, skin::kNormalNormal));

  // Out-of-range numbers and a refusal change nothing.
  strip_->SetTabIndex(10);
  strip_->SetTabIndex(-2);
  host_->OnChanging = [](QObject*, bool& allow) { allow = false; };
  strip_->SetTabIndex(6);
  EXPECT_EQ(strip_->TabIndex(), 3);
  EXPECT_EQ(strip_->ScrollOffset(), 142);
  host_->OnChanging = nullptr;

  // When everything fits again after a close, the row goes back to its start.
  Fill(4, 100, true);  // row 340, visible 278
  strip_->SetTabIndex(0);
  strip_->SetTabIndex(3);
  EXPECT_EQ(strip_->ScrollOffset(), 62);
  host_->onClose = [this](int i) {
    QStringList tabs = strip_->Tabs();
    tabs.removeAt(i);
    strip_->SetTabs(tabs);
  };
  Press(strip_, ClosePoint(3));
  Release(strip_, ClosePoint(3));
  EXPECT_EQ(host_->closeRequests, std::vector<int>{3});
  EXPECT_EQ(strip_->ScrollOffset(), 0);
}

TEST_F(StripTest, SheetIsReadOnceAndBadSheetsFailClearly) {
  // The border colour is read from a fixed column of the sheet's top row.
  EXPECT_EQ(strip_->SkinBorderColor(), QColor(sheet_.pixel(skin::kBorderColor, 0)));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath("PgSkin.bmp");
  ASSERT_TRUE(QFile::copy(DiagnosticSheet(), copy));
  StripHost other;
  other.resize(300, 80);
  // The copy is removed right after SetSkinFile, yet painting still uses it, so the sheet is read
  // when it is set.
  other.TabPanel()->SetSkinFile(copy);
  ASSERT_TRUE(QFile::remove(copy));
  other.TabPanel()->SetTabs({"x"});
  EXPECT_EQ(Render(*other.TabPanel()).pixel(150, 0), ColumnColour(sheet_, skin::kStripBackground))
      << "drawn from the sheet read before";

  const QString missing = dir.filePath("Missing.bmp");
  try {
    // A missing sheet throws plinth::EUI with a message naming the path. SkinFile still takes the
    // path, the bitmap ends up empty and painting goes on without it.
    other.TabPanel()->SetSkinFile(missing);
    FAIL() << "no error for a missing sheet";
  } catch (const plinth::EUI& e) {
    EXPECT_EQ(std::string(e.what()), "文件(" + missing.toStdString() + ")不存在！");
  }
  EXPECT_EQ(other.TabPanel()->SkinFile(), missing);
  EXPECT_TRUE(other.TabPanel()->SkinBitmap().isNull());
  EXPECT_FALSE(Render(*other.TabPanel()).isNull()) << "painting without a sheet does not fail";

  struct Bad {
    const char* name;
    std::function<bool(const QString&)> write;
  };
  // Two bad files, one that is not an image and one too small to hold the pieces, must each throw
  // plinth::EUI with a message naming the file.
  const Bad bad[] = {
      {"NotAPicture.bmp",
       [](const QString& f) {
         QFile out(f);
         return out.open(QIODevice::WriteOnly) && out.write("not a bitmap") > 0;
       }},
      {"TooSmall.bmp",
       [](const QString& f) {
         QImage small(20, 20, QImage::Format_RGB32);
         small.fill(Qt::gray);
         return small.save(f, "BMP");
       }},
  };
  for (const Bad& b : bad) {
    const QString file = dir.filePath(b.name);
    ASSERT_TRUE(b.write(file));
    try {
      other.TabPanel()->SetSkinFile(file);
      ADD_FAILURE() << "no error for " << b.name;
    } catch (const plinth::EUI& e) {
      EXPECT_EQ(std::string(e.what()), "文件(" + file.toStdString() + ")格式错误!");
    }
  }
}

TEST(SampleSheet, TheDesksSheetHasEveryPieceInPlace) {
  // The sheet shipped with the built desk must be at least 340x66 and its top-row background
  // column must give the control's colour.
  const QString file = QString::fromStdString(testsupport::BuiltAppDir() + "Pictures/PgSkin.bmp");
  desk::TTaxPageControl pc;
  ASSERT_NO_THROW(pc.SetSkinFile(file));
  const QImage& s = pc.TabPanel()->SkinBitmap();
  EXPECT_GE(s.width(), 340);
  EXPECT_GE(s.height(), 66);
  EXPECT_EQ(pc.Color(), QColor(s.pixel(skin::kStripBackground, 0)));
  // Pieces that stand for different states must look different.
  auto differ = [](const std::vector<QImage>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i)
      for (size_t j = i + 1; j < pieces.size(); ++j)
        if (pieces[i] == pieces[j]) return false;
    return true;
  };
  std::vector<QImage> middles, closes, lists, cells;
  // The pieces are three 1x24 middle columns, five 16x16 close pieces at y 50 spaced 18 apart,
  // three list-button pieces from x 288, and thirteen 20x24 cells every 22 pixels from x 0 to 264.
  for (int x : {skin::kMiddleNormal, skin::kMiddleHot, skin::kMiddleActive}) middles.push_back(s.copy(x, 0, 1, 24));
  for (int k = 0; k < 5; ++k) closes.push_back(s.copy(18 * k, 50, 16, 16));
  for (int b = 0; b < 3; ++b) lists.push_back(s.copy(288 + 18 * b, 50, 16, 16));
  for (int x = 0; x <= 264; x += 22) cells.push_back(s.copy(x, 0, 20, 24));
  EXPECT_TRUE(differ(middles));
  EXPECT_TRUE(differ(closes));
  EXPECT_TRUE(differ(lists));
  EXPECT_TRUE(differ(cells));
}

}  // namespace
