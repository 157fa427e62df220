// The calculator window, loaded through the plug-in manager and shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <cstdlib>
#include <functional>
#include <optional>

#include "common/textcodec.h"
#include "fixture.h"

namespace zazevu_test {
namespace {

const char* const kData = R"(<?xml version="1.0" encoding="gb2312"?>
<Root>
  <PageA img="a_n.png;a_h.png;a_s.png" cName="A">
    <Declare cName="免责声明">first declaration</Declare>
    <CalcCont>
      <V0>
        <kindab comType="cbb" caption="类型" DefVal="second" Key="True " remark="tip line"><I>first;SECOND;third</I></kindab>
        <aaaaaa comtype="edt" CAPTION="金额" unit="元" DEFVAL="5" enable="false"/>
        <bbbbbb comType="edt" Enable="False" Calculate="1:[bbbbbb]=[aaaaaa]*2;"/>
        <cccccc comType="edt" PlusLeft="7"/>
        <dddddd comType="edt" caption="反算" Calculate="2:[dddddd]=[aaaaaa]+1;"/>
        <eeeeee comType="edt" Calculate="3:[eeeeee]=;" width="50"/>
        <ffffff comType="edt" Calculate="4:[ffffff]=1;"/>
        <gggggg comType="xyz" caption="no control"/>
        <iiiiii comType="edt" Calculate="1:[iiiiii]=[zzzzzz]+1;"/>
        <jjjjjj comType="edt" Calculate="1:[jjjjjj]=1/[aaaaaa];"/>
        <pppppp comType="edt"/>
        <rrrrrr comType="cbb" DefVal="13"><I>13;9;6;</I></rrrrrr>
        <mmmmmm comType="edt" caption="月份" DefVal="1" MinVal="1" MaxVal="12" Decimals="0"/>
        <nnnnnn comType="edt" Enable="False" Calculate="1:[nnnnnn]=[mmmmmm]*[pppppp];"/>
        <wwwwww comType="edt" Enable="False" width="50" Calculate="1:[wwwwww]=[aaaaaa]*3;"/>
      </V0>
      <V1>
        <kindab comType="cbb" DefVal="SECOND" Key="True"><I>first;SECOND;third;</I></kindab>
        <hhhhhh comType="edt" remark=""/>
      </V1>
    </CalcCont>
  </PageA>
  <PageB img="b_n.png;b_h.png;b_s.png"><Declare cName="免责声明">second declaration</Declare></PageB>
  <PageC img="c_n.png;c_h.png;c_s.png"><CalcCont><V0><xxxxxx comType="edt" remark=" "/></V0></CalcCont></PageC>
  <OtherOpt>
    <Common>
      <q1 title="空白问题">   </q1>
      <q2 title="标记文本">&lt;b&gt;bold&lt;/b&gt; line1
line2</q2>
    </Common>
    <Policy><p1 title="法规一">law text</p1></Policy>
    <TaxTable/>
  </OtherOpt>
</Root>)";

std::string Data() { return common::ToGbk(kData); }

const QColor kNormal(200, 0, 0), kHover(0, 200, 0), kSelected(0, 0, 200);

// Page pictures in three plain colours, and the window's own pictures.
TCalculatorOptions Options() {
  TCalculatorOptions o;
  o.SysData = Data();
  o.Pictures = true;
  return o;
}

void WritePagePictures(const TCalculator& calc) {
  const QString dir = QString::fromStdString(calc.App.Path() + "Plugins/Zazevu/pic/");
  for (const char* page : {"a", "b", "c"}) {
    const std::pair<const char*, QColor> states[] = {{"_n", kNormal}, {"_h", kHover}, {"_s", kSelected}};
    for (const auto& [suffix, colour] : states) {
      QImage img(118, 68, QImage::Format_RGB32);
      img.fill(colour);
      ASSERT_TRUE(img.save(dir + page + suffix + ".png"));
    }
  }
}

QColor Shown(QWidget* window, const char* key) {
  auto* label = window->findChild<QLabel*>(QString("img") + key);
  if (!label || label->pixmap().isNull()) return QColor();
  return label->pixmap().toImage().pixelColor(5, 5);
}

void MoveMouse(QWidget* w) {
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

class Window : public ::testing::Test {
 protected:
  Window() : calc(Options()) { WritePagePictures(calc); }
  TCalculator calc;
};

TEST_F(Window, Request1AnswersTheSameWindowWhileItLives) {
  const int32_t first = calc.Request1();
  EXPECT_GT(first, 0);
  EXPECT_EQ(calc.Request1(), first);
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S001"});
  QWidget* w = calc.Window();
  EXPECT_EQ(w->windowTitle(), "澜图税费计算");
  EXPECT_EQ(w->size(), QSize(837, 611));
  // The desk releases the window when its page closes; the next request makes a new one.
  delete w;
  const int32_t second = calc.Request1();
  EXPECT_NE(second, first);
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S001"});
}

TEST_F(Window, UnloadingThePlugInFreesTheWindow) {
  QPointer<QWidget> w = calc.Window();
  ASSERT_TRUE(w);
  plinth::Orvik().UnloadPlugin(calc.PluginFile);
  EXPECT_TRUE(w.isNull());
}

TEST_F(Window, ShowBuildsTheBarAndTheListsAndReportsOncePerShow) {
  calc.Host.UserName = "zhangsan";
  QWidget* w = calc.Show();
  EXPECT_EQ(calc.Reports(), (std::vector<std::string>{"S2S007S003S102S001", "S2S007S003S102S002"}));
  EXPECT_EQ(calc.LastReportUser, "zhangsan");
  int x = 10;
  for (const char* key : {"PageA", "PageB", "PageC"}) {
    auto* p = w->findChild<QLabel*>(QString("img") + key);
    ASSERT_NE(p, nullptr) << key;
    EXPECT_EQ(p->geometry(), QRect(x, 1, 118, 68)) << key;
    x += 118;
  }
  EXPECT_EQ(w->findChild<QLabel*>("imgOtherOpt"), nullptr);
  EXPECT_EQ(Shown(w, "PageA"), kSelected);
  EXPECT_EQ(Shown(w, "PageB"), kNormal);
  EXPECT_NE(calc.Control("kindab"), nullptr);

  // A later show builds everything anew, once, and reports again.
  calc.ClickPage("PageC");
  calc.Reports();
  w->hide();
  w->show();
  ProcessEvents();
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S002"});
  EXPECT_EQ(w->findChildren<QLabel*>("imgPageA").size(), 1);
  EXPECT_EQ(w->findChildren<QLabel*>("q2").size(), 1);
  EXPECT_EQ(Shown(w, "PageA"), kSelected);
  EXPECT_EQ(Shown(w, "PageC"), kNormal);
  EXPECT_NE(calc.Control("kindab"), nullptr);
}

// Records, at each repaint request of a window, whether the calculator had its bar by then.
class TRepaintWatch : public QObject {
 public:
  explicit TRepaintWatch(QWidget* calculator) : calculator_(calculator) {}
  std::vector<bool> BuiltAtRepaint;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest)
      BuiltAtRepaint.push_back(calculator_->findChild<QLabel*>("imgPageA") != nullptr);
    return false;
  }

