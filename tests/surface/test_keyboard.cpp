// The keyboard on a surface: which elements it reaches and in what order, Tab and
// Shift+Tab into, through and out of a surface, Enter and Space pressing as a click does,
// and the focus mark drawn over the composite in the skin's colour.
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include "contrast.h"
#include "surface/uielements.h"
#include "surface_fixture.h"

using common::TRect;
using surface::TUIAction;
using surface::TUIContainer;
using namespace surfacetest;
using testsupport::TypeKey;

namespace {

// Set on the surface in SetUp and compared pixel for pixel in the mark tests. If it matched the
// background or the red fill, "marked" and "unmarked" could not be told apart.
const QColor kMark(0x12, 0x34, 0x56);

// An element of one colour over a fixed area that counts its clicks.
class TBox : public TUIAction {
 public:
  // Every box starts with a click that counts. Tests set OnClick to nullptr to make a box that
  // nothing presses, which the surface is expected to leave out of its Tab order.
  explicit TBox(TUIContainer* container) : TUIAction(container) {
    OnClick = [this](TUIAction& sender) {
      EXPECT_EQ(&sender, this);
      ++clicks;
    };
  }
  // Read by Layout and PaintNormal. Box sets it straight after AddAction, before any Rebuild.
  QRect area;
  int clicks = 0;

  void Layout() override { BoundsRect = TRect::FromQRect(area); }
  // Fills the box red. The mark test checks that the element's centre stays red, which proves the
  // mark is drawn around the element and not over it.
  void PaintNormal() override {
    Erase();
    QPainter p(&Canvas());
    p.fillRect(area, Qt::red);
  }
};

// A window holding an edit, then the surface, then another edit: the window's Tab chain.
class KeyboardTest : public SurfaceTest {
 protected:
  // Builds the window's Tab chain from creation order, which is Qt's default for sibling widgets.
  // The two edits sit above and below the surface at y 30, so a Tab out of the surface lands on
  // `after`. The one-icon pack supplies the `ico.png` that the icon cases name.
  void SetUp() override {
    SurfaceTest::SetUp();
    WritePackWith({{"ico.png", Png(QColor(200, 40, 40), 32, 32)}});
    before = new QLineEdit(&window);
    before->setGeometry(0, 0, 200, 20);
    surface = new TUIContainer(&window);
    // Without title, status or border, the whole surface is background. The border test switches
    // ShowBorder back on.
    surface->ShowTitle = surface->ShowStatus = surface->ShowBorder = false;  // all background
    surface->setGeometry(0, 30, 400, 300);
    after = new QLineEdit(&window);
    after->setGeometry(0, 340, 200, 20);
    window.resize(400, 370);
    // Overrides any style-sheet colour, so the pixel checks can compare against kMark exactly.
    surface->SetFocusMarkColor(kMark);
  }

  TBox* Box(QRect area) {
    TBox* box = surface->AddAction<TBox>();
    box->area = area;
    return box;
  }
  // Shows the window, active, with the keyboard in the first edit.
  void Show() {
    // Rebuilds before showing so the surface's Tab order and focus policy are settled before the
    // first key.
    surface->Rebuild();
    window.show();
    window.activateWindow();
    // Key events reach only the active window, so every key test depends on this wait of up to ten
    // seconds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // OtherFocusReason is not a keyboard move. The mark test relies on this: no mark shows until a
    // key has moved the focus.
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), before);
  }
  // Where the keyboard is: the edit, or the surface with the element it is on.
  std::string Where() const {
    // A focused element missing from `names`, or no focused element at all, both give "surface, no
    // element". The name therefore does not prove that FocusedAction is null.
    QWidget* focused = QApplication::focusWidget();
    if (focused == before) return "before";
    if (focused == after) return "after";
    if (focused != surface) return "elsewhere";
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].first == surface->FocusedAction()) return names[i].second;
    return "surface, no element";
  }

  QWidget window;
  QLineEdit* before = nullptr;
  TUIContainer* surface = nullptr;
  QLineEdit* after = nullptr;
  // Filled by each test with the elements it wants Where to name. Unnamed elements, such as
  // headings, fall through to "surface, no element".
  std::vector<std::pair<TUIAction*, std::string>> names;
};

// Builds an element description for the Create functions: each text pair becomes a string field,
// plus numeric `left` and `top` fields.
plinth::TBSONDocument Doc(std::initializer_list<std::pair<const char*, std::string>> texts, int left, int top) {
  plinth::TBSONDocument d;
  for (const auto& [k, v] : texts) d.SetString(k, v);
  d.SetDouble("left", left);
  d.SetDouble("top", top);
  return d;
}

