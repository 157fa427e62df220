// Placing forms and controls, rectangles, slashes, and opening files and addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "common/uifuncs.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace common;

namespace {

// A rectangle is a point only when Left equals Right and Top equals Bottom. A zero width or a zero
// height alone is not enough.
TEST(Rects, PointRectAndMerge) {
  struct PointCase {
    TRect r;
    bool point;
  };
  const PointCase points[] = {
      {{0, 0, 0, 0}, true}, {{7, -3, 7, -3}, true}, {{0, 0, 0, 5}, false}, {{0, 0, 5, 0}, false}, {{1, 1, 2, 2}, false},
  };
  for (const auto& c : points)
    EXPECT_EQ(IsPointRect(c.r), c.point) << c.r.Left << "," << c.r.Top << "," << c.r.Right << "," << c.r.Bottom;

  struct MergeCase {
    TRect a, b, merged;
  };
  // MergeRects takes the smaller Left and Top and the larger Right and Bottom. For example,
  // {-5,2,0,4} and {1,-1,3,3} give {-5,-1,3,4}. A point at 30,30 still stretches the result to it.
  const MergeCase merges[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {0, 0, 20, 20}},
      {{5, 5, 20, 20}, {0, 0, 10, 10}, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {30, 30, 30, 30}, {0, 0, 30, 30}},  // an empty rectangle counts like any other
      {{-5, 2, 0, 4}, {1, -1, 3, 3}, {-5, -1, 3, 4}},
  };
  for (const auto& c : merges) EXPECT_EQ(MergeRects(c.a, c.b), c.merged);

  // ToQRect sets the width to Right-Left (11-1=10) and the height to Bottom-Top (22-2=20).
  // FromQRect turns that back into the same TRect.
  const TRect r{1, 2, 11, 22};
  EXPECT_EQ(r.ToQRect(), QRect(1, 2, 10, 20)) << "right and bottom lie outside the rectangle";
  EXPECT_EQ(TRect::FromQRect(r.ToQRect()), r);
}

TEST(Slashes, Convert) {
  // Each "/" becomes a single "\", so "//" becomes "\\". Backslashes that are already there are
  // left as they are.
  EXPECT_EQ(SlashToBackslash("a/b//c\\d"), "a\\b\\\\c\\d");
  EXPECT_EQ(BackslashToSlash("C:\\a\\b/c"), "C:/a/b/c");
  EXPECT_EQ(SlashToBackslash(""), "");
}

TEST(Addresses, SchemeIsAddedOnlyWhenThereIsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.x.cn/a", "http://www.x.cn/a"},
      {"http://x.cn", "http://x.cn"},
      {"https://x.cn/login", "https://x.cn/login"},
      {"HTTPS://X.CN", "HTTPS://X.CN"},
      {"ftp://files.x.cn", "ftp://files.x.cn"},
      {"x.cn/?back=http://y.cn", "http://x.cn/?back=http://y.cn"},
      {"://x", "http://://x"},
      {"1http://x", "http://1http://x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlWithScheme(in), out) << in;
}

// Puts recording stand-ins for the desktop's opener first on the search path.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    openLog = app.Path() + "opened.txt";
    Program(app.Path() + "bin/xdg-open", "printf '%s\\n' \"$@\" >> \"" + openLog + "\"\n");
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (app.Path() + "bin:" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  // The script must be made executable with 0755, or running it by name fails.
  static void Program(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  // WaitFor polls up to 500 times at 20 ms, about 10 s, while qWait keeps events running. It
  // returns whatever was last read, so a timeout shows as a mismatch rather than a hang.
  static std::string WaitFor(const std::string& path, const std::string& ending) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(path)) text = testsupport::ReadFile(path);
      if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0) break;
      QTest::qWait(20);
    }
    return text;
  }
  testsupport::AppFolder app;
  std::string openLog, oldPath;
};