 private:
  QWidget* calculator_;
};

TEST_F(Window, ADockedWindowInSightIsBuiltBeforeItsPageIsPainted) {
  QWidget host;
  host.resize(900, 700);
  auto* page = new QWidget(&host);
  page->resize(host.size());
  host.show();
  ProcessEvents();
  QWidget* w = calc.Window();
  calc.Reports();  // the window's creation
  TRepaintWatch watch(w);
  host.installEventFilter(&watch);

  w->setParent(page);
  w->show();
  ProcessEvents();
  host.removeEventFilter(&watch);
  ASSERT_FALSE(watch.BuiltAtRepaint.empty());
  EXPECT_TRUE(watch.BuiltAtRepaint.front()) << "the page was painted before the window was built";
  EXPECT_EQ(Shown(w, "PageA"), kSelected);
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S002"});
}

// A shown host with two pages, where the calculator can be docked into page A and shown,
// then page B brought to the front before the event loop runs again, as a start-up script
// does that docks the calculator and then activates the bench.
struct TTwoPages {
  QWidget host;
  QWidget* pageA = new QWidget(&host);
  QWidget* pageB = new QWidget(&host);

  TTwoPages() {
    host.resize(900, 700);
    host.show();
    ProcessEvents();
  }
  void DockBehind(QWidget* window) {
    window->setParent(pageA);
    window->show();
    pageA->hide();
    pageB->show();
    ProcessEvents();
  }
};

TEST_F(Window, ADockedWindowIsBuiltOnlyOnceItsPageComesToTheFront) {
  TTwoPages pages;
  QWidget* pageA = pages.pageA;
  QWidget* pageB = pages.pageB;
  QWidget* w = calc.Window();
  calc.Reports();  // the window's creation
  pages.DockBehind(w);
  EXPECT_EQ(w->findChild<QLabel*>("imgPageA"), nullptr) << "built while nobody could see it";
  EXPECT_TRUE(calc.Reports().empty());

  pageB->hide();
  pageA->show();
  EXPECT_EQ(Shown(w, "PageA"), kSelected) << "built as its page came to the front";
  EXPECT_NE(calc.Control("kindab"), nullptr);
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S002"});

  // Bringing the page back later shows the window as it was: no new build, no new report.
  pageA->hide();
  pageA->show();
  ProcessEvents();
  EXPECT_EQ(w->findChildren<QLabel*>("imgPageA").size(), 1);
  EXPECT_TRUE(calc.Reports().empty());

  // Its own window shown again builds at once, as before.
  w->hide();
  w->setParent(nullptr);
  w->show();
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S002"});
  w->hide();
}