// For each case, the expected result is the same in two places: the element is in TabOrder, and
// the surface's policy is TabFocus. An empty plug-in name counts as no plug-in. An empty text is
// dropped even with a plug-in.
TEST_F(KeyboardTest, TheKeyboardReachesWhatAPressWouldDoSomethingFor) {
  struct Case {
    const char* name;
    std::function<TUIAction*()> make;
    bool reached;
  } cases[] = {
      {"icon with a plug-in",
       [&] {
         return surface::CreateIcon(*surface, Doc({{"png_nor", "ico.png"}, {"plugin", "x.dll"}}, 0, 0), false);
       },
       true},
      {"icon with a Lua file",
       [&] {
         return surface::CreateIcon(*surface, Doc({{"png_nor", "ico.png"}, {"luaf", "x.lua"}}, 0, 0), false);
       },
       true},
      {"icon with neither",
       [&] {
         return surface::CreateIcon(*surface, Doc({{"png_nor", "ico.png"}}, 0, 0), false);
       },
       false},
      {"icon with an empty plug-in",
       [&] {
         return surface::CreateIcon(*surface, Doc({{"png_nor", "ico.png"}, {"plugin", ""}}, 0, 0), false);
       },
       false},
      {"text with a plug-in",
       [&] {
         return surface::CreateText(*surface, Doc({{"text", "论坛"}, {"plugin", "uip"}}, 0, 0), false);
       },
       true},
      {"a heading",
       [&] {
         return surface::CreateText(*surface, Doc({{"text", "常用功能"}}, 0, 0), false);
       },
       false},
      {"an empty text with a plug-in: nothing to see or hit",
       [&] {
         return surface::CreateText(*surface, Doc({{"text", ""}, {"plugin", "uip"}}, 0, 0), false);
       },
       false},
      {"icon with caption and a plug-in",
       [&] {
         return surface::CreateIconText(
             *surface, Doc({{"png_nor", "ico.png"}, {"text", "登录"}, {"plugin", "Login\\Portway.dll"}}, 0, 0), false);
       },
       true},
      {"a click of the owner's",
       [&] {
         return Box({0, 0, 10, 10});
       },
       true},
      {"no click",
       [&] {
         TBox* b = Box({0, 0, 10, 10});
         b->OnClick = nullptr;
         return b;
       },
       false},
      {"hidden",
       [&] {
         TBox* b = Box({0, 0, 10, 10});
         b->Visible = false;
         return b;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first means the policy check below also shows that the previous case's element no
    // longer keeps the surface a Tab stop.
    surface->ClearActions();
    EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus) << "nothing to press: no stop of the Tab chain";
    TUIAction* element = c.make();
    surface->Rebuild();
    if (c.reached) {
      // Only reached cases are asked about Pressable. The others are judged only by their absence
      // from TabOrder.
      EXPECT_TRUE(element->Pressable());
    }
    EXPECT_EQ(surface->TabOrder(), c.reached ? std::vector<TUIAction*>{element} : std::vector<TUIAction*>{});
    EXPECT_EQ(surface->focusPolicy(), c.reached ? Qt::TabFocus : Qt::NoFocus);
  }
}

// Order is by top, then left. With tops 10, 10, 100 and 104, "row 2, right" at (210, 100) comes
// before "row 2, left" at (10, 104), so four pixels decide the order. The unreachable heading at
// (100, 10) would otherwise fall between the two row 1 boxes.
TEST_F(KeyboardTest, TabWalksTheElementsInReadingOrderAndOnThroughTheWindow) {
  // Created out of order: the second row first, right before left.
  names = {{Box({210, 100, 40, 40}), "row 2, right"},
           {Box({10, 104, 40, 40}), "row 2, left"},
           {Box({300, 10, 40, 40}), "row 1, right"},
           {Box({10, 10, 40, 40}), "row 1, left"}};
  TBox* heading = Box({100, 10, 40, 10});
  heading->OnClick = nullptr;  // not reached
  Show();

  const std::vector<std::string> forward = {"row 1, left", "row 1, right", "row 2, right",
                                            "row 2, left", "after",        "before"};
  for (const std::string& expected : forward) {
    TypeKey(Qt::Key_Tab);
    EXPECT_EQ(Where(), expected);
  }
  // Backwards from the first edit: round to the last edit, then into the surface at its
  // last element.
  const std::vector<std::string> backward = {"after",        "row 2, left", "row 2, right",
                                             "row 1, right", "row 1, left", "before"};
  for (const std::string& expected : backward) {
    // Shift+Tab arrives from Qt as Key_Backtab with Shift held, so the test sends both.
    TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Where(), expected);
  }
}

