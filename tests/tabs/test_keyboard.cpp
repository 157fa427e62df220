// The keyboard on the tab strip of a page control: Tab reaches each shown tab in order and
// then the active page, Enter and Space select the tab the keyboard is on as a click does,
// the arrows select its neighbours as Qt's tab bar does, and a focus mark frames the tab.
#include <QApplication>
#include <QLineEdit>
#include <memory>

#include "tabs_fixture.h"
#include "testsupport.h"

using desk::TTaxPageControl;
using desk::TTaxTabControlTopPanel;
using desk::TTaxTabSheet;
using namespace tabstest;
using testsupport::TypeKey;

namespace {

const QColor kMark(0x12, 0x34, 0x56);

// A window with an edit, then a page control whose pages each hold an edit.
class StripKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    before_ = new QLineEdit(window_.get());
    before_->setObjectName("before");
    before_->setGeometry(0, 0, 100, 16);
    pc_ = new TTaxPageControl(window_.get());
    pc_->setGeometry(3, 18, 794, 560);
    pc_->SetMaxTabLength(128);
    pc_->SetSkinFile(DiagnosticSheet());
    strip_ = pc_->TabPanel();
    strip_->SetFocusMarkColor(kMark);
    for (const char* caption : {"一", "二", "三", "四"}) {
      auto* page = new TTaxTabSheet(pc_);
      page->SetPageControl(pc_);
      page->SetCaption(QString::fromUtf8(caption));
      auto* edit = new QLineEdit(page);
      edit->setObjectName(QStringLiteral("edit ") + caption);
      edit->setGeometry(10, 10, 100, 16);
      pages_.push_back(page);
    }
    pages_[1]->SetTabVisible(false);  // the keyboard passes it by, as the mouse cannot reach it
    pc_->SetActivePageIndex(0);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10000));
    before_->setFocus(Qt::OtherFocusReason);
  }

  // "tab N" when the keyboard is on the strip, else the focused widget's name.
  std::string Where() const {
    QWidget* focused = QApplication::focusWidget();
    if (focused == strip_) return "tab " + std::to_string(strip_->FocusedTab());
    return focused ? focused->objectName().toStdString() : "nothing";
  }
  // Whether the focus mark frames tab i (its k-th shown place) in a picture of the strip.
  bool Marked(int k) const {
    const QImage shot = Render(*strip_);
    const int x0 = strip_->ToolbarWidth() + k * (strip_->MaxTabLength() - 20) - strip_->ScrollOffset();
    const int left = x0 + 16, right = x0 + strip_->MaxTabLength() - 16 - 1;
    const int y = strip_->height() / 2;
    return QColor(shot.pixel(left, y)) == kMark && QColor(shot.pixel(left + 1, y)) == kMark &&
           QColor(shot.pixel(right, y)) == kMark && QColor(shot.pixel(left + 40, 2)) == kMark &&
           QColor(shot.pixel(left + 40, strip_->height() - 3)) == kMark;
  }

  std::unique_ptr<QWidget> window_;
  QLineEdit* before_ = nullptr;
  TTaxPageControl* pc_ = nullptr;
  TTaxTabControlTopPanel* strip_ = nullptr;
  std::vector<TTaxTabSheet*> pages_;
};

TEST_F(StripKeyboard, TabReachesEachShownTabThenTheActivePage) {
  const std::vector<std::string> forward = {"tab 0", "tab 2", "tab 3", "edit 一", "before", "tab 0"};
  for (const std::string& expected : forward) {
    TypeKey(Qt::Key_Tab);
    EXPECT_EQ(Where(), expected);
  }
  before_->setFocus(Qt::OtherFocusReason);
  const std::vector<std::string> backward = {"edit 一", "tab 3", "tab 2", "tab 0", "before"};
  for (const std::string& expected : backward) {
    TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Where(), expected);
  }
  EXPECT_EQ(pc_->ActivePage(), pages_[0]) << "moving the keyboard selects nothing";
}