// Docked and sent to the back before the event loop runs, as at the desk's start, the window
// is not laid out either, also when its page changes size meanwhile; once its page comes to
// the front it is laid out to the page's size before anything of it is painted.
TEST_F(Window, ADockedWindowNobodySeesIsLaidOutWhenItsPageComesToTheFront) {
  TTwoPages pages;
  QWidget* w = calc.Window();
  auto* strip = w->findChild<QLabel*>("imgback");
  ASSERT_NE(strip, nullptr);
  pages.DockBehind(w);
  w->resize(1000, 700);
  ProcessEvents();
  EXPECT_EQ(w->findChild<QLabel*>("imgpngtitle"), nullptr) << "laid out while nobody could see it";
  EXPECT_TRUE(strip->pixmap().isNull());

  TRepaintWatch watch(w);
  pages.host.installEventFilter(&watch);
  pages.pageB->hide();
  pages.pageA->show();
  ProcessEvents();
  pages.host.removeEventFilter(&watch);
  ASSERT_FALSE(watch.BuiltAtRepaint.empty());
  EXPECT_TRUE(watch.BuiltAtRepaint.front()) << "the page was painted before the window was laid out";
  EXPECT_EQ(calc.FormPanel()->geometry(), QRect(5, 5, 1000 - 185 - 10, 700 - 68 - 10));
  auto* title = w->findChild<QLabel*>("imgpngtitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->x(), 1000 - 244);
  EXPECT_FALSE(title->pixmap().isNull());
  EXPECT_FALSE(strip->pixmap().isNull());
  EXPECT_GE(strip->pixmap().width(), 1000);
  EXPECT_EQ(Shown(w, "PageA"), kSelected);
}

TEST_F(Window, ChoosingAPageShowsItAndReportsItsPosition) {
  calc.Show();
  calc.Reports();
  calc.ClickPage("PageC");
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S004"});
  EXPECT_NE(calc.Control("xxxxxx"), nullptr);
  EXPECT_EQ(calc.Control("aaaaaa"), nullptr);
  EXPECT_EQ(Shown(calc.Window(), "PageC"), kSelected);
  EXPECT_EQ(Shown(calc.Window(), "PageA"), kNormal);
  // The selected page again: nothing happens.
  calc.ClickPage("PageC");
  EXPECT_TRUE(calc.Reports().empty());
  // A page without a form shows an empty form panel.
  calc.ClickPage("PageB");
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S003"});
  EXPECT_TRUE(calc.FormPanel()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
  calc.ClickPage("PageA");
  EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S002"});
}

TEST_F(Window, HoverShowsTheHoverPictureUntilTheMouseLeaves) {
  QWidget* w = calc.Show();
  MoveMouse(w->findChild<QLabel*>("imgPageB"));
  EXPECT_EQ(Shown(w, "PageB"), kHover);
  MoveMouse(w->findChild<QLabel*>("imgPageC"));
  EXPECT_EQ(Shown(w, "PageB"), kNormal);
  EXPECT_EQ(Shown(w, "PageC"), kHover);
  // The selected picture keeps its look.
  MoveMouse(w->findChild<QLabel*>("imgPageA"));
  EXPECT_EQ(Shown(w, "PageA"), kSelected);
  EXPECT_EQ(Shown(w, "PageC"), kNormal);
  MoveMouse(w->findChild<QLabel*>("imgPageB"));
  MoveMouse(calc.FormPanel());
  EXPECT_EQ(Shown(w, "PageB"), kNormal);
}

TEST_F(Window, FieldRowsFollowTheirAttributes) {
  calc.Show();
  auto* kind = qobject_cast<QComboBox*>(calc.Control("kindab"));
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->count(), 2);  // "third" has no ";" after it
  EXPECT_EQ(kind->currentText(), "SECOND");
  auto* amount = qobject_cast<QLineEdit*>(calc.Control("aaaaaa"));
  ASSERT_NE(amount, nullptr);
  EXPECT_TRUE(amount->isEnabled());  // "false" is not "False"
  EXPECT_EQ(amount->text(), "5");
  EXPECT_EQ(amount->geometry(), QRect(220, 48, 121, 21));
  // A result: read-only and readable, not disabled; the keys pass over it, a click selects.
  auto* result = qobject_cast<QLineEdit*>(calc.Control("bbbbbb"));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->isEnabled());
  EXPECT_TRUE(result->isReadOnly());
  EXPECT_EQ(result->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(calc.Control("cccccc")->pos(), QPoint(227, 104));
  EXPECT_EQ(calc.Control("eeeeee")->width(), 50);
  EXPECT_EQ(calc.Control("gggggg"), nullptr);

  // Captions end at x 220, units start 5 after the control.
  for (QLabel* l : calc.FormPanel()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (l->text() == "金额") {
      EXPECT_EQ(l->x() + l->width(), 220);
    }
    if (l->text() == "元") {
      EXPECT_EQ(l->x(), 220 + 121 + 5);
    }
  }
  struct {
    const char* field;
    const char* caption;
    int left;
  } buttons[] = {
      {"bbbbbb", "计算", 121 + 220 + 20}, {"dddddd", "反算", 121 + 220 + 20}, {"eeeeee", "重置", 50 + 220 + 20}};
  for (const auto& b : buttons) {
    QPushButton* button = calc.Button(b.field);
    ASSERT_NE(button, nullptr) << b.field;
    EXPECT_EQ(button->text(), b.caption);
    EXPECT_EQ(button->x(), b.left) << b.field;
  }
  EXPECT_EQ(calc.Button("ffffff"), nullptr);
  EXPECT_EQ(calc.Button("cccccc"), nullptr);
}

TEST_F(Window, EveryPrefixRunsItsFormula) {
  calc.Show();
  calc.Set("aaaaaa", "5");
  calc.Set("eeeeee", "9");
  EXPECT_TRUE(calc.Click("bbbbbb").empty());
  EXPECT_TRUE(calc.Click("dddddd").empty());
  EXPECT_TRUE(calc.Click("eeeeee").empty());
  EXPECT_EQ(calc.Text("bbbbbb"), "10");
  EXPECT_EQ(calc.Text("dddddd"), "6");
  EXPECT_EQ(calc.Text("eeeeee"), "0");
}

TEST_F(Window, FormulaErrorsGoToTheExceptionHandlerAndLeaveTheTarget) {
  calc.Show();
  const struct {
    const char* amount;
    const char* button;
    const char* message;
  } cases[] = {
      {"abc", "bbbbbb", "Error parsing expression:\nabc"},
      {"1+[cccccc]", "bbbbbb", "Error parsing expression:\n1+[cccccc]"},
      {"5", "iiiiii", "公式引用的字段(zzzzzz)不存在"},
      {"0", "jjjjjj", "Floating point division by zero"},
  };
  for (const auto& c : cases) {
    calc.Set("aaaaaa", c.amount);
    calc.Set(c.button, "keep");
    const std::vector<TShownDialog> shown = calc.Click(c.button);
    ASSERT_EQ(shown.size(), 1u) << c.button;
    EXPECT_EQ(shown[0].Text.toStdString(), c.message);
    EXPECT_EQ(calc.Text(c.button), "keep");
  }
}

TEST_F(Window, KeyDropDownSwitchesVariantAfterItsHandlerReturns) {
  calc.Show();
  auto* kind = qobject_cast<QComboBox*>(calc.Control("kindab"));
  QPointer<QComboBox> alive(kind);
  calc.Set("aaaaaa", "77");
  kind->setCurrentIndex(1);
  emit kind->activated(1);
  EXPECT_FALSE(alive.isNull());  // not rebuilt inside the drop-down's own handler
  ProcessEvents();
  EXPECT_TRUE(alive.isNull());
  EXPECT_NE(calc.Control("hhhhhh"), nullptr);
  EXPECT_EQ(calc.Control("aaaaaa"), nullptr);
  auto* kind1 = qobject_cast<QComboBox*>(calc.Control("kindab"));
  ASSERT_NE(kind1, nullptr);
  EXPECT_EQ(kind1->currentText(), "SECOND");
  EXPECT_EQ(kind1->count(), 3);
  // Back to variant 0: what was typed is gone, the defaults are back.
  calc.Choose("kindab", 0);
  EXPECT_EQ(calc.Text("aaaaaa"), "5");
  // A position beyond the variants leaves the form panel empty.
  calc.Choose("kindab", 1);
  calc.Choose("kindab", 2);
  EXPECT_TRUE(calc.FormPanel()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

TEST_F(Window, NumericKeyFilter) {
  calc.Show();
  auto* edit = qobject_cast<QLineEdit*>(calc.Control("cccccc"));
  ASSERT_NE(edit, nullptr);
  const struct {
    const char* before;
    int key;
    char ch;
    const char* after;
  } cases[] = {
      {"0", 0, '5', "5"},
      {"0", 0, '.', "0."},
      {"0.5", 0, '3', "0.53"},
      {"0", 0, 'a', ""},
      {"0", Qt::Key_Backspace, 0, ""},
      {"12", 0, 'a', "12"},
      {"12", 0, '3', "123"},
      {"", 0, '-', ""},
      {"0.", 0, '5', "0.5"},
      {"7", Qt::Key_Backspace, 0, ""},
      {"1.5", 0, '.', "1.5"},
      {"0", 0, '0', "0"},
  };
  for (const auto& c : cases) {
    edit->setText(c.before);
    edit->setFocus();
    if (c.key)
      QTest::keyClick(edit, static_cast<Qt::Key>(c.key));
    else
      QTest::keyClick(edit, c.ch);
    EXPECT_EQ(edit->text().toStdString(), c.after) << c.before << " + " << (c.ch ? c.ch : '#');
  }
}

// Editing keys work as in any text field, also when the window system delivers them as
// control characters.
TEST_F(Window, EditingKeys) {
  calc.Show();
  auto* edit = qobject_cast<QLineEdit*>(calc.Control("cccccc"));
  ASSERT_NE(edit, nullptr);
  QClipboard* clipboard = QGuiApplication::clipboard();
  enum Setup { kEnd, kStart, kAll };
  const struct {
    const char* what;
    const char* before;
    Setup setup;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;  // what the key event carries
    const char* after;
    const char* clipOut;  // clipboard after, nullptr: not checked
  } cases[] = {
      {"Delete", "123", kStart, Qt::Key_Delete, Qt::NoModifier, "\x7f", "23", nullptr},
      {"Delete on a lone 0", "0", kStart, Qt::Key_Delete, Qt::NoModifier, "\x7f", "", nullptr},
      {"Ctrl+A then a digit", "123", kEnd, Qt::Key_A, Qt::ControlModifier, "\x01", "123", nullptr},
      {"Ctrl+C", "456", kAll, Qt::Key_C, Qt::ControlModifier, "\x03", "456", "456"},
      {"Ctrl+X", "789", kAll, Qt::Key_X, Qt::ControlModifier, "\x18", "", "789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard->setText("x");
    edit->setText(c.before);
    edit->setFocus();
    if (c.setup == kStart) edit->setCursorPosition(0);
    if (c.setup == kEnd) edit->end(false);
    if (c.setup == kAll) edit->selectAll();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromLatin1(c.text));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, QString::fromLatin1(c.text));
    QApplication::sendEvent(edit, &release);
    if (std::string(c.what) == "Ctrl+A then a digit") {
      EXPECT_EQ(edit->selectedText(), "123");
      QTest::keyClick(edit, '5');
      EXPECT_EQ(edit->text().toStdString(), "5");
    } else {
      EXPECT_EQ(edit->text().toStdString(), c.after);
    }
    if (c.clipOut) {
      EXPECT_EQ(clipboard->text().toStdString(), c.clipOut);
    }
  }
}

// Ways of putting text into a field: every one goes through the same rule.
enum class TPath { Typed, CtrlV, ShiftInsert, MiddleButton, Drop, InputMethod };

const char* PathName(TPath p) {
  switch (p) {
    case TPath::Typed: return "typed";
    case TPath::CtrlV: return "Ctrl+V";
    case TPath::ShiftInsert: return "Shift+Insert";
    case TPath::MiddleButton: return "middle button";
    case TPath::Drop: return "dropped";
    case TPath::InputMethod: return "input method";
  }
  return "";
}

// Puts the text into the edit at its end the given way; false when the platform offers no
// such way (a selection to paste with the middle button). Typed text goes key by key, and
// afterKey runs after each key.
bool PutText(QLineEdit* edit, TPath path, const QString& text, const std::function<void()>& afterKey = {}) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  edit->setFocus();
  edit->end(false);
  const QPoint end(edit->width() - 4, edit->height() / 2);
  switch (path) {
    case TPath::Typed:
      for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
        if (afterKey) afterKey();
      }
      return true;
    case TPath::CtrlV:
    case TPath::ShiftInsert: {
      clipboard->setText(text);
      const bool ctrlV = path == TPath::CtrlV;
      QKeyEvent press(QEvent::KeyPress, ctrlV ? Qt::Key_V : Qt::Key_Insert,
                      ctrlV ? Qt::ControlModifier : Qt::ShiftModifier, ctrlV ? QStringLiteral("\x16") : QString());
      QApplication::sendEvent(edit, &press);
      return true;
    }
    case TPath::MiddleButton:
      if (!clipboard->supportsSelection()) return false;
      clipboard->setText(text, QClipboard::Selection);
      QTest::mouseClick(edit, Qt::MiddleButton, Qt::NoModifier, end);
      return true;
    case TPath::Drop: {
      QMimeData data;
      data.setText(text);
      QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(edit, &enter);
      QDropEvent drop(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(edit, &drop);
      return true;
    }
    case TPath::InputMethod: {
      QInputMethodEvent commit;
      commit.setCommitString(text);
      QApplication::sendEvent(edit, &commit);
      return true;
    }
  }
  return false;
}

// Each way of putting text in, with each kind of text a person meets: exponents, second
// points, minus signs, 万, the yuan sign, the unit 元, months 0, 1.5 and 13, the size
// limit. Typed text is taken key by key: a key that would not leave a valid amount is
// refused and the tip shows until the next key the field takes. Text put in at once is
// cleaned of what surrounds an amount, then taken or refused as a whole, with the tip.
TEST_F(Window, OneInputRuleForEveryWayIn) {
  calc.Show();
  const char* const numbers = "此处只能填写数字，例如 12000 或 360.5";
  const char* const months = "此处只能填写 1 到 12 之间的整数";
  const char* const limit = "此处最多填写 10 位整数和 2 位小数";
  const struct {
    const char* what;
    const char* field;
    const char* before;
    const char16_t* text;
    const char* typed;      // the field afterwards when typed key by key
    const char* typedTips;  // after each key: 1 the tip shows, 0 it does not
    const char* typedTip;   // the tip of the last refused key
    const char* atOnce;     // the field afterwards when put in at once
    const char* atOnceTip;  // the tip then, nullptr: none
  } cases[] = {
      {"an exponent", "cccccc", "", u"1e5", "15", "010", numbers, "", numbers},
      {"a second point", "cccccc", "", u"1.2.3", "1.23", "00010", numbers, "", numbers},
      {"a minus sign", "cccccc", "", u"-100", "100", "1000", numbers, "", numbers},
      {"ten thousand", "cccccc", "", u"1.5万", "1.5", "0001", numbers, "", numbers},
      {"the yuan sign and separators", "cccccc", "", u"¥5,000.00", "5000.00", "101000000", numbers, "5000.00", nullptr},
      {"the unit yuan", "cccccc", "", u"5000元", "5000", "00001", numbers, "5000", nullptr},
      {"full-width digits", "cccccc", "3", u"６０００", "36000", "0000", nullptr, "36000", nullptr},
      {"month 0", "mmmmmm", "", u"0", "", "1", months, "", months},
      {"month 1.5", "mmmmmm", "", u"1.5", "1", "011", months, "", months},
      {"month 13", "mmmmmm", "", u"13", "1", "01", months, "", months},
      {"month 12", "mmmmmm", "", u"12", "12", "00", nullptr, "12", nullptr},
      {"an 11th digit", "cccccc", "9999999999", u"9", "9999999999", "1", limit, "9999999999", limit},
      {"a 3rd decimal", "cccccc", "5.25", u"1", "5.25", "1", limit, "5.25", limit},
  };
  int ran = 0;
  for (const TPath path :
       {TPath::Typed, TPath::CtrlV, TPath::ShiftInsert, TPath::MiddleButton, TPath::Drop, TPath::InputMethod}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(PathName(path)) + ": " + c.what);
      auto* edit = qobject_cast<QLineEdit*>(calc.Control(c.field));
      ASSERT_NE(edit, nullptr);
      // A key the field takes ends the tip of the case before.
      edit->setFocus();
      edit->setText("1");
      edit->end(false);
      PressKey(edit, Qt::Key_Backspace, QStringLiteral("\b"));
      ASSERT_EQ(calc.ShownTip(), QString());
      edit->setText(c.before);
      std::string tips;
      QString seenTip;
      const auto afterKey = [&] {
        const QString tip = calc.ShownTip();
        tips += tip.isEmpty() ? '0' : '1';
        if (!tip.isEmpty()) seenTip = tip;
      };
      if (!PutText(edit, path, QString::fromUtf16(c.text), afterKey)) break;
      ++ran;
      if (path == TPath::Typed) {
        EXPECT_EQ(edit->text().toStdString(), c.typed);
        EXPECT_EQ(tips, c.typedTips);
        EXPECT_EQ(seenTip.toStdString(), c.typedTip ? c.typedTip : "");
      } else {
        EXPECT_EQ(edit->text().toStdString(), c.atOnce);
        EXPECT_EQ(calc.ShownTip().toStdString(), c.atOnceTip ? c.atOnceTip : "");
      }
    }
  }
  EXPECT_GE(ran, 5 * 13) << "every way but the middle button (where the platform has no selection) ran";
}