TEST_F(Shell, OpensAddressesDocumentsAndPrograms) {
  // Nothing is logged for the missing file, so the URL must be the first line in openLog.
  ShellOpen(app.Path() + "missing.txt", nullptr, "");  // neither a file nor an address: nothing happens
  OpenUrl("www.example.test/path?q=1");
  EXPECT_EQ(WaitFor(openLog, "\n"), "http://www.example.test/path?q=1\n");

  app.Write("doc folder/notes.txt", "x");
  // The disk holds "notes.txt", but the path is given with a backslash and in upper case. The
  // opener must receive the name as it is on disk, with forward slashes, and without the
  // parameters.
  ShellOpen(app.Path() + "doc folder\\NOTES.TXT", nullptr, "ignored");
  EXPECT_EQ(WaitFor(openLog, "notes.txt\n"),
            "http://www.example.test/path?q=1\n" + app.Path() + "doc folder/notes.txt\n")
      << "one call each, the document by its full name on disk";

  const std::string out = app.Path() + "args.txt";
  // The tool writes each argument as <arg> into a .part file and renames it when done, so WaitFor
  // never reads half a list.
  Program(app.Path() + "tool",
          "for a in \"$@\"; do echo \"<$a>\"; done > \"" + out + ".part\"; mv \"" + out + ".part\" \"" + out + "\"\n");
  ShellOpen(app.Path() + "tool", nullptr, "-a \"b c\" 'd' `x` |y");
  // Double quotes group "b c", while single quotes, backticks and the pipe arrive as literal text:
  // no shell interprets the parameters.
  EXPECT_EQ(WaitFor(out, "\n"), "<-a>\n<b c>\n<'d'>\n<`x`>\n<|y>\n") << "arguments as given, no shell";
}

TEST(Placement, AlignedControlsFollowTheirParent) {
  QWidget parent;
  parent.resize(400, 300);
  auto* top = new QWidget;
  top->resize(10, 30);
  auto* bottom = new QWidget;
  bottom->resize(10, 20);
  auto* left = new QWidget;
  left->resize(50, 10);
  auto* right = new QWidget;
  right->resize(60, 10);
  auto* free = new QWidget;
  free->setGeometry(5, 6, 7, 8);
  // The controls are placed in a mixed order, yet top and bottom still take the full width, and
  // left and right fit between them.
  PlaceControl(right, &parent, TAlign::alRight);
  PlaceControl(top, &parent, TAlign::alTop);
  PlaceControl(free, &parent, TAlign::alNone);
  PlaceControl(left, &parent, TAlign::alLeft);
  PlaceControl(bottom, &parent, TAlign::alBottom);

  // The form asks for 640x480 as a top-level window. Embedding makes it an alClient child, and it
  // takes the space that is left over: x 50 to 340, y 30 to 280.
  auto* form = new QWidget(nullptr, Qt::Window);
  form->setWindowTitle("form");
  form->resize(640, 480);
  EmbedForm(form, &parent);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

  EXPECT_FALSE(form->isWindow()) << "embedded forms have no frame of their own";
  EXPECT_EQ(form->parentWidget(), &parent);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(ControlAlign(form), TAlign::alClient);
  EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 30));
  EXPECT_EQ(bottom->geometry(), QRect(0, 280, 400, 20));
  EXPECT_EQ(left->geometry(), QRect(0, 30, 50, 250));
  EXPECT_EQ(right->geometry(), QRect(340, 30, 60, 250));
  EXPECT_EQ(form->geometry(), QRect(50, 30, 290, 250));
  EXPECT_EQ(free->geometry(), QRect(5, 6, 7, 8));

  // After the resize, bottom is at 400-20=380, right is at 500-60=440 with height 400-30-20=350,
  // and the form is 440-50=390 wide.
  parent.resize(500, 400);
  QTest::qWait(10);
  EXPECT_EQ(bottom->geometry(), QRect(0, 380, 500, 20));
  EXPECT_EQ(right->geometry(), QRect(440, 30, 60, 350));
  EXPECT_EQ(form->geometry(), QRect(50, 30, 390, 350));

  top->hide();
  // With top hidden, left starts at 0 and is 400-20=380 tall.
  EXPECT_EQ(left->geometry(), QRect(0, 0, 50, 380)) << "a hidden control gives its room back";
  EXPECT_EQ(form->geometry(), QRect(50, 0, 390, 380));

  delete left;
  // Once left is deleted, the form starts at x 0 and takes its width, 50+390=440.
  EXPECT_EQ(form->geometry(), QRect(0, 0, 440, 380));
}