// The control spans x 55 to 154 and y 5 to 104. That covers the second box (60 to 99, 10 to 49)
// and misses the first (10 to 49).
TEST_F(KeyboardTest, AnElementAControlCoversIsOutOfReach) {
  TBox* open = Box({10, 10, 40, 40});
  TBox* covered = Box({60, 10, 40, 40});
  auto* control = new QWidget(surface);
  control->setGeometry(55, 5, 100, 100);
  control->show();
  surface->Rebuild();
  EXPECT_EQ(surface->TabOrder(), std::vector<TUIAction*>{open});
  control->hide();
  // No Rebuild comes between the hide and this check. TabOrder must therefore reflect the
  // control's current visibility when it is asked.
  EXPECT_EQ(surface->TabOrder(), (std::vector<TUIAction*>{open, covered}));
  delete control;
  open->Visible = false;
  surface->Rebuild();
  EXPECT_EQ(surface->TabOrder(), std::vector<TUIAction*>{covered});
  auto* cover = new QWidget(surface);
  cover->setGeometry(0, 0, 400, 300);
  cover->show();
  surface->Rebuild();
  // A cover over the whole surface leaves nothing reachable. The policy then drops to NoFocus,
  // just as for an empty surface.
  EXPECT_TRUE(surface->TabOrder().empty());
  EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus) << "nothing within reach: no stop";
}

TEST_F(KeyboardTest, ASurfaceWithNothingToPressIsNoStop) {
  TBox* box = Box({10, 10, 40, 40});
  box->OnClick = nullptr;
  Show();
  // The only box has no click, so the surface is no stop. One Tab from `before` lands on `after`.
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "after");
}

TEST_F(KeyboardTest, TheWindowsOnlyStopGoesRoundItsElements) {
  // With both edits gone, the surface is the window's only focus widget. Tab and Shift+Tab must
  // then cycle among its elements instead of leaving.
  delete before;
  delete after;
  before = after = nullptr;
  names = {{Box({10, 10, 40, 40}), "first"}, {Box({60, 10, 40, 40}), "second"}};
  surface->Rebuild();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
  // The window's activation gives the surface the focus, on no element: Enter presses
  // nothing, and the first Tab goes to the first element.
  EXPECT_EQ(Where(), "surface, no element");
  TypeKey(Qt::Key_Return);
  // Enter while on no element must press nothing, which is checked here on every named box.
  for (const auto& [element, name] : names) EXPECT_EQ(static_cast<TBox*>(element)->clicks, 0) << name;
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(Where(), "first");
  for (const char* expected : {"second", "first", "second"}) {
    TypeKey(Qt::Key_Tab);
    EXPECT_EQ(Where(), expected);
  }
  // Backwards from "second", the first Shift+Tab goes to "first" and the next wraps round to
  // "second".
  TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "first");
  TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "second");
}

TEST_F(KeyboardTest, EnterAndSpacePressTheElementAsAClickDoes) {
  TBox* first = Box({10, 10, 40, 40});
  TBox* second = Box({60, 10, 40, 40});
  Show();
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(surface->FocusedAction(), first);

  // Only bare Return and Space, or number-pad Enter carrying KeypadModifier, count as presses. Any
  // other modifier, and any other key, presses nothing.
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  } cases[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, 1},
      {"Enter of the number pad", Qt::Key_Enter, Qt::KeypadModifier, 1},
      {"Space", Qt::Key_Space, Qt::NoModifier, 1},
      {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, 0},
      {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, 0},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, 0},
      {"a letter", Qt::Key_A, Qt::NoModifier, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `second` is never reset, so its zero check holds across all the cases together.
    first->clicks = 0;
    TypeKey(c.key, c.modifiers);
    EXPECT_EQ(first->clicks, c.clicks);
    EXPECT_EQ(second->clicks, 0);
    EXPECT_EQ(surface->FocusedAction(), first) << "a press leaves the keyboard where it is";
  }

  // Held down, Enter presses once.
  first->clicks = 0;
  // Sent straight to the surface so the second and third presses carry the auto-repeat flag. Only
  // the first, non-repeating press may click.
  for (bool repeat : {false, true, true}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), repeat);
    QApplication::sendEvent(surface, &press);
  }
  EXPECT_EQ(first->clicks, 1);

  // Space presses on its release, and only the element it went down on.
  first->clicks = 0;
  // Space clicks on release, not on press. The release is what brings the count from 0 to 1.
  QTest::keyPress(surface, Qt::Key_Space);
  EXPECT_EQ(first->clicks, 0);
  QTest::keyRelease(surface, Qt::Key_Space);
  EXPECT_EQ(first->clicks, 1);
  QTest::keyPress(surface, Qt::Key_Space);
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(surface->FocusedAction(), second);
  QTest::keyRelease(surface, Qt::Key_Space);
  // Tab moves the focus to `second` between Space going down and coming up. The sum accepts a
  // click on either box but rejects none or two.
  EXPECT_EQ(first->clicks + second->clicks, 1) << "the key went down on the first element";
}

