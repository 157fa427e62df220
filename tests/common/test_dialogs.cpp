// The message box: layout, default and cancel buttons, button names and results, the
// Ctrl+C text and the modal seam that headless runs and tests answer dialogs through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <optional>
#include <vector>

#include "common/dialogs.h"
#include "plinth/modal.h"
#include "testsupport.h"

using common::BuildMessageDialog;
using common::ShowInfo;
using common::ShowMessageDialog;
using common::TMsgDlgBtn;
using common::TMsgDlgButtons;
using common::TMsgDlgType;
using common::TMsgForm;

namespace {

// The order here is the left-to-right order the dialog gives its buttons, and the layout and
// naming tests walk it in this order.
const std::vector<TMsgDlgBtn> kKinds = {TMsgDlgBtn::mbYes,      TMsgDlgBtn::mbNo,    TMsgDlgBtn::mbOK,
                                        TMsgDlgBtn::mbCancel,   TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry,
                                        TMsgDlgBtn::mbIgnore,   TMsgDlgBtn::mbAll,   TMsgDlgBtn::mbNoToAll,
                                        TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbHelp};

TMsgDlgButtons AllButtons() {
  TMsgDlgButtons all;
  for (TMsgDlgBtn k : kKinds) all.Include(k);
  return all;
}

// Scales a by b/c and rounds to nearest, e.g. Round(8, 7, 4) = lround(14.0) = 14.
int Round(int a, int b, int c) { return static_cast<int>(std::lround(double(a) * b / c)); }

// The metrics that the dialog's layout is made of, derived here from the message font.
struct Layout {
  // Horizontal sizes count quarters of the average character width and vertical sizes count
  // eighths of the font height. E.g. with cw = 7 and ch = 16: hMargin = 14, vMargin = 16,
  // baseButtonWidth = lround(87.5) = 88, buttonHeight = 28, gap = 7.
  explicit Layout(const QFont& font) : fm(font) {
    // Integer division of the advance of 52 letters gives the average character width, truncated.
    cw = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    ch = fm.height();
    hMargin = Round(8, cw, 4);
    vMargin = Round(8, ch, 8);
    hSpacing = Round(10, cw, 4);
    vSpacing = Round(10, ch, 8);
    baseButtonWidth = Round(50, cw, 4);
    buttonHeight = Round(14, ch, 8);
    gap = Round(4, cw, 4);
  }
  // The ampersand only marks the mnemonic and is not drawn, so it is removed before measuring; 8
  // pixels are added on top of the text width.
  int CaptionWidth(TMsgDlgBtn kind) const {
    QString caption = common::ButtonCaption(kind);
    caption.remove(QLatin1Char('&'));
    return fm.size(Qt::TextSingleLine, caption).width() + 8;
  }
  QFontMetrics fm;
  int cw, ch, hMargin, vMargin, hSpacing, vSpacing, baseButtonWidth, buttonHeight, gap;
};

// The full geometry of the primary screen, which the dialog is sized and centred against.
QSize Screen() { return QGuiApplication::primaryScreen()->geometry().size(); }

// findChildren returns no positional order, so the buttons are sorted by x to compare them with
// the kind order.
std::vector<QPushButton*> ButtonsLeftToRight(const TMsgForm& form) {
  auto list = form.findChildren<QPushButton*>();
  std::vector<QPushButton*> v(list.begin(), list.end());
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  return v;
}

// Besides returning the default button, fails the test when more than one button claims to be
// default; returns nullptr when none does.
QPushButton* DefaultButton(const TMsgForm& form) {
  QPushButton* found = nullptr;
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    if (b->isDefault()) {
      EXPECT_EQ(found, nullptr) << "two default buttons";
      found = b;
    }
  }
  return found;
}

// Restores the answerer that was installed before the test.
struct AnswerGuard {
  explicit AnswerGuard(plinth::ModalAnswer a) : previous(plinth::SetModalAnswer(std::move(a))) {}
  ~AnswerGuard() { plinth::SetModalAnswer(previous); }
  plinth::ModalAnswer previous;
};