// A shown window holding a page of the given size; the form is docked into the page by
// Embed, after the test has put its children on it. The page is a child widget, so its
// resizes reach the form at once.
class Scrolling : public ::testing::Test {
 protected:
  // The window is shown and exposed before anything is embedded, so the isVisible checks on bars
  // and corner see the real state.
  void SetUp() override {
    window.resize(1000, 1000);
    page = new QWidget(&window);
    form = new QWidget(nullptr, Qt::Window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // The page is resized first, so EmbedForm docks the form at the page's final size, which the
  // tests check against.
  void Embed(QSize pageSize) {
    page->resize(pageSize);
    EmbedForm(form, page);
  }
  QWidget* Child(const QRect& geometry) {
    auto* w = new QWidget(form);
    w->setGeometry(geometry);
    w->show();
    return w;
  }
  // The bars are found by object name among the form's direct children. Before EmbedForm they do
  // not exist, and Shown treats null as hidden.
  QScrollBar* VBar() const { return form->findChild<QScrollBar*>("corvaneVScroll", Qt::FindDirectChildrenOnly); }
  QScrollBar* HBar() const { return form->findChild<QScrollBar*>("corvaneHScroll", Qt::FindDirectChildrenOnly); }
  bool Shown(const QScrollBar* bar) const { return bar && bar->isVisible(); }
  // The part of the form the bars leave uncovered.
  QSize View() const {
    return form->size() - QSize(Shown(VBar()) ? VBar()->width() : 0, Shown(HBar()) ? HBar()->height() : 0);
  }
  // The thickness a plain vertical bar asks for, taken as the width the vertical bar is expected
  // to have.
  static int BarExtent() { return QScrollBar(Qt::Vertical).sizeHint().width(); }

  QWidget window;
  QWidget* page = nullptr;
  QWidget* form = nullptr;
};

TEST_F(Scrolling, BarsFollowTheChildrenExtent) {
  const int bar = BarExtent();
  ASSERT_GT(bar, 0);
  struct Case {
    const char* name;
    QSize page;
    QRect child;
    bool vertical, horizontal;
  };
  // In "one bar brings the other", the page is 300x200 and the child is 500 tall, so the vertical
  // bar appears. That leaves a view 300-bar wide, narrower than the child's 300-bar/2, so the
  // horizontal bar follows.
  const Case cases[] = {
      {"below", {300, 200}, {0, 500, 100, 100}, true, false},
      {"to the right", {200, 300}, {500, 0, 100, 100}, false, true},
      {"both ways", {300, 300}, {400, 450, 100, 100}, true, true},
      {"fits", {300, 200}, {10, 10, 280, 190}, false, false},
      {"fits exactly", {300, 200}, {0, 0, 300, 200}, false, false},
      // tall, and just too wide once the vertical bar takes its room
      {"one bar brings the other", {300, 200}, {0, 0, 300 - bar / 2, 500}, true, true},
      {"and the other way round", {300, 200}, {0, 0, 500, 200 - bar / 2}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the old form also deletes its child and its bars, so each case starts with no
    // scroller.
    delete form;  // each case docks a fresh form
    form = new QWidget(nullptr, Qt::Window);
    // The form is painted green so that the corner check below can tell form and bars apart.
    QPalette green = form->palette();  // a form colour of its own, as the calculator's
    green.setColor(QPalette::Window, QColor(28, 236, 73));
    form->setPalette(green);
    form->setAutoFillBackground(true);
    QWidget* child = Child(c.child);
    Embed(c.page);
    ASSERT_EQ(form->parentWidget(), page);
    ASSERT_EQ(form->size(), c.page);
    ASSERT_TRUE(VBar() && HBar());
    EXPECT_EQ(Shown(VBar()), c.vertical);
    EXPECT_EQ(Shown(HBar()), c.horizontal);
    const QSize view = View();
    // The corner between two bars is the bars' colour, not the form's.
    QWidget* corner = form->findChild<QWidget*>("corvaneScrollCorner", Qt::FindDirectChildrenOnly);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->isVisible(), c.vertical && c.horizontal);
    if (c.vertical && c.horizontal) {
      EXPECT_EQ(corner->geometry(), QRect(view.width(), view.height(), bar, HBar()->height()));
      const QImage shot = form->grab().toImage();
      EXPECT_EQ(shot.pixelColor(view.width() + bar / 2, view.height() + bar / 2),
                QApplication::palette(VBar()).color(QPalette::Window));
    }
    if (c.vertical) {
      EXPECT_EQ(VBar()->geometry(), QRect(view.width(), 0, bar, view.height())) << "at the right edge";
      // The maximum is the children's far edge minus the view. For "below", the child ends at 600
      // and the view is 200 tall, giving 400.
      EXPECT_EQ(VBar()->maximum(), c.child.bottom() + 1 - view.height());
      EXPECT_EQ(VBar()->pageStep(), view.height());
    }
    if (c.horizontal) {
      EXPECT_EQ(HBar()->geometry(), QRect(0, view.height(), view.width(), HBar()->height())) << "at the bottom edge";
      EXPECT_EQ(HBar()->maximum(), c.child.right() + 1 - view.width());
    }
    // Scrolled to the end, the child's far edges meet the view's.
    VBar()->setValue(VBar()->maximum());
    HBar()->setValue(HBar()->maximum());
    // A child is drawn at its own place minus the two bar values.
    EXPECT_EQ(child->pos(), c.child.topLeft() - QPoint(HBar()->value(), VBar()->value()));
    if (c.vertical) {
      EXPECT_EQ(child->geometry().bottom() + 1, view.height());
    }
    if (c.horizontal) {
      EXPECT_EQ(child->geometry().right() + 1, view.width());
    }
    EXPECT_EQ(form->parentWidget(), page) << "scrolling keeps the form where it was docked";

    // At 800x800 everything fits, the bars go away, and the scroll offset is undone.
    page->resize(800, 800);
    EXPECT_FALSE(Shown(VBar()));
    EXPECT_FALSE(Shown(HBar()));
    EXPECT_EQ(child->geometry(), c.child) << "back at its own place once everything fits";
  }
}

TEST_F(Scrolling, BarsMoveTheFreeChildrenOnly) {
  QWidget* child = Child({0, 500, 100, 100});
  QWidget* other = Child({20, 30, 40, 50});
  auto* top = new QWidget;
  top->resize(10, 25);
  PlaceControl(top, form, TAlign::alTop);
  Embed({300, 200});
  ASSERT_TRUE(Shown(VBar()));
  // The maximum is 600-200=400. The 25-tall aligned control adds nothing to the extent.
  EXPECT_EQ(VBar()->maximum(), 400) << "the aligned control does not count";

  VBar()->setValue(150);
  // At value 150, child is at 500-150=350 and other at 30-150=-120.
  EXPECT_EQ(child->pos(), QPoint(0, 350));
  EXPECT_EQ(other->pos(), QPoint(20, -120));
  EXPECT_EQ(top->geometry(), QRect(0, 0, 300, 25)) << "aligned controls stay with the form";
  EXPECT_EQ(VBar()->geometry().topLeft(), QPoint(300 - VBar()->width(), 0)) << "the bar is not scrolled";

  VBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_GT(VBar()->value(), 150);
  EXPECT_EQ(child->y(), 500 - VBar()->value());

  // Shrinking the view so that it would show past the end pulls the content back.
  VBar()->setValue(VBar()->maximum());
  // At the old maximum of 400, the view becomes 400 tall. The maximum drops to 600-400=200 and the
  // value is clamped to it, so child is at 300 and other at 30-200=-170.
  page->resize(300, 400);
  EXPECT_EQ(VBar()->maximum(), 200);
  EXPECT_EQ(VBar()->value(), 200);
  EXPECT_EQ(child->pos(), QPoint(0, 300));
  EXPECT_EQ(other->pos(), QPoint(20, -170));

  child->resize(100, 20);
  // Once aligned, the child fills 380 to 400 at the bottom. No free child then reaches past the
  // view, so other returns to its unscrolled place.
  PlaceControl(child, form, TAlign::alBottom);  // a free child that turns aligned no longer counts
  EXPECT_FALSE(Shown(VBar()));
  EXPECT_EQ(child->geometry(), QRect(0, 380, 300, 20));
  EXPECT_EQ(other->pos(), QPoint(20, 30));
}

TEST_F(Scrolling, AlignedChildrenNeverNeedBars) {
  auto* client = new QWidget;
  client->resize(900, 900);
  PlaceControl(client, form, TAlign::alClient);
  auto* left = new QWidget;
  left->resize(600, 10);  // wider than the form, still no reason to scroll
  PlaceControl(left, form, TAlign::alLeft);
  Embed({300, 200});
  // Even a 1x1 page shows no bars. Aligned children are stretched, not scrolled.
  for (QSize size : {QSize(300, 200), QSize(50, 40), QSize(1, 1), QSize(700, 700)}) {
    page->resize(size);
    EXPECT_FALSE(Shown(VBar())) << size.width() << "x" << size.height();
    EXPECT_FALSE(Shown(HBar())) << size.width() << "x" << size.height();
    EXPECT_EQ(client->height(), size.height());
    EXPECT_EQ(left->height(), size.height());
  }
}

TEST_F(Scrolling, LaterChangesToTheChildrenCount) {
  Embed({300, 200});
  EXPECT_FALSE(Shown(VBar()));
  EXPECT_FALSE(Shown(HBar()));

  QWidget* low = Child({0, 250, 50, 50});
  ASSERT_TRUE(Shown(VBar())) << "a child shown later";
  EXPECT_FALSE(Shown(HBar()));
  // The child ends at 300, and the view is 200 tall, so the maximum is 100.
  EXPECT_EQ(VBar()->maximum(), 100);
  auto* side = new QWidget;
  side->resize(900, 10);
  PlaceControl(side, form, TAlign::alRight);
  EXPECT_FALSE(Shown(HBar())) << "aligned controls do not count";
  side->resize(30, 10);
  // The bar is found on top at its own center, even over a child added after it.
  EXPECT_EQ(form->childAt(VBar()->geometry().center()), VBar()) << "bars stay on top of children added later";

  low->move(0, 350);
  // The child's far edge moves to 400, then to 500, so the maximum becomes 200, then 300.
  EXPECT_EQ(VBar()->maximum(), 200) << "a child moved";
  low->resize(50, 150);
  EXPECT_EQ(VBar()->maximum(), 300) << "a child resized";

  VBar()->setValue(100);
  EXPECT_EQ(low->pos(), QPoint(0, 250));
  // The move is in scrolled coordinates, so at value 100 the content position is 300 and the far
  // edge 450. The maximum becomes 250 while the value stays at 100.
  low->move(0, 200);  // where the program puts it now, in the scrolled view
  EXPECT_EQ(VBar()->value(), 100) << "moving a child keeps the view where it is";
  EXPECT_EQ(VBar()->maximum(), 250);

  // Placed at scrolled y 0, this child sits at content y 100. At 500 wide it needs the horizontal
  // bar, which takes its height from the view.
  QWidget* wide = Child({0, 0, 500, 10});  // also placed in the scrolled view
  ASSERT_TRUE(Shown(HBar()));
  EXPECT_EQ(VBar()->maximum(), 250 + HBar()->height()) << "the horizontal bar takes its height from the view";

  low->hide();
  // With low hidden, wide alone fits vertically. The bar goes, its value returns to 0, and low and
  // wide go back to content positions 300 and 100.
  EXPECT_FALSE(Shown(VBar())) << "a hidden child does not count";
  EXPECT_TRUE(Shown(HBar()));
  EXPECT_EQ(low->pos(), QPoint(0, 300)) << "unscrolled again";
  EXPECT_EQ(wide->pos(), QPoint(0, 100));
  low->show();
  EXPECT_TRUE(Shown(VBar()));

  delete wide;
  EXPECT_FALSE(Shown(HBar())) << "a child deleted";
  EXPECT_TRUE(Shown(VBar()));
  delete low;
  EXPECT_FALSE(Shown(VBar()));

  auto* away = Child({0, 600, 10, 10});
  ASSERT_TRUE(Shown(VBar()));
  // Taking a child away with setParent(nullptr) counts like deleting it.
  away->setParent(nullptr);
  EXPECT_FALSE(Shown(VBar())) << "a child taken away";
  delete away;
}

TEST_F(Scrolling, WheelScrollsVertically) {
  QWidget* child = Child({0, 0, 100, 100});
  QWidget* low = Child({0, 500, 100, 100});
  Embed({300, 200});
  // A turn of the wheel over the form (where real input over children that ignore it ends up).
  auto wheel = [&](int notches) {
    // The angle delta is 120 per notch. Negative notches scroll down, raising the value, and
    // wheel(5) clamps it back to 0.
    QWheelEvent e(QPointF(10, 10), form->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form, &e);
  };
  ASSERT_TRUE(Shown(VBar()));
  wheel(-1);
  EXPECT_GT(VBar()->value(), 0);
  EXPECT_EQ(low->y(), 500 - VBar()->value());
  EXPECT_EQ(child->y(), -VBar()->value());
  const int afterOne = VBar()->value();
  wheel(-1);
  EXPECT_GT(VBar()->value(), afterOne);
  wheel(5);
  EXPECT_EQ(VBar()->value(), 0);
  EXPECT_EQ(low->pos(), QPoint(0, 500));

  // Once the bar is hidden, the wheel changes nothing.
  page->resize(800, 800);
  wheel(-1);
  EXPECT_EQ(low->pos(), QPoint(0, 500)) << "nothing to scroll without the bar";
  EXPECT_EQ(VBar()->value(), 0);
}

TEST_F(Scrolling, LayoutMinimumSizeIsScrolledNotSqueezed) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(5, 5, 5, 5);
  // The minimum comes only from the hint, so the layout could squeeze the widget if nothing
  // stopped it.
  struct TTall : QWidget {  // squeezable: its minimum is a hint the layout honours, not a limit of its own
    QSize minimumSizeHint() const override { return {250, 400}; }
  };
  auto* tall = new TTall;
  layout->addWidget(tall);
  auto* free = new QWidget(form);  // placed freely beside the layout
  free->setGeometry(0, 600, 10, 10);
  Embed({300, 200});

  ASSERT_TRUE(Shown(VBar()));
  EXPECT_FALSE(Shown(HBar()));
  const QSize view = View();
  // The layout gets its minimum height, 400 inside 5-pixel margins, rather than the view's height.
  // Its width follows the view, less the margins.
  EXPECT_EQ(tall->geometry(), QRect(5, 5, view.width() - 10, 400)) << "its minimum height, the view's width";
  EXPECT_EQ(VBar()->maximum(), 610 - view.height());

  free->hide();
  // The layout's minimum height is 5+400+5=410, so the maximum is 410 minus the view's height.
  EXPECT_EQ(VBar()->maximum(), 410 - view.height()) << "the layout's minimum size counts";
  VBar()->setValue(VBar()->maximum());
  EXPECT_EQ(tall->geometry().bottom() + 1 + 5, view.height()) << "the layout's far margin shows at the end";

  // The bottom margin grows to 45, raising the minimum to 450. The LayoutRequest is delivered at
  // once so the new size is counted.
  layout->setContentsMargins(5, 5, 5, 45);  // the layout asks for more room later
  QApplication::sendPostedEvents(form, QEvent::LayoutRequest);
  EXPECT_EQ(VBar()->maximum(), 450 - view.height());
  VBar()->setValue(VBar()->maximum());
  EXPECT_EQ(tall->geometry(), QRect(5, 5 - VBar()->value(), view.width() - 10, 400));

  page->resize(280, 300);  // narrower and taller while scrolled
  ASSERT_TRUE(Shown(VBar()));
  // The view is now 300 tall, so the maximum is 450-300=150. The earlier value of 250 is clamped
  // to 150.
  EXPECT_EQ(VBar()->maximum(), 150);
  EXPECT_EQ(VBar()->value(), 150);
  EXPECT_EQ(tall->geometry(), QRect(5, 5 - 150, View().width() - 10, 400)) << "laid out anew, still scrolled";

  page->resize(300, 600);
  EXPECT_FALSE(Shown(VBar()));
  // The minimum of 450 fits in 600, so there is no bar. tall fills the form: 600-5-45=550 tall and
  // 300-10=290 wide.
  EXPECT_EQ(tall->geometry(), QRect(5, 5, 290, 550)) << "unscrolled, filling the form";
}

TEST_F(Scrolling, EmbeddingTwiceKeepsOneScroller) {
  QWidget* child = Child({0, 500, 100, 100});
  Embed({300, 200});
  EmbedForm(form, page);
  EXPECT_EQ(form->parentWidget(), page);
  EXPECT_EQ(form->findChildren<QObject*>("corvaneScroller", Qt::FindDirectChildrenOnly).size(), 1);
  EXPECT_EQ(form->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly).size(), 2);
  EXPECT_TRUE(Shown(VBar()));
  VBar()->setValue(50);
  // A single scroller applies the offset once: 500-50=450.
  EXPECT_EQ(child->y(), 450) << "moved once, not twice";
}

}  // namespace