TEST_F(KeyboardTest, TheDefaultClickRunsFromTheKeyboard) {
  CaughtExceptions caught;
  // The Lua file is missing, so the click fails. CaughtExceptions collects the error the event
  // handling reports, and the path should appear in its one message.
  surface::CreateIcon(*surface, Doc({{"png_nor", "ico.png"}, {"luaf", app.Path() + "missing.lua"}}, 10, 10), true);
  Show();
  TypeKey(Qt::Key_Tab);
  TypeKey(Qt::Key_Return);
  ASSERT_EQ(caught.messages.size(), 1u) << "the click ran and its failure reached the event guard";
  EXPECT_EQ(caught.messages[0], "文件(" + app.Path() + "missing.lua)不存在！");
}

TEST_F(KeyboardTest, TheMouseLeavesTheKeyboardWhereItIs) {
  TBox* first = Box({10, 10, 40, 40});
  TBox* second = Box({60, 10, 40, 40});
  Show();
  // (70, 20) lies inside the second box (60 to 99, 10 to 49).
  Mouse(*surface, QEvent::MouseButtonPress, {70, 20});
  Mouse(*surface, QEvent::MouseButtonRelease, {70, 20});
  EXPECT_EQ(second->clicks, 1) << "the press clicks as before";
  EXPECT_EQ(QApplication::focusWidget(), before) << "and takes no focus";

  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(surface->FocusedAction(), first);
  // A press without a release still adds a click here, and the keyboard stays on the first
  // element.
  Mouse(*surface, QEvent::MouseButtonPress, {70, 20});
  EXPECT_EQ(second->clicks, 2);
  EXPECT_EQ(surface->FocusedAction(), first);
  TypeKey(Qt::Key_Return);
  EXPECT_EQ(first->clicks, 1);
}

TEST_F(KeyboardTest, AnElementThatGoesTakesTheKeyboardWithIt) {
  TBox* first = Box({10, 10, 40, 40});
  TBox* second = Box({60, 10, 40, 40});
  Show();
  TypeKey(Qt::Key_Tab);
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(surface->FocusedAction(), second);
  // Removing the focused element must clear FocusedAction, so later key handling never reaches the
  // removed element.
  surface->RemoveAction(second);
  EXPECT_EQ(surface->FocusedAction(), nullptr);
  TypeKey(Qt::Key_Return);  // presses nothing, reads nothing freed
  EXPECT_EQ(first->clicks, 0);
  // From no element, Tab starts again at the first element.
  TypeKey(Qt::Key_Tab);
  EXPECT_EQ(surface->FocusedAction(), first);
  surface->ClearActions();
  EXPECT_EQ(surface->FocusedAction(), nullptr);
  EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus);
}