struct LayoutCase {
  const char* label;
  TMsgDlgType type;
  TMsgDlgButtons buttons;
  QString message;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class DialogLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialogLayout, FollowsTheAverageCharacterOfTheMessageFont) {
  const LayoutCase& c = GetParam();
  // The display name is set so that the title of an mtCustom dialog, which other tests expect to
  // be this name, is the same in every case.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("澜图桌面"));
  auto form = BuildMessageDialog(c.message, c.type, c.buttons, TMsgDlgBtn::mbOK);
  const Layout L(QApplication::font("QMessageBox"));
  EXPECT_EQ(form->font(), QApplication::font("QMessageBox"));

  // The button width is the larger of the base width and the widest caption among the kinds
  // actually present; all buttons share it.
  int buttonWidth = L.baseButtonWidth;
  std::vector<TMsgDlgBtn> kinds;
  for (TMsgDlgBtn k : kKinds) {
    if (!c.buttons.Contains(k)) continue;
    kinds.push_back(k);
    buttonWidth = std::max(buttonWidth, L.CaptionWidth(k));
  }
  // The message may be at most half the screen wide and wraps at words there; tabs are expanded as
  // the label would draw them.
  const QRect text =
      L.fm.boundingRect(QRect(0, 0, Screen().width() / 2, 0), Qt::TextWordWrap | Qt::TextExpandTabs, c.message);
  // Every type except mtCustom puts a 32x32 icon left of the text, and that column plus hSpacing
  // is added to the width.
  const bool icon = c.type != TMsgDlgType::mtCustom;
  const int itWidth = text.width() + (icon ? 32 + L.hSpacing : 0);
  const int itHeight = icon ? std::max(text.height(), 32) : text.height();
  const int n = static_cast<int>(kinds.size());
  // With no buttons the row is 0 wide instead of -gap; e.g. three buttons of 88 with gap 7 make
  // 3*88 + 2*7 = 278.
  const int rowWidth = n ? n * buttonWidth + (n - 1) * L.gap : 0;
  const int clientWidth = std::max(itWidth, rowWidth) + 2 * L.hMargin;
  // The button height and spacing are counted even when the set is empty.
  const int clientHeight = itHeight + L.buttonHeight + L.vSpacing + 2 * L.vMargin;

  EXPECT_EQ(form->size(), QSize(clientWidth, clientHeight));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "a dialog's border is not sizeable";
  // The dialog is centred on the screen, each half taken with integer division.
  EXPECT_EQ(form->pos(), QPoint(Screen().width() / 2 - clientWidth / 2, Screen().height() / 2 - clientHeight / 2));

  const QLabel* image = form->findChild<QLabel*>(QStringLiteral("Image"));
  if (icon) {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->geometry(), QRect(L.hMargin, L.vMargin, 32, 32));
    EXPECT_FALSE(image->pixmap().isNull());
  } else {
    EXPECT_EQ(image, nullptr);
  }

  const QLabel* message = form->findChild<QLabel*>(QStringLiteral("Message"));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message, form->MessageLabel());
  EXPECT_EQ(message->text(), c.message);
  EXPECT_TRUE(message->wordWrap());
  // The text starts after the icon column: at hMargin without an icon, at 32 + hSpacing + hMargin
  // with one.
  EXPECT_EQ(message->geometry(), QRect(itWidth - text.width() + L.hMargin, L.vMargin, text.width(), text.height()));

  const auto buttons = ButtonsLeftToRight(*form);
  ASSERT_EQ(buttons.size(), kinds.size());
  // The button row is centred in the client area, with integer halving.
  int x = (clientWidth - rowWidth) / 2;
  const int y = itHeight + L.vMargin + L.vSpacing;
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(buttons[i]->objectName(), QString::fromLatin1(common::ButtonName(kinds[i])));
    EXPECT_EQ(buttons[i]->geometry(), QRect(x, y, buttonWidth, L.buttonHeight))
        << buttons[i]->objectName().toStdString();
    x += buttonWidth + L.gap;
  }
}