// The tip of a refused key stays, whatever else happens (more refused keys, the mouse
// moving over the window, time passing), until the next key a field takes; it stands under
// the field that refused.
TEST_F(Window, TheTipOfARefusedKeyStaysUntilTheNextKeyTaken) {
  QWidget* w = calc.Show();
  auto* edit = qobject_cast<QLineEdit*>(calc.Control("cccccc"));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  PressKey(edit, Qt::Key_E, "e");
  const QString tip = calc.ShownTip();
  EXPECT_EQ(tip, QStringLiteral("此处只能填写数字，例如 12000 或 360.5"));
  auto* label = w->findChild<QLabel*>("FieldTip");
  ASSERT_NE(label, nullptr);
  const QPoint under = edit->mapTo(w, QPoint(0, edit->height()));
  EXPECT_GE(label->mapTo(w, QPoint(0, 0)).y(), under.y());
  EXPECT_LE(std::abs(label->mapTo(w, QPoint(0, 0)).x() - under.x()), 2);

  PressKey(edit, Qt::Key_Minus, "-");
  for (QWidget* over : {calc.FormPanel(), w->findChild<QWidget*>("pnNav"), static_cast<QWidget*>(edit)})
    MoveMouse(over);
  QMouseEvent leave(QEvent::Leave, QPointF(), QPointF(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &leave);
  QTest::qWait(0);
  EXPECT_EQ(calc.ShownTip(), tip) << "gone before a key was taken";
  EXPECT_EQ(edit->text(), "");

  PressKey(edit, Qt::Key_5, "5");
  EXPECT_EQ(edit->text(), "5");
  EXPECT_EQ(calc.ShownTip(), QString());

  // A page built anew has no tip of the page before.
  PressKey(edit, Qt::Key_X, "x");
  EXPECT_FALSE(calc.ShownTip().isEmpty());
  calc.ClickPage("PageC");
  EXPECT_EQ(calc.ShownTip(), QString());
}

// A result field is read, selected and copied, never typed into, and drawn in the normal
// text colour; a long result shows from its start, the whole of it in its tip.
TEST_F(Window, ResultsAreReadableAndCopyable) {
  calc.Show();
  calc.Set("aaaaaa", "12345.5");
  EXPECT_TRUE(calc.Click("bbbbbb").empty());
  auto* result = qobject_cast<QLineEdit*>(calc.Control("bbbbbb"));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text(), "24691");
  EXPECT_GE(TextContrast(result), 4.5);

  result->setFocus();
  result->selectAll();
  QTest::keyClick(result, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "24691");
  QTest::keyClicks(result, "7");
  QGuiApplication::clipboard()->setText("5");
  QTest::keyClick(result, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(result->text(), "24691") << "typed into";

  // Longer than its field: the leading digits show.
  auto* narrow = qobject_cast<QLineEdit*>(calc.Control("wwwwww"));
  EXPECT_TRUE(calc.Click("wwwwww").empty());
  EXPECT_EQ(narrow->text(), "37036.5");
  EXPECT_EQ(result->toolTip(), "") << "the result that fits has no tip";
  calc.Set("aaaaaa", "9999999999.99");
  EXPECT_TRUE(calc.Click("wwwwww").empty());
  EXPECT_EQ(narrow->text(), "29999999999.97");
  EXPECT_EQ(narrow->cursorPosition(), 0);
  EXPECT_EQ(narrow->toolTip(), "29999999999.97");
}

// A field with a range is checked before anything is computed: outside it, the field shows
// its tip and takes the focus, and nothing is written.
TEST_F(Window, AFieldOutsideItsRangeStopsTheComputing) {
  calc.Show();
  calc.Set("pppppp", "10");
  auto* month = qobject_cast<QLineEdit*>(calc.Control("mmmmmm"));
  for (const char* outside : {"0", "", "13"}) {
    SCOPED_TRACE(outside);
    month->setText(outside);
    calc.Set("nnnnnn", "keep");
    EXPECT_TRUE(calc.Click("nnnnnn").empty());
    EXPECT_EQ(calc.Text("nnnnnn"), "keep");
    EXPECT_EQ(calc.ShownTip(), QStringLiteral("此处只能填写 1 到 12 之间的整数"));
    EXPECT_EQ(calc.Window()->focusWidget(), month);
  }
  month->setText("12");
  EXPECT_TRUE(calc.Click("nnnnnn").empty());
  EXPECT_EQ(calc.Text("nnnnnn"), "120");
}

// The arrows move through the fields; a drop-down the focus passes through keeps its item.
TEST_F(Window, ArrowsPassADropDownWithoutTurningIt) {
  QWidget* w = calc.Show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  auto* rate = qobject_cast<QComboBox*>(calc.Control("rrrrrr"));
  ASSERT_NE(rate, nullptr);
  ASSERT_EQ(rate->currentText(), "13");
  calc.Control("pppppp")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), rate);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), calc.Control("mmmmmm")) << "past the drop-down";
  EXPECT_EQ(rate->currentText(), "13");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), calc.Control("pppppp"));
  EXPECT_EQ(rate->currentText(), "13");
}

