// The base form: its resource values and the Enter / Up / Down navigation between controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "common/frmbase.h"

using common::TFrmBase;

namespace {

// A form like the calculator window: edits, with controls between them that the arrow
// keys must pass over (a label, a disabled edit, a hidden edit).
struct FormFixture : ::testing::Test {
  // Six children are created in this order: e1, a label, e2, a disabled edit, a hidden edit, e3.
  // The tests expect Enter and the arrows to land only on the three enabled, visible edits, so
  // adding a child here changes every expected target.
  void SetUp() override {
    form = std::make_unique<TFrmBase>();
    e1 = new QLineEdit(form.get());
    new QLabel(QStringLiteral("标签"), form.get());
    e2 = new QLineEdit(form.get());
    auto* disabled = new QLineEdit(form.get());
    disabled->setEnabled(false);
    auto* hidden = new QLineEdit(form.get());
    hidden->hide();
    e3 = new QLineEdit(form.get());
    int y = 10;
    // Each child found gets a 200 by 24 row, and y still advances past the hidden edit, so the
    // remaining rows keep their 30-pixel spacing.
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (w != hidden) w->setGeometry(10, y, 200, 24);
      y += 30;
    }
    for (QLineEdit* e : {e1, e2, e3}) {
      // Records which edit emitted returnPressed, so a test can check that Enter still reached the
      // control when the form then moved the focus.
      QObject::connect(e, &QLineEdit::returnPressed, [this, e] { returns.push_back(e); });
    }
    // Pressing a modifier is a key of its own (QTest presses it before the key); only the
    // other keys are of interest here.
    form->OnKeyDown = [this](QKeyEvent* ev) {
      const int k = ev->key();
      // Only non-modifier keys are recorded, so Shift+B leaves one entry, not two.
      if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta)
        seen.push_back({k, ev->modifiers()});
    };
    form->show();
    form->activateWindow();
    // The focus and key checks need an active window, and Focus would fail its check on a window
    // that never activated.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  void Focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    // Asserting here tells a focus that never took apart from a wrong navigation result in the
    // checks that follow.
    ASSERT_EQ(QApplication::focusWidget(), w);
  }
  // Presses a key on the focused control and lets posted events run.
  void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The target is read on each call, so successive presses follow the focus as it moves.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, mods);
    // Runs posted events, such as the Tab the form posts, before the caller checks the focus.
    QCoreApplication::processEvents();
  }

  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
  };
  // The edits are children of the form and are deleted with it, so the raw pointers below are
  // valid only while form lives.
  std::unique_ptr<TFrmBase> form;
  QLineEdit *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
  // returns lists the edits in the order they emitted returnPressed, and seen lists each key
  // OnKeyDown received with its modifiers.
  std::vector<QLineEdit*> returns;
  std::vector<Key> seen;
};

// Needs no fixture: a freshly built form's title, place, size and font, its window colour taken
// from the application's button colour, and key preview off by default.
TEST(FrmBaseResource, HasTheFormValues) {
  TFrmBase form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("基类窗"));
  EXPECT_EQ(form.pos(), QPoint(247, 111));
  EXPECT_EQ(form.size(), QSize(696, 480));
  EXPECT_EQ(form.font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(form.font().pixelSize(), 12);
  EXPECT_FALSE(form.font().bold());
  EXPECT_FALSE(form.font().italic());
  EXPECT_EQ(form.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(form.autoFillBackground());
  EXPECT_FALSE(form.KeyPreview());
  EXPECT_TRUE(form.isWindow());
}

using KeyPreviewForm = FormFixture;

TEST_F(KeyPreviewForm, EnterMovesToTheNextControlAndWraps) {
  form->SetKeyPreview(true);
  Focus(e1);
  Press(Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), e2) << "past the label";
  // Keypad Enter arrives with KeypadModifier and still counts as Enter.
  Press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(QApplication::focusWidget(), e3) << "past the disabled and the hidden edit";
  Press(Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), e1) << "from the last control to the first";
  // The key still reached each control.
  EXPECT_EQ(returns, (std::vector<QLineEdit*>{e1, e2, e3}));
  EXPECT_TRUE(seen.empty()) << "keys without modifier on a control stay away from OnKeyDown";
}

TEST_F(KeyPreviewForm, EnterMovesOnlyOnceTheTabIsProcessed) {
  form->SetKeyPreview(true);
  Focus(e1);
  // Uses keyClick without Press's processEvents, so the focus can be checked before the posted Tab
  // runs.
  QTest::keyClick(e1, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), e1) << "the Tab is posted, not sent";
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), e2);
}