// The cases cover a CRLF line break, tabs, every button, an empty set and a type without an icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogLayout,
    ::testing::Values(LayoutCase{"information_ok", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, "abc"},
                      LayoutCase{"confirmation_three",
                                 TMsgDlgType::mtConfirmation,
                                 {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel},
                                 "保存修改吗？"},
                      LayoutCase{"error_retry_row",
                                 TMsgDlgType::mtError,
                                 {TMsgDlgBtn::mbIgnore, TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry},
                                 "第一行\r\n第二行，比第一行长一些"},
                      LayoutCase{"warning_every_button", TMsgDlgType::mtWarning, AllButtons(), "x"},
                      LayoutCase{"no_buttons", TMsgDlgType::mtWarning, {}, "只有文字的对话框"},
                      LayoutCase{"custom", TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK}, "没有图标"},
                      LayoutCase{"tabs", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, "a\tb\tc"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MessageDialog, TitlesAndIconsFollowTheType) {
  QGuiApplication::setApplicationDisplayName(QStringLiteral("澜图桌面"));
  struct Case {
    TMsgDlgType type;
    const char* title;
    bool icon;
  };
  for (const Case& c : {Case{TMsgDlgType::mtWarning, "警告", true}, Case{TMsgDlgType::mtError, "错误", true},
                        Case{TMsgDlgType::mtInformation, "提示", true}, Case{TMsgDlgType::mtConfirmation, "询问", true},
                        Case{TMsgDlgType::mtCustom, "澜图桌面", false}}) {
    // BuildMessageDialog only constructs the form; nothing is shown until a caller does so.
    auto form = BuildMessageDialog("m", c.type, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Image")) != nullptr, c.icon) << c.title;
    EXPECT_FALSE(form->isVisible()) << "built, not shown";
  }
  // Each stock icon is its own picture.
  auto warning = BuildMessageDialog("m", TMsgDlgType::mtWarning, {}, TMsgDlgBtn::mbOK);
  auto error = BuildMessageDialog("m", TMsgDlgType::mtError, {}, TMsgDlgBtn::mbOK);
  EXPECT_NE(warning->findChild<QLabel*>(QStringLiteral("Image"))->pixmap().toImage(),
            error->findChild<QLabel*>(QStringLiteral("Image"))->pixmap().toImage());
}

// With no buttons the row contributes nothing, so the width must come from the text alone; a
// message narrower than one button proves that no button minimum sneaks in.
TEST(MessageDialog, EmptyButtonSetTakesItsWidthFromTheMessage) {
  const Layout L(QApplication::font("QMessageBox"));
  const QString text = QStringLiteral("短");
  auto form = BuildMessageDialog(text, TMsgDlgType::mtCustom, {}, TMsgDlgBtn::mbOK);
  EXPECT_TRUE(form->findChildren<QPushButton*>().isEmpty());
  const int textWidth = form->MessageLabel()->width();
  EXPECT_GT(textWidth, 0);
  EXPECT_LT(textWidth, L.baseButtonWidth) << "the case needs a message narrower than one button";
  EXPECT_EQ(form->width(), textWidth + 2 * L.hMargin);
  EXPECT_EQ(form->MessageLabel()->x(), L.hMargin);
}

TEST(MessageDialog, WideMessageWrapsInsideHalfTheScreen) {
  const Layout L(QApplication::font("QMessageBox"));
  QString text;
  // 120 numbered words give one unbroken paragraph far wider than the screen.
  for (int i = 0; i < 120; ++i) text += QStringLiteral("word%1 ").arg(i);
  ASSERT_GT(L.fm.horizontalAdvance(text), Screen().width()) << "the message must be wider than the screen";
  auto form = BuildMessageDialog(text, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
  const QLabel* message = form->MessageLabel();
  EXPECT_LE(message->width(), Screen().width() / 2);
  // More than a quarter of the screen shows the wrapped lines actually fill the half-screen bound
  // rather than breaking early.
  EXPECT_GT(message->width(), Screen().width() / 4);
  EXPECT_GE(message->height(), 3 * L.fm.lineSpacing());
  // At most the half-screen text plus the icon column and both margins.
  EXPECT_LE(form->width(), Screen().width() / 2 + 32 + L.hSpacing + 2 * L.hMargin);
  EXPECT_EQ(message->text(), text) << "the text itself is not broken up";
}

TEST(MessageDialog, RightToLeftMirrorsTheMessageToTheRightEdge) {
  const Layout L(QApplication::font("QMessageBox"));
  // The direction is changed only around the build, so the form picks it up at construction and
  // later tests still run left to right.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  auto form = BuildMessageDialog("abc", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  EXPECT_TRUE(form->isRightToLeft());
  const QLabel* message = form->MessageLabel();
  const int leftToRightX = 32 + L.hSpacing + L.hMargin;
  // The message keeps its left-to-right distance from the edge, only measured from the right edge
  // of the form.
  EXPECT_EQ(message->x(), form->width() - leftToRightX - message->width());
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Image"))->x(), L.hMargin);
}

struct ButtonRule {
  const char* label;
  TMsgDlgButtons buttons;
  TMsgDlgBtn requested;
  // The names are the buttons' object names, such as "Yes".
  const char* expectedDefault;  // nullptr: no default button
  const char* expectedCancel;   // nullptr: Escape answers nothing
};

void PrintTo(const ButtonRule& r, std::ostream* os) { *os << r.label; }

class DefaultAndCancel : public ::testing::TestWithParam<ButtonRule> {};

// Each case checks which button becomes default, which one Escape answers, and that Escape and
// Enter close the dialog with the matching result.
TEST_P(DefaultAndCancel, FollowTheFallbackOrder) {
  const ButtonRule& r = GetParam();
  auto form = BuildMessageDialog("?", TMsgDlgType::mtConfirmation, r.buttons, r.requested);

  QPushButton* def = DefaultButton(*form);
  if (r.expectedDefault) {
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->objectName(), QString::fromLatin1(r.expectedDefault));
  } else {
    EXPECT_EQ(def, nullptr);
  }
  if (r.expectedCancel) {
    ASSERT_NE(form->CancelButton(), nullptr);
    EXPECT_EQ(form->CancelButton()->objectName(), QString::fromLatin1(r.expectedCancel));
  } else {
    EXPECT_EQ(form->CancelButton(), nullptr);
  }

  // Escape, pressed on the focused control and passed on to the dialog.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Keys go to the control that holds the focus, falling back to the form when nothing has it.
  QWidget* target = form->focusWidget() ? form->focusWidget() : form.get();
  if (r.expectedDefault) {
    EXPECT_EQ(target, def) << "the default button has the focus";
  }
  QTest::keyClick(target, Qt::Key_Escape);
  if (r.expectedCancel) {
    EXPECT_FALSE(form->isVisible());
    // Escape closes with the cancel button's own modalResult property as the dialog result.
    EXPECT_EQ(form->result(), form->CancelButton()->property("modalResult").toInt());
  } else {
    EXPECT_TRUE(form->isVisible()) << "Escape without a cancel button leaves the dialog open";
    // A dialog that was never closed still reports result 0.
    EXPECT_EQ(form->result(), 0);
  }

  // Enter answers the default button.
  auto again = BuildMessageDialog("?", TMsgDlgType::mtConfirmation, r.buttons, r.requested);
  again->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
  QTest::keyClick(again.get(), Qt::Key_Return);
  if (r.expectedDefault) {
    EXPECT_FALSE(again->isVisible());
    // def belongs to the first dialog but is the same kind, so its modalResult is the value Enter
    // must give here.
    EXPECT_EQ(again->result(), def->property("modalResult").toInt());
  }
}

// From the cases: a requested default that is in the set wins; otherwise OK, then Yes, then Retry
// is chosen, else none. Escape answers Cancel, else No, else OK, else nothing, so
// Abort/Retry/Ignore and All/NoToAll have no cancel button.
INSTANTIATE_TEST_SUITE_P(
    Rules, DefaultAndCancel,
    ::testing::Values(
        ButtonRule{"yes_no_default_outside", {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbCancel, "Yes", "No"},
        ButtonRule{"requested_default_kept",
                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel},
                   TMsgDlgBtn::mbNo,
                   "No",
                   "Cancel"},
        ButtonRule{
            "ok_before_yes", {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbOK, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbHelp, "OK", "No"},
        ButtonRule{"ok_cancels_alone", {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, "OK", "OK"},
        ButtonRule{"retry_last_resort",
                   {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore},
                   TMsgDlgBtn::mbYes,
                   "Retry",
                   nullptr},
        ButtonRule{"requested_abort",
                   {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore},
                   TMsgDlgBtn::mbAbort,
                   "Abort",
                   nullptr},
        ButtonRule{"no_fallback", {TMsgDlgBtn::mbAll, TMsgDlgBtn::mbNoToAll}, TMsgDlgBtn::mbOK, nullptr, nullptr},
        ButtonRule{"cancel_before_no",
                   {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbOK},
                   TMsgDlgBtn::mbNo,
                   "No",
                   "Cancel"},
        ButtonRule{"empty_set", {}, TMsgDlgBtn::mbOK, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MessageDialog, EveryButtonHasItsNameCaptionAndResult) {
  struct Expect {
    TMsgDlgBtn kind;
    const char* name;
    const char* caption;
    int result;
  };
  const std::vector<Expect> table = {{TMsgDlgBtn::mbYes, "Yes", "是(&Y)", 6},
                                     {TMsgDlgBtn::mbNo, "No", "否(&N)", 7},
                                     {TMsgDlgBtn::mbOK, "OK", "确认(&O)", 1},
                                     {TMsgDlgBtn::mbCancel, "Cancel", "取消(&C)", 2},
                                     {TMsgDlgBtn::mbAbort, "Abort", "取消(&A)", 3},
                                     {TMsgDlgBtn::mbRetry, "Retry", "重试(&R)", 4},
                                     {TMsgDlgBtn::mbIgnore, "Ignore", "忽略(&I)", 5},
                                     {TMsgDlgBtn::mbAll, "All", "全部(&A)", 8},
                                     {TMsgDlgBtn::mbNoToAll, "NoToAll", "全部取消(&O)", 9},
                                     {TMsgDlgBtn::mbYesToAll, "YesToAll", "全部应用(&A)", 10},
                                     {TMsgDlgBtn::mbHelp, "Help", "帮助(&H)", 0}};
  for (const Expect& e : table) {
    SCOPED_TRACE(e.name);
    // A fresh dialog per kind, since a click closes the previous one.
    auto form = BuildMessageDialog("m", TMsgDlgType::mtInformation, AllButtons(), TMsgDlgBtn::mbOK);
    QPushButton* b = form->findChild<QPushButton*>(QString::fromLatin1(e.name));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QString::fromUtf8(e.caption));
    EXPECT_EQ(b->property("modalResult").toInt(), e.result);
    // The free function and the button property must agree on each kind's result.
    EXPECT_EQ(common::ButtonModalResult(e.kind), e.result);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(b, Qt::LeftButton);
    // Help is the only kind with result 0, and a click on it leaves the dialog open with result 0.
    if (e.result == 0) {
      EXPECT_TRUE(form->isVisible()) << "Help does not close the dialog";
      EXPECT_EQ(form->result(), 0);
    } else {
      EXPECT_FALSE(form->isVisible());
      EXPECT_EQ(form->result(), e.result);
    }
  }
  // The left-to-right order is the kind order.
  auto form = BuildMessageDialog("m", TMsgDlgType::mtInformation, AllButtons(), TMsgDlgBtn::mbOK);
  const auto row = ButtonsLeftToRight(*form);
  ASSERT_EQ(row.size(), table.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(row[i]->objectName(), QString::fromLatin1(table[i].name));
}

// Closing the window gives mrCancel even though the set has no Cancel button.
TEST(MessageDialog, CloseBoxAnswersCancel) {
  auto form =
      BuildMessageDialog("m", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbYes);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), common::mrCancel);
}

// 27 dashes and CRLF, 29 characters as asserted below.
const QString kDivider = QStringLiteral("---------------------------\r\n");

// The copied text is divider, title, divider, message, divider, then each caption without its
// ampersand followed by three spaces, and a final divider. Buttons follow the kind order, not the
// order of the set literal, and an ampersand in the message is kept.
TEST(MessageDialog, CtrlCCopiesTheComposedText) {
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    QString message;
    QString expected;
  };
  const std::vector<Case> cases = {
      {TMsgDlgType::mtInformation,
       {TMsgDlgBtn::mbOK},
       QStringLiteral("abc"),
       kDivider + "提示\r\n" + kDivider + "abc\r\n" + kDivider + "确认(O)   \r\n" + kDivider},
      {TMsgDlgType::mtConfirmation,
       {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYes},
       QStringLiteral("a & b\r\nc"),
       kDivider + "询问\r\n" + kDivider + "a & b\r\nc\r\n" + kDivider + "是(Y)   否(N)   \r\n" + kDivider},
      {TMsgDlgType::mtWarning,
       {},
       QStringLiteral("x"),
       kDivider + "警告\r\n" + kDivider + "x\r\n" + kDivider + "\r\n" + kDivider},
  };
  ASSERT_EQ(kDivider.size(), 29);
  for (const Case& c : cases) {
    auto form = BuildMessageDialog(c.message, c.type, c.buttons, TMsgDlgBtn::mbOK);
    EXPECT_EQ(form->ComposeText(), c.expected);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The clipboard is cleared first so that a value left from an earlier case cannot pass.
    QGuiApplication::clipboard()->clear();
    QWidget* target = form->focusWidget() ? form->focusWidget() : form.get();
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
    EXPECT_TRUE(form->isVisible()) << "copying does not close the dialog";
  }
}

TEST(MessageDialog, CopyNeedsTheCtrlKeyAlone) {
  auto form = BuildMessageDialog("abc", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Ctrl with Shift or Alt, and a bare C, must each leave the clipboard as set before.
  for (Qt::KeyboardModifiers mods :
       {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
        Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier), Qt::KeyboardModifiers(Qt::NoModifier)}) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(form.get(), Qt::Key_C, mods);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << mods.toInt();
  }
  // Only C copies; Ctrl+V does nothing to the clipboard either.
  QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST(MessageDialog, CaptionWidthsAreMeasuredOncePerProcess) {
  const QFont normal = QApplication::font("QMessageBox");
  const Layout atNormal(normal);
  // Every kind measured at the normal font (later dialogs keep these widths).
  auto first = BuildMessageDialog("m", TMsgDlgType::mtInformation, AllButtons(), TMsgDlgBtn::mbOK);
  int widest = 0;
  for (TMsgDlgBtn k : kKinds) widest = std::max(widest, atNormal.CaptionWidth(k));

  QFont tiny = normal;
  tiny.setPixelSize(4);
  // The font is changed only for building the second dialog and restored right after, so other
  // tests see the normal font.
  QApplication::setFont(tiny, "QMessageBox");
  auto second = BuildMessageDialog("m", TMsgDlgType::mtInformation, AllButtons(), TMsgDlgBtn::mbOK);
  QApplication::setFont(normal, "QMessageBox");

  const Layout atTiny(tiny);
  // The check below only tells the two behaviours apart if the tiny base width is smaller than the
  // widest normal caption.
  ASSERT_LT(atTiny.baseButtonWidth, widest);
  const QPushButton* ok = second->findChild<QPushButton*>(QStringLiteral("OK"));
  EXPECT_EQ(ok->height(), atTiny.buttonHeight) << "the second dialog is laid out in the tiny font";
  EXPECT_EQ(ok->width(), widest) << "but keeps the caption widths measured first";
}

// The answerer is handed the fully built dialog before it is shown, and whatever it returns
// becomes the result of ShowMessageDialog.
TEST(ModalSeam, AnswererGetsTheBuiltDialogAndGivesTheResult) {
  QString seenTitle, seenMessage;
  bool seenVisible = true;
  QString seenDefault;
  AnswerGuard guard([&](QDialog& d) {
    seenTitle = d.windowTitle();
    seenVisible = d.isVisible();
    if (auto* m = d.findChild<QLabel*>(QStringLiteral("Message"))) seenMessage = m->text();
    for (auto* b : d.findChildren<QPushButton*>())
      if (b->isDefault()) seenDefault = b->objectName();
    return 7;
  });
  EXPECT_EQ(ShowMessageDialog(QStringLiteral("删除吗？"), TMsgDlgType::mtConfirmation,
                              {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo),
            7);
  EXPECT_EQ(seenTitle, QStringLiteral("询问"));
  EXPECT_EQ(seenMessage, QStringLiteral("删除吗？"));
  EXPECT_EQ(seenDefault, QStringLiteral("No"));
  EXPECT_FALSE(seenVisible);

  // ShowInfo builds an information dialog with OK as its default.
  EXPECT_EQ(ShowInfo(QStringLiteral("好了")), 7);
  EXPECT_EQ(seenTitle, QStringLiteral("提示"));
  EXPECT_EQ(seenMessage, QStringLiteral("好了"));
  EXPECT_EQ(seenDefault, QStringLiteral("OK"));
}

// ShowError uses the error type and icon and ends the message with EndSentence, so the trailing
// colon becomes a full-width full stop.
TEST(ModalSeam, AnErrorIsSaidUnderTheErrorIconAsAFinishedSentence) {
  QString seenTitle, seenMessage;
  bool icon = false;
  AnswerGuard guard([&](QDialog& d) {
    seenTitle = d.windowTitle();
    icon = d.findChild<QLabel*>(QStringLiteral("Image")) != nullptr;
    if (auto* m = d.findChild<QLabel*>(QStringLiteral("Message"))) seenMessage = m->text();
    return 1;
  });
  EXPECT_EQ(common::ShowError(QStringLiteral("您的计算机不能正常访问澜图网，请检查您的网络是否正常:")), 1);
  EXPECT_EQ(seenTitle, QStringLiteral("错误"));
  EXPECT_TRUE(icon);
  EXPECT_EQ(seenMessage, QStringLiteral("您的计算机不能正常访问澜图网，请检查您的网络是否正常。"));
}

// Trailing whitespace and line breaks are trimmed first; a final colon, full stop or comma becomes
// a full-width full stop, and ! and ? become their full-width forms. Punctuation that is already
// full-width, or a closing quote, is kept, inner punctuation is never touched, other endings gain
// a full stop, and blank text becomes empty.
TEST(MessageText, EndSentenceEndsInFullWidthPunctuation) {
  const struct {
    const char* text;
    const char* sentence;
  } cases[] = {
      {"请检查您的网络是否正常:", "请检查您的网络是否正常。"},
      {"登录到IDP失败:", "登录到IDP失败。"},
      {"注册发生错误.", "注册发生错误。"},
      {"注册异常,请检查网络是否正常", "注册异常,请检查网络是否正常。"},
      {"发生错误:系统维护", "发生错误:系统维护。"},
      {"配置文件(/x/larkspan.xml)不存在", "配置文件(/x/larkspan.xml)不存在。"},
      {"无法打开财税论坛：", "无法打开财税论坛。"},
      {"密码错误,", "密码错误。"},
      {"文件(a.txt)不存在!", "文件(a.txt)不存在！"},
      {"要重试吗?", "要重试吗？"},
      {"用户名或者密码错误。", "用户名或者密码错误。"},
      {"账号被锁定！", "账号被锁定！"},
      {"需要去ZAM论坛看看吗？", "需要去ZAM论坛看看吗？"},
      {"他说：“好。”", "他说：“好。”"},
      {"登录到IDP失败:Couldn't connect to server \r\n", "登录到IDP失败:Couldn't connect to server。"},
      {"网络不通。  \n", "网络不通。"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::EndSentence(QString::fromUtf8(c.text)), QString::fromUtf8(c.sentence)) << c.text;
}

// SetModalAnswer hands back the answerer it replaced, so nested installs can be undone in order.
TEST(ModalSeam, SetModalAnswerReturnsThePreviousAnswerer) {
  AnswerGuard outer([](QDialog&) { return 3; });
  plinth::ModalAnswer previous = plinth::SetModalAnswer([](QDialog&) { return 4; });
  ASSERT_TRUE(previous);
  EXPECT_EQ(ShowInfo("x"), 4);
  plinth::SetModalAnswer(previous);
  EXPECT_EQ(ShowInfo("x"), 3);
}

// With no answerer and no log path, the dialog runs a real modal loop.
TEST(ModalSeam, WithoutAnswererTheDialogRunsModally) {
  AnswerGuard none(nullptr);
  // The log variable would answer the dialog itself, so it must be unset for this test.
  ASSERT_TRUE(qEnvironmentVariableIsEmpty("CORVANE_MODAL_LOG"));
  bool wasModal = false;
  QString title;
  // The zero-delay timer fires inside the modal loop, where the dialog is already the active modal
  // widget.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      // Not modal: end whatever dialog is up so that the test fails instead of hanging.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(-1);
      return;
    }
    wasModal = true;
    title = modal->windowTitle();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  // Escape answers the cancel button, which is No for the Yes/No set.
  EXPECT_EQ(ShowMessageDialog(QStringLiteral("继续吗？"), TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                              TMsgDlgBtn::mbYes),
            common::mrNo);
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(title, QStringLiteral("警告"));
}

// With the log variable set, each dialog appends its title, a tab and its message to the file
// after the existing content, and is answered with its default button's result: 0 with no buttons,
// and Retry when the requested Help is absent.
TEST(ModalSeam, LogFileTakesTheDialogsAndAnswersTheDefaultButton) {
  AnswerGuard none(nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = dir.filePath(QStringLiteral("modal.log"));
  testsupport::WriteFile(log.toStdString(), "earlier\n");
  qputenv("CORVANE_MODAL_LOG", log.toUtf8());
  QGuiApplication::setApplicationDisplayName(QStringLiteral("澜图桌面"));

  const int r1 = ShowMessageDialog(QStringLiteral("删除吗？"), TMsgDlgType::mtConfirmation,
                                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbNo);
  const int r2 = ShowInfo(QStringLiteral("abc"));
  const int r3 = ShowMessageDialog(QStringLiteral("无按钮"), TMsgDlgType::mtCustom, {}, TMsgDlgBtn::mbOK);
  const int r4 = ShowMessageDialog(QStringLiteral("r"), TMsgDlgType::mtError,
                                   {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry}, TMsgDlgBtn::mbHelp);
  // Unset before the checks so that a failing expectation cannot leave later tests logging.
  qunsetenv("CORVANE_MODAL_LOG");

  EXPECT_EQ(r1, common::mrNo);
  EXPECT_EQ(r2, common::mrOk);
  EXPECT_EQ(r3, 0);
  EXPECT_EQ(r4, common::mrRetry);
  EXPECT_EQ(testsupport::ReadFile(log.toStdString()),
            "earlier\n"
            "询问\t删除吗？\n"
            "提示\tabc\n"
            "澜图桌面\t无按钮\n"
            "错误\tr\n");
}

}  // namespace