TEST_F(StripKeyboard, EnterAndSpaceSelectTheTabAsAClickDoes) {
  std::vector<int> activated;
  pc_->OnTabActive = [&](QObject*, int i) { activated.push_back(i); };
  struct Case {
    const char* name;
    Qt::Key key;
    int tabs;  // Tabs from the first edit
    int page;
  } cases[] = {{"Enter", Qt::Key_Return, 2, 2}, {"Space", Qt::Key_Space, 3, 3}, {"Enter again", Qt::Key_Enter, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    before_->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < c.tabs; ++i) TypeKey(Qt::Key_Tab);
    ASSERT_EQ(Where(), "tab " + std::to_string(c.page));
    activated.clear();
    TypeKey(c.key);
    EXPECT_EQ(pc_->ActivePage(), pages_[c.page]);
    EXPECT_EQ(strip_->TabIndex(), c.page);
    EXPECT_EQ(activated, std::vector<int>{c.page});
    // As after a click: the page's first control has the keyboard.
    EXPECT_EQ(QApplication::focusWidget(), pages_[c.page]->findChild<QLineEdit*>());
  }
}

TEST_F(StripKeyboard, TheArrowsSelectTheNeighboursAndKeepTheKeyboardOnTheStrip) {
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(Where(), "tab 0");
  struct Step {
    Qt::Key key;
    int selected;
  } steps[] = {{Qt::Key_Left, 0}, {Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Right, 3}, {Qt::Key_Left, 2}};
  for (const Step& s : steps) {
    TypeKey(s.key);
    EXPECT_EQ(pc_->ActivePage(), pages_[s.selected]);
    EXPECT_EQ(Where(), "tab " + std::to_string(s.selected));
  }
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "tab 3");
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "edit 三") << "on into the page the arrows selected";
}

TEST_F(StripKeyboard, AFocusMarkFramesTheTabTheKeyboardIsOn) {
  EXPECT_FALSE(Marked(0)) << "the keyboard is elsewhere";
  TypeKey(Qt::Key_Tab);
  EXPECT_TRUE(Marked(0));
  EXPECT_FALSE(Marked(1));
  TypeKey(Qt::Key_Tab);  // tab 2, the second shown
  EXPECT_FALSE(Marked(0));
  EXPECT_TRUE(Marked(1));
  TypeKey(Qt::Key_Tab);
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(Where(), "edit 一");
  EXPECT_FALSE(Marked(2));
}

TEST_F(StripKeyboard, AStripShowingNoTabIsNoStop) {
  for (TTaxTabSheet* page : pages_) page->SetTabVisible(false);
  EXPECT_EQ(strip_->focusPolicy(), Qt::NoFocus);
  before_->setFocus(Qt::OtherFocusReason);
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "before") << "no page is active either: the edit is the window's only stop";
  pages_[3]->SetTabVisible(true);
  EXPECT_EQ(strip_->focusPolicy(), Qt::TabFocus);
  before_->setFocus(Qt::OtherFocusReason);
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "tab 3");
}

TEST_F(StripKeyboard, TheTabTheKeyboardIsOnScrollsIntoView) {
  for (int i = 0; i < 12; ++i) {
    auto* page = new TTaxTabSheet(pc_);
    page->SetPageControl(pc_);
    page->SetCaption(QString::number(i));
  }
  pc_->SetActivePageIndex(0);
  ASSERT_GT(strip_->TabsWidth(), strip_->VisibleWidth());
  before_->setFocus(Qt::OtherFocusReason);
  TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);  // round to the last edit...
  while (QApplication::focusWidget() != strip_) TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
  const int last = strip_->FocusedTab();
  EXPECT_EQ(last, pc_->PageCount() - 1);
  const int shown = pc_->PageCount() - 1;  // one tab is hidden
  const int right = (shown - 1) * (strip_->MaxTabLength() - 20) + strip_->MaxTabLength();
  EXPECT_LE(right - strip_->ScrollOffset(), strip_->VisibleWidth()) << "the last tab shows whole";
  EXPECT_TRUE(Marked(shown - 1));
  TypeKey(Qt::Key_Tab);  // out, and back in from the first edit: the first tab in view again
  while (QApplication::focusWidget() != strip_) TypeKey(Qt::Key_Tab);
  EXPECT_EQ(strip_->FocusedTab(), 0);
  EXPECT_EQ(strip_->ScrollOffset(), 0);
  EXPECT_TRUE(Marked(0));
}

}  // namespace