TEST_F(KeyPreviewForm, ShiftEnterIsNotATab) {
  form->SetKeyPreview(true);
  Focus(e2);
  // With Shift held, Return does not move the focus and is not passed over: OnKeyDown gets it
  // once, with ShiftModifier.
  Press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), e2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].key, Qt::Key_Return);
  EXPECT_EQ(seen[0].mods, Qt::ShiftModifier);
}

TEST_F(KeyPreviewForm, UpAndDownMoveThroughTheTabOrderAndWrap) {
  form->SetKeyPreview(true);
  struct Case {
    QLineEdit* from;
    Qt::Key key;
    QLineEdit* to;
  };
  // Each case focuses the starting edit and presses once; Down from e3 wraps to e1, and Up from e1
  // wraps to e3.
  for (const Case& c : {Case{e1, Qt::Key_Down, e2}, Case{e2, Qt::Key_Down, e3}, Case{e3, Qt::Key_Down, e1},
                        Case{e3, Qt::Key_Up, e2}, Case{e2, Qt::Key_Up, e1}, Case{e1, Qt::Key_Up, e3}}) {
    Focus(c.from);
    QTest::keyClick(c.from, c.key);
    // The message turns the edit pointer into its number, 1 to 3, for the failure report.
    EXPECT_EQ(QApplication::focusWidget(), c.to) << "from edit "
                                                 << (c.from == e1   ? 1
                                                     : c.from == e2 ? 2
                                                                    : 3)
                                                 << " key " << c.key;
  }
  // With a modifier the arrows do not move.
  Focus(e2);
  Press(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), e2);
  // The single entry is the Ctrl+Down itself.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(KeyPreviewForm, OnKeyDownSeesOnlyModifiedKeysOrKeysWithoutFocusedControl) {
  form->SetKeyPreview(true);
  Focus(e1);
  // Unmodified keys on a focused control, printable or not, go only to the control and leave seen
  // empty.
  Press(Qt::Key_A);
  Press(Qt::Key_F5);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(e1->text(), QStringLiteral("a")) << "the control got its key";

  // Shift+B is both typed into e1 and recorded by the form.
  Press(Qt::Key_B, Qt::ShiftModifier);
  EXPECT_EQ(e1->text(), QStringLiteral("ab")) << "and still gets it after the form saw it";
  Press(Qt::Key_Z, Qt::ControlModifier);
  Press(Qt::Key_X, Qt::AltModifier);
  ASSERT_EQ(seen.size(), 3u) << "each key once, not again when the control passes it on";
  EXPECT_EQ(seen[0].key, Qt::Key_B);
  EXPECT_EQ(seen[1].key, Qt::Key_Z);
  EXPECT_EQ(seen[2].key, Qt::Key_X);
  EXPECT_EQ(seen[2].mods, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), e1);

  // No control focused: the form's own keys reach the handler, and nothing moves.
  e1->clearFocus();
  // With no focused child, keys sent to the form itself reach OnKeyDown even without a modifier,
  // and Down and Return move nothing.
  ASSERT_EQ(form->focusWidget(), nullptr);
  seen.clear();
  QTest::keyClick(form.get(), Qt::Key_Down);
  QTest::keyClick(form.get(), Qt::Key_Return);
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, Qt::Key_Down);
  EXPECT_EQ(seen[1].key, Qt::Key_Return);
  EXPECT_EQ(form->focusWidget(), nullptr);
}

using PlainForm = FormFixture;

TEST_F(PlainForm, WithoutKeyPreviewOnlyTheFormsOwnKeysCount) {
  Focus(e1);
  // Without key preview, Return and Down on e1 leave the focus where it is.
  Press(Qt::Key_Return);
  Press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), e1) << "the control's keys do not go through the form";
  Press(Qt::Key_B, Qt::ShiftModifier);
  EXPECT_TRUE(seen.empty());

  e1->clearFocus();
  // Ctrl+Q sent to the form itself still reaches OnKeyDown while preview is off.
  QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].key, Qt::Key_Q);

  // Turning key preview on and off again.
  form->SetKeyPreview(true);
  // Switching preview back off must bring back the plain behaviour, so Down stays on e1 again.
  form->SetKeyPreview(false);
  Focus(e1);
  Press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), e1);
}