TEST_F(Window, TipBoxShowsTheFirstRemarkOrHides) {
  QWidget* w = calc.Show();
  auto* tip = calc.FormPanel()->findChild<QTextEdit*>("TipBox");
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->isHidden());
  EXPECT_FALSE(w->findChild<QWidget*>("pasplit")->isHidden());
  EXPECT_EQ(tip->toPlainText(), "提示：tip line");
  QTextCursor c(tip->document());
  c.setPosition(1);
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  c.setPosition(5);
  EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
  // Grey, the hue of the system's middle grey (how well it reads is measured on the sample
  // pages).
  const QColor grey = c.charFormat().foreground().color();
  EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue()) << grey.name().toStdString();
  EXPECT_EQ(tip->height(), 28);  // one line
  EXPECT_TRUE(tip->isReadOnly());

  calc.ClickPage("PageC");  // its only remark is blank
  tip = calc.FormPanel()->findChild<QTextEdit*>("TipBox");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isHidden());
  EXPECT_TRUE(w->findChild<QWidget*>("pasplit")->isHidden());
}

QLabel* FormLink(TCalculator& calc, const QString& text) {
  for (QLabel* l : calc.FormPanel()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (l->text() == text) return l;
  return nullptr;
}

TEST_F(Window, LinksOpenTheViewerWithPlainText) {
  QWidget* w = calc.Show();
  QLabel* disclaimer = FormLink(calc, "免责声明");
  ASSERT_NE(disclaimer, nullptr);
  QTest::mouseClick(disclaimer, Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 1u);
  EXPECT_EQ(calc.Dialogs[0].Title, "免责声明");
  EXPECT_EQ(calc.Dialogs[0].Text, "first declaration");

  // Another page's declaration under the same name does not replace the first.
  calc.ClickPage("PageB");
  calc.ClickPage("PageC");
  QTest::mouseClick(FormLink(calc, "免责声明"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 2u);
  EXPECT_EQ(calc.Dialogs[1].Text, "first declaration");

  auto* lists = w->findChild<QWidget*>("pnCom");
  QTest::mouseClick(lists->findChild<QLabel*>("q2"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 3u);
  EXPECT_EQ(calc.Dialogs[2].Title, "标记文本");
  EXPECT_EQ(calc.Dialogs[2].Text, "<b>bold</b> line1\nline2");
  QTest::mouseClick(lists->findChild<QLabel*>("p1"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 4u);
  EXPECT_EQ(calc.Dialogs[3].Text, "law text");
  // A blank content shows no viewer at all.
  QTest::mouseClick(lists->findChild<QLabel*>("q1"), Qt::LeftButton);
  EXPECT_EQ(calc.Dialogs.size(), 4u);
}

TEST(WindowData, AQuestionNamedLikeTheDisclaimerWins) {
  std::string text = kData;
  const std::string q = "<q1 title=\"空白问题\">   </q1>";
  text.replace(text.find(q), q.size(), "<q1 title=\"免责声明\">question wins</q1>");
  TCalculatorOptions o;
  o.SysData = common::ToGbk(text);
  TCalculator calc(o);
  calc.Show();
  QTest::mouseClick(FormLink(calc, "免责声明"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 1u);
  EXPECT_EQ(calc.Dialogs[0].Text, "question wins");
}

TEST_F(Window, LayoutFollowsTheWindowSize) {
  QWidget* w = calc.Show();
  w->resize(1000, 700);
  ProcessEvents();
  EXPECT_EQ(calc.FormPanel()->geometry(), QRect(5, 5, 1000 - 185 - 10, 700 - 68 - 10));
  auto* title = w->findChild<QLabel*>("imgpngtitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->x(), 1000 - 244);
  EXPECT_EQ(w->findChild<QWidget*>("pnCom")->height(), 700 - 68 - 10);
  EXPECT_EQ(w->findChild<QWidget*>("pasplit")->width(), 1000 - 185 - 10 - 100);
  EXPECT_EQ(calc.FormPanel()->findChild<QTextEdit*>("TipBox")->width(), 1000 - 185 - 10 - 20);
}

// No data file and no data in the library, a data file or library data that the XML reader
// rejects: said once, in Chinese, naming the file; the reader's words go to the log.
TEST(WindowData, AMissingOrDamagedDataFileIsSaidOnceAndShowsNothing) {
  const std::string broken = "<?xml version=\"1.0\"?><Root><PageA><CalcCont></Root>";
  const struct {
    const char* what;
    std::optional<std::string> loose, trailer;
    const char* file;  // "loose" or "library"
    const char* said;
  } cases[] = {
      {"neither a file nor library data", std::nullopt, std::nullopt, "loose", ")不存在！"},
      {"a damaged file", broken, std::nullopt, "loose", ")格式错误!"},
      {"damaged library data", std::nullopt, broken, "library", ")格式错误!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCalculatorOptions o;
    o.SysData = c.loose;
    o.TrailerData = c.trailer;
    TCalculator calc(o);
    calc.Request1();
    ASSERT_EQ(calc.Dialogs.size(), 1u);
    const std::string file =
        std::string(c.file) == "loose" ? calc.App.Path() + "Plugins/Zazevu/SysData.xml" : calc.PluginFile;
    EXPECT_EQ(calc.Dialogs[0].Text.toStdString(), "文件(" + file + c.said);
    if (c.loose || c.trailer) {
      const QDir logs(QString::fromStdString(calc.App.Path() + "Log"));
      const QStringList files = logs.entryList({"LOG*.log"}, QDir::Files);
      ASSERT_EQ(files.size(), 1);
      EXPECT_NE(testsupport::ReadFile(logs.filePath(files[0]).toStdString()).find("XML error"), std::string::npos);
    }
    QWidget* w = calc.Show();
    w->resize(900, 650);
    ProcessEvents();
    EXPECT_EQ(calc.Dialogs.size(), 1u);
    EXPECT_TRUE(w->findChildren<QLabel*>(QRegularExpression("^img(?!pngtitle|back)")).isEmpty());
    EXPECT_EQ(calc.Reports(), std::vector<std::string>{"S2S007S003S102S001"});
  }
}

TEST(WindowData, TrailerServesWhenThereIsNoLooseFileAndTheLooseFileWins) {
  {
    TCalculatorOptions o;
    o.TrailerData = Data();
    TCalculator calc(o);
    QWidget* w = calc.Show();
    EXPECT_TRUE(calc.Dialogs.empty());
    EXPECT_NE(w->findChild<QLabel*>("imgPageA"), nullptr);
  }
  {
    TCalculatorOptions o;
    o.TrailerData = SampleData();
    o.SysData = Data();
    TCalculator calc(o);
    QWidget* w = calc.Show();
    EXPECT_NE(w->findChild<QLabel*>("imgPageA"), nullptr);
    EXPECT_EQ(w->findChild<QLabel*>("imgGongzi"), nullptr);
  }
}

TEST(WindowData, MissingPicturesAreLoggedOnceNotShown) {
  TCalculatorOptions o;
  o.SysData = Data();
  o.Pictures = false;
  TCalculator calc(o);
  QWidget* w = calc.Show();
  for (int i = 0; i < 5; ++i) {
    w->resize(840 + i * 10, 620);
    ProcessEvents();
  }
  EXPECT_TRUE(calc.Dialogs.empty());
  const QDir logs(QString::fromStdString(calc.App.Path() + "Log"));
  const QStringList files = logs.entryList({"LOG*.log"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const std::string log = testsupport::ReadFile(logs.filePath(files[0]).toStdString());
  for (const char* name : {"di.png", "title.png", "line.png"}) {
    size_t count = 0;
    for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << name;
  }
  EXPECT_NE(calc.Control("aaaaaa"), nullptr);  // the page is there all the same
}

}  // namespace
}  // namespace zazevu_test