TEST_F(KeyboardTest, TheFocusMarkFramesTheElementOverTheComposite) {
  TBox* first = Box({20, 20, 40, 40});
  TBox* second = Box({100, 20, 40, 40});
  Show();
  // (5, 5) lies outside both boxes, which start at x 20, so it samples plain background.
  const QColor back = At(surface->Composite, 5, 5);
  // The mark's two lines and the gap to the element on the left and right, midway down.
  auto Marked = [&](TBox* box) {
    // The grab shows what the widget paints on screen, mark included. The Composite, read
    // elsewhere, is expected to stay unmarked.
    const QImage shot = surface->grab().toImage();
    const QRect mark = surface->FocusMarkRect(*box);
    const int y = mark.center().y();
    const bool lines = At(shot, mark.left(), y) == kMark && At(shot, mark.left() + 1, y) == kMark &&
                       At(shot, mark.right(), y) == kMark && At(shot, mark.right() - 1, y) == kMark &&
                       At(shot, mark.center().x(), mark.top()) == kMark &&
                       At(shot, mark.center().x(), mark.bottom()) == kMark;
    const bool none = At(shot, mark.left(), y) == back && At(shot, mark.right(), y) == back &&
                      At(shot, mark.center().x(), mark.top()) == back;
    EXPECT_EQ(At(shot, mark.left() + 2, y), back) << "a gap between mark and element";
    EXPECT_EQ(At(shot, box->area.center().x(), box->area.center().y()), QColor(Qt::red)) << "the element shows";
    return lines ? "marked" : none ? "unmarked" : "partly marked";
  };
  EXPECT_STREQ(Marked(first), "unmarked") << "the keyboard is elsewhere";
  // Given the focus by the program, not moved there by a key: no mark yet, as Qt's styles
  // show focus frames only once the keyboard has moved the focus in the window.
  surface->setFocus(Qt::OtherFocusReason);
  // Program focus still selects the first element even though no mark is drawn yet.
  EXPECT_EQ(surface->FocusedAction(), first);
  EXPECT_STREQ(Marked(first), "unmarked");
  before->setFocus(Qt::OtherFocusReason);
  TypeKey(Qt::Key_Tab);
  EXPECT_STREQ(Marked(first), "marked");
  EXPECT_STREQ(Marked(second), "unmarked");
  const QRect mark = surface->FocusMarkRect(*first);
  EXPECT_EQ(At(surface->Composite, mark.left(), mark.center().y()), back) << "never drawn into the composite";

  TypeKey(Qt::Key_Tab);
  EXPECT_STREQ(Marked(first), "unmarked");
  EXPECT_STREQ(Marked(second), "marked");
  TypeKey(Qt::Key_Tab);  // on to the edit after the surface
  EXPECT_STREQ(Marked(second), "unmarked");

  // The window going to the background hides the mark; coming back shows it where it was.
  TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(surface->FocusedAction(), second);
  // Activating another window takes the focus from `window`. The mark must vanish, yet
  // FocusedAction must still be `second` when the window comes back.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 10000));
  EXPECT_STREQ(Marked(second), "unmarked");
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
  EXPECT_EQ(surface->FocusedAction(), second);
  EXPECT_STREQ(Marked(second), "marked");
}

TEST_F(KeyboardTest, TheMarkStaysInsideTheBorderAndOffTheControlsBesideTheElement) {
  // As the desk's close icon: against the top and right border, a control right below it.
  surface->ShowBorder = true;
  // The box spans x 370 to 396 and y 3 to 17. Its top and right edges touch the border, and the
  // control below starts at y 18.
  TBox* corner = Box({370, 3, 27, 15});
  auto* below = new QWidget(surface);
  below->setGeometry(0, 18, 400, 100);
  Show();
  ASSERT_EQ(surface->BorderPixel, kBorderWidth);
  TypeKey(Qt::Key_Tab);
  ASSERT_EQ(surface->FocusedAction(), corner);
  const QRect mark = surface->FocusMarkRect(*corner);
  // Only the left side has room, so the mark grows 3 pixels to x 367. Its top, right and bottom
  // stay on the box's own edges, inside the border and clear of the control.
  EXPECT_EQ(mark, QRect(QPoint(367, 3), QPoint(396, 17)));
  const QImage shot = surface->grab().toImage();
  const QPoint middle = mark.center();
  for (const QPoint& side : {QPoint(mark.left(), middle.y()), QPoint(mark.right(), middle.y()),
                             QPoint(middle.x(), mark.top()), QPoint(middle.x(), mark.bottom())})
    EXPECT_EQ(At(shot, side.x(), side.y()), kMark) << "every side shows, at " << side.x() << "," << side.y();
}

TEST_F(KeyboardTest, TheSkinsStyleSheetColoursTheMark) {
  const QString previous = qApp->styleSheet();
  // In Qt style sheets, a namespaced class is written with `--` in place of `::`. The qproperty
  // entry sets the focusMarkColor property when the widget is polished.
  qApp->setStyleSheet(QStringLiteral("surface--TUIContainer { qproperty-focusMarkColor: #2a5a97; }"));
  TUIContainer styled;
  styled.ensurePolished();
  EXPECT_EQ(styled.FocusMarkColor(), QColor(0x2A, 0x5A, 0x97));
  // Restores the application's sheet so the following containers, and later tests, see no skin.
  qApp->setStyleSheet(previous);
  TUIContainer plain;
  plain.ensurePolished();
  EXPECT_TRUE(plain.FocusMarkColor().isValid());
  // The default colour must be valid and reach a contrast ratio of at least 3 against white.
  EXPECT_GE(testsupport::ContrastRatio(plain.FocusMarkColor(), Qt::white), 3.0)
      << "without a skin the mark still stands out from a light background";
}

}  // namespace