TEST_F(KeyPreviewForm, NavigationStaysInsideADockedForm) {
  // Docked into another window, the arrows wrap within the form's own controls.
  QWidget host;
  auto* outside = new QLineEdit(&host);
  outside->setGeometry(0, 0, 100, 24);
  // The form becomes a child of host, which holds another edit above it; the arrows must not leave
  // the form for that edit.
  form->setParent(&host);
  form->setGeometry(0, 30, 400, 300);
  form->SetKeyPreview(true);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  Focus(e3);
  QTest::keyClick(e3, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), e1);
  QTest::keyClick(e1, Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), e3);
  // host is destroyed at the end of the test and would delete its children, so the form is
  // detached and left to form's unique_ptr alone.
  form->setParent(nullptr);
}

// The arrows pass over a drop-down without turning it; it still changes by its own keys
// while it is the field being edited (its list, typing an item's first letter).
TEST(FrmBaseDropDown, ArrowsPassADropDownWithoutTurningIt) {
  TFrmBase form;
  auto* before = new QLineEdit(&form);
  auto* rate = new QComboBox(&form);
  // currentIndex starts at 0, on "13", and each step checks that it stayed there.
  rate->addItems({QStringLiteral("13"), QStringLiteral("9"), QStringLiteral("6")});
  auto* after = new QLineEdit(&form);
  int y = 10;
  for (QWidget* w : {static_cast<QWidget*>(before), static_cast<QWidget*>(rate), static_cast<QWidget*>(after)}) {
    w->setGeometry(10, y, 200, 24);
    y += 30;
  }
  form.SetKeyPreview(true);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  struct Step {
    Qt::Key key;
    QWidget* focusAfter;
  };
  before->setFocus();
  for (const Step& step :
       {Step{Qt::Key_Down, rate}, Step{Qt::Key_Down, after}, Step{Qt::Key_Up, rate}, Step{Qt::Key_Up, before}}) {
    // Each key goes to whatever holds the focus, so the steps chain: before, rate, after, rate,
    // before.
    QTest::keyClick(QApplication::focusWidget(), step.key);
    EXPECT_EQ(QApplication::focusWidget(), step.focusAfter);
    EXPECT_EQ(rate->currentIndex(), 0) << "the drop-down turned as the focus passed";
  }
  // Its own keys, while it has the focus, still choose.
  rate->setFocus();
  // Pressing 6 on the focused drop-down selects the item that begins with that character.
  QTest::keyClick(rate, Qt::Key_6);
  EXPECT_EQ(rate->currentText(), QStringLiteral("6"));
  EXPECT_EQ(QApplication::focusWidget(), rate);
}

}  // namespace

namespace {

// Enter presses a focused button, as Space does, and the focus stays on it; in a field
// Enter still moves on, also onto a button, without pressing it.
TEST(FrmBaseButtons, EnterAndSpacePressAFocusedButton) {
  // The button checks run with key preview on and off; only the Enter-in-a-field check needs
  // preview.
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "key preview" : "no key preview");
    TFrmBase form;
    auto* field = new QLineEdit(&form);
    auto* button = new QPushButton(QStringLiteral("计算"), &form);
    auto* after = new QLineEdit(&form);
    int y = 10;
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(button), static_cast<QWidget*>(after)}) {
      w->setGeometry(10, y, 200, 24);
      y += 30;
    }
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    form.SetKeyPreview(preview);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // The expected click count for each key: Return, keypad Enter and Space press the button once,
    // while Shift+Return and A do not press it.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      int clicks;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::KeypadModifier, 1},
        {Qt::Key_Space, Qt::NoModifier, 1},  {Qt::Key_Return, Qt::ShiftModifier, 0},
        {Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      // Focus and the counter are reset for each case, so one key's effect cannot carry into the
      // next.
      button->setFocus(Qt::TabFocusReason);
      clicks = 0;
      QTest::keyClick(button, c.key, c.mods);
      QCoreApplication::processEvents();
      EXPECT_EQ(clicks, c.clicks);
      EXPECT_EQ(QApplication::focusWidget(), button);
    }
    // Only with preview does Enter in the field move on, and the button that receives the focus
    // this way is not clicked.
    if (preview) {
      field->setFocus(Qt::OtherFocusReason);
      clicks = 0;
      QTest::keyClick(field, Qt::Key_Return);
      QCoreApplication::processEvents();
      EXPECT_EQ(QApplication::focusWidget(), button) << "Enter in a field moves on";
      EXPECT_EQ(clicks, 0);
    }
  }
}

}  // namespace
