// The desk surface: frame layout, rendering, hit-testing, hover, docking and anchors.
#include <unistd.h>
#include <QDialog>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "plinth/errors.h"
#include "plinth/handles.h"
#include "plinth/modal.h"
#include "surface/uicontainer.h"
#include "surface_fixture.h"

using common::TRect;
using surface::TUIContainer;
using namespace surfacetest;

namespace {

// An element of one colour per state over a fixed area.
class TBox : public surface::TUIAction {
 public:
  using TUIAction::TUIAction;
  // The test sets this rectangle before a Rebuild. Layout copies it into BoundsRect, and Fill
  // paints exactly this area. A change made after the last layout therefore shows in the painting
  // but not in hit-testing until the next Rebuild.
  QRect area;
  QColor normal = Qt::red;
  QColor hover = Qt::green;
  // Counted by the OnClick handler that AddBox installs. Tests that replace OnClick with their own
  // handler leave it at zero.
  int clicks = 0;
  // Raised on every Fill, whether in the normal or hover state. Tests reset it after a Rebuild and
  // then count the repaints caused by hover changes alone.
  int paints = 0;

  // Runs during the container's layout. Assigning area therefore has no effect on BoundsRect until
  // the next Rebuild.
  void Layout() override { BoundsRect = TRect::FromQRect(area); }
  void PaintNormal() override { Fill(normal); }
  void PaintHover() override { Fill(hover); }

 private:
  // Erase first restores the background under the element, then the colour is filled over it. With
  // Qt::transparent as the colour, the default source-over fill adds nothing, so that state leaves
  // only the restored background.
  void Fill(QColor c) {
    ++paints;
    Erase();
    QPainter p(&Canvas());
    p.fillRect(area, c);
  }
};

// Creates the element inside the container through AddAction and returns a raw pointer. The box
// therefore stays valid only while the container lives. The click handler is set here; callers may
// replace it or clear it.
TBox* AddBox(TUIContainer& s, QRect area, QColor normal = Qt::red, QColor hover = Qt::green) {
  TBox* box = s.AddAction<TBox>();
  box->area = area;
  box->normal = normal;
  box->hover = hover;
  // Routing is correct only if the element that was hit is passed as the sender. Any other element
  // arriving here fails the expectation, even though the click is still counted.
  box->OnClick = [box](surface::TUIAction& sender) {
    EXPECT_EQ(&sender, box);
    ++box->clicks;
  };
  return box;
}

using ContainerTest = SurfaceTest;

// Every frame rectangle is derived from the surface size and the band heights. On the 400 x 300
// surface, the content lies between the lower edge of the title band and the upper edge of the
// status band. The work area spans both bands and excludes only the border.
TEST_F(ContainerTest, FrameMetricsComeFromTheFramePictures) {
  auto s = MakeSurface(400, 300);
  const int b = kBorderWidth;
  EXPECT_EQ(s->BorderPixel, b);
  EXPECT_EQ(s->FullRect, (TRect{0, 0, 400, 300}));
  EXPECT_EQ(s->TitleRect, (TRect{b, b, 400 - b, b + kTitleHeight}));
  EXPECT_EQ(s->StatusRect, (TRect{b, 300 - b - kStatusHeight, 400 - b, 300 - b}));
  EXPECT_EQ(s->ContentRect, (TRect{b, b + kTitleHeight, 400 - b, 300 - b - kStatusHeight}));
  EXPECT_EQ(s->WorkAreaRect, (TRect{b, b, 400 - b, 300 - b}));
  EXPECT_EQ(s->TitleHeight(), kTitleHeight);
  EXPECT_EQ(s->StatusHeight(), kStatusHeight);
  EXPECT_EQ(s->ContentWidth(), 400 - 2 * b);
  EXPECT_EQ(s->ContentHeight(), 300 - 2 * b - kTitleHeight - kStatusHeight);
  EXPECT_EQ(s->WorkAreaWidth(), 400 - 2 * b);
  EXPECT_EQ(s->WorkAreaHeight(), 300 - 2 * b);
  EXPECT_EQ(s->Composite.size(), QSize(400, 300));
  // The element-free Background exists only once it is asked for, so it must be requested before
  // its size can be checked.
  s->EnsureBackground();  // as the handle requests do
  EXPECT_EQ(s->Background.size(), QSize(400, 300));
}

// With all three frame flags off, the border and both bands measure zero. The work area and
// content therefore both cover the whole surface, and nothing but the background colour is drawn.
TEST_F(ContainerTest, WithoutFrameTheWorkAreaIsTheWholeSurface) {
  auto s = std::make_unique<TUIContainer>();
  s->ShowBorder = s->ShowTitle = s->ShowStatus = false;
  s->resize(320, 200);
  s->show();
  s->Rebuild();
  EXPECT_EQ(s->BorderPixel, 0);
  EXPECT_EQ(s->TitleHeight(), 0);
  EXPECT_EQ(s->StatusHeight(), 0);
  EXPECT_EQ(s->WorkAreaRect, s->FullRect);
  EXPECT_EQ(s->ContentRect, s->FullRect);
  // With no status band, its rectangle collapses to a zero-size point at the bottom-right corner.
  EXPECT_EQ(s->StatusRect, (TRect{320, 200, 320, 200}));
  EXPECT_EQ(At(s->Composite, 0, 0), kBack);
  EXPECT_EQ(At(s->Composite, 319, 199), kBack);
}

TEST_F(ContainerTest, TheCompositeShowsBorderTitleStatusAndBackground) {
  auto s = MakeSurface(400, 300);
  s->EnsureBackground();
  const QImage& c = s->Composite;
  // Each probe gives one point and the colour expected there in both the composite and the
  // element-free copy.
  struct Probe {
    int x, y;
    QColor composite;
    QColor background;  // the element-free copy carries no border
  };
  const QColor none(Qt::black);
  // The rows 22/23 and 280/281 sit on either side of the band edges. A layout that is off by one
  // row in either direction fails at one of them.
  for (const Probe& p : std::vector<Probe>{{0, 0, kBorder, none},
                                           {2, 150, kBorder, none},
                                           {399, 150, kBorder, none},
                                           {200, 299, kBorder, none},
                                           {200, 3, kTitle, kTitle},
                                           {200, 22, kTitle, kTitle},
                                           {200, 23, kBack, kBack},
                                           {200, 150, kBack, kBack},
                                           {200, 280, kBack, kBack},
                                           {200, 281, kStatus, kStatus},
                                           {396, 296, kStatus, kStatus}}) {
    EXPECT_EQ(At(c, p.x, p.y), p.composite) << p.x << "," << p.y;
    EXPECT_EQ(At(s->Background, p.x, p.y), p.background) << p.x << "," << p.y;
  }
  // What is shown on screen is the composite.
  const QImage shown = s->grab().toImage();
  // A grab goes through the widget's own paint. Matching it against the composite shows that
  // painting copies the composite rather than drawing the frame afresh.
  EXPECT_EQ(shown.pixelColor(0, 0), kBorder);
  EXPECT_EQ(shown.pixelColor(200, 10), kTitle);
  EXPECT_EQ(shown.pixelColor(200, 150), kBack);
}

TEST_F(ContainerTest, APaintOfARegionInPiecesShowsTheCompositeInEachPieceOnly) {
  auto s = MakeSurface(400, 300);
  AddBox(*s, {60, 60, 200, 120}, Qt::red);
  s->Rebuild();
  // Two pieces, as child windows leave them; one of them reaches beyond the surface.
  const QRegion pieces = QRegion(20, 40, 150, 100) + QRegion(300, 200, 150, 150);
  // The target image is larger than the surface, so part of the second piece falls outside the 400
  // x 300 surface but still inside the image.
  QImage shown(450, 350, QImage::Format_ARGB32_Premultiplied);
  const QColor untouched(1, 2, 3);
  shown.fill(untouched);
  // The region's bounding top-left is (20, 40), and it is passed as the target offset. Each
  // surface pixel therefore lands at the same coordinates in the image, so the probes can compare
  // the two directly.
  s->render(&shown, pieces.boundingRect().topLeft(), pieces);  // at the same place as on the surface
  // The probes are the corners of the first piece (20, 40) and (169, 139), a point inside it, and
  // two points of the second piece that still lie on the surface.
  for (const QPoint& at : {QPoint(20, 40), QPoint(100, 100), QPoint(169, 139), QPoint(300, 200), QPoint(399, 299)})
    EXPECT_EQ(shown.pixelColor(at), s->Composite.pixelColor(at)) << at.x() << "," << at.y();
  EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::red)) << "the element is in the first piece";
  // (420, 320) is inside the second piece but past the surface's edge. No composite pixel exists
  // there, so the widget's window colour fills it.
  EXPECT_EQ(shown.pixelColor(420, 320), s->palette().window().color()) << "beyond the surface: its window colour";
  // Each of these points lies outside both pieces: above and left of the first piece, right of it,
  // between the pieces, and below the first. None of them may be written.
  for (const QPoint& at : {QPoint(10, 10), QPoint(200, 100), QPoint(250, 250), QPoint(100, 160)})
    EXPECT_EQ(shown.pixelColor(at), untouched) << at.x() << "," << at.y() << " lies outside both pieces";
}

// A zero width leaves nothing to lay out. The Rebuild returns without building a composite or
// computing frame metrics.
TEST_F(ContainerTest, ASurfaceWithoutWidthOrHeightIsNotLaidOut) {
  auto s = std::make_unique<TUIContainer>();
  s->resize(0, 100);
  s->Rebuild();
  EXPECT_TRUE(s->Composite.isNull());
  EXPECT_EQ(s->BorderPixel, 0);
}

// The pack lacks the title picture, so a direct Rebuild throws EUI. The show and the later resize
// each rebuild from inside an event. Their errors must reach the recording handler (two messages)
// rather than escape the event loop.
TEST_F(ContainerTest, AMissingFramePictureFailsTheRebuildButNotTheEventLoop) {
  WritePack({{"border_dot.png", Png(kBorder, 3, 3)}, {"bg.png", Png(kBack)}});  // no title picture
  auto s = std::make_unique<TUIContainer>();
  s->resize(200, 100);
  EXPECT_THROW(s->Rebuild(), plinth::EUI);
  CaughtExceptions caught;
  s->show();            // the pending resize event rebuilds
  s->resize(210, 100);  // and so does every later one
  ASSERT_EQ(caught.messages.size(), 2u);
  // Both failures name the missing title picture file.
  for (const std::string& m : caught.messages) EXPECT_NE(m.find("top_c.png)不存在！"), std::string::npos) << m;
}

TEST_F(ContainerTest, SetBackgroundFileTakesOnlyAnExistingNewFile) {
  auto s = MakeSurface(200, 150);
  const std::string own = app.Path() + "Pictures/own.png";
  testsupport::WriteFile(own, Png(Qt::magenta));
  const std::string text = app.Path() + "Pictures/own.bmp";
  // The file holds PNG data but carries a .bmp name. Only the name's extension decides whether it
  // is drawn.
  testsupport::WriteFile(text, Png(Qt::cyan));

  s->SetBackgroundFile(own);
  EXPECT_EQ(s->BackgroundFile(), own);
  EXPECT_EQ(At(s->Composite, 100, 75), QColor(Qt::magenta));

  // Neither the same name nor a missing file renders anything.
  s->Composite.setPixelColor(100, 75, Qt::white);
  // The marker pixel set to white beforehand stays white only if neither call below renders. The
  // same name is ignored, and so is a file that does not exist.
  s->SetBackgroundFile(own);
  s->SetBackgroundFile(app.Path() + "Pictures/none.png");
  EXPECT_EQ(At(s->Composite, 100, 75), QColor(Qt::white));
  EXPECT_EQ(s->BackgroundFile(), own);

  // A file that is no ".png" becomes the name, but the pack's bg.png is drawn.
  s->SetBackgroundFile(text);
  // The name is accepted, but the drawing falls back to the pack's background picture.
  EXPECT_EQ(s->BackgroundFile(), text);
  EXPECT_EQ(At(s->Composite, 100, 75), kBack);
}

// A loose Pictures/bg.png overrides the packed one, and each Rebuild reads it afresh. Two renders
// with different files therefore show both colours in turn.
TEST_F(ContainerTest, TheBackgroundIsReadAgainAtEveryRender) {
  auto s = MakeSurface(200, 150);
  app.Write("Pictures/bg.png", Png(Qt::darkGreen));
  s->Rebuild();
  EXPECT_EQ(At(s->Composite, 100, 75), QColor(Qt::darkGreen)) << "a loose bg.png replaces the packed one";
  app.Write("Pictures/bg.png", Png(Qt::darkRed));
  s->Rebuild();
  EXPECT_EQ(At(s->Composite, 100, 75), QColor(Qt::darkRed));
}

TEST_F(ContainerTest, EraseRestoresTheBackgroundAsLastRendered) {
  // Both paths, with and without the element-free copy, must restore the same pixels.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "with the element-free copy" : "without it");
    app.Write("Pictures/bg.png", Png(Qt::darkGreen));
    auto s = MakeSurface(200, 150);
    if (kept) s->EnsureBackground();
    // The hover colour is transparent, so the hover paint consists only of Erase. The probe then
    // shows exactly what Erase restored.
    TBox* box = AddBox(*s, {50, 50, 40, 40}, Qt::red, Qt::transparent);  // hover: erased only
    s->Rebuild();
    ASSERT_EQ(At(s->Composite, 60, 60), QColor(Qt::red));
    // The file changes after the render. Erase must restore the dark green of the last render,
    // because it does not read the file again.
    app.Write("Pictures/bg.png", Png(Qt::darkRed));  // seen at the next render, not before
    box->SetState(1);
    EXPECT_EQ(At(s->Composite, 60, 60), QColor(Qt::darkGreen));
    // (150, 100) lies outside the box. Its unchanged dark green shows the hover caused no full
    // render.
    EXPECT_EQ(At(s->Composite, 150, 100), QColor(Qt::darkGreen));
  }
}

// An idle surface lets its composite go. The next paint draws what was shown, with changes
// made meanwhile (a hover), without reading the background file again; a render still does.
TEST_F(ContainerTest, AReleasedCompositeIsDrawnAgainAsItWas) {
  // The background is dark green at the moment the composite is built and copied.
  app.Write("Pictures/bg.png", Png(Qt::darkGreen));
  auto s = MakeSurface(200, 150);
  TBox* box = AddBox(*s, {50, 50, 40, 40}, Qt::red, Qt::blue);
  s->Rebuild();
  const QImage shown = s->Composite.copy();
  ASSERT_EQ(At(shown, 60, 60), QColor(Qt::red));

  // The composite image is dropped. Anything drawn later has to rebuild it.
  s->ReleaseComposite();
  EXPECT_TRUE(s->Composite.isNull());
  app.Write("Pictures/bg.png", Png(Qt::darkRed));
  // A hover on a released composite requests a paint. QTRY_VERIFY spins the event loop until that
  // paint has rebuilt the composite.
  box->SetState(1);
  QTRY_VERIFY(!s->Composite.isNull());  // built by the paint the hover asked for
  EXPECT_EQ(At(s->Composite, 60, 60), QColor(Qt::blue));
  EXPECT_EQ(s->grab().toImage().pixelColor(60, 60), QColor(Qt::blue));
  box->SetState(0);
  // Returning to normal repaints red. The whole image then matches the copy from before the
  // release, so the rebuild reused the dark green from the last render rather than the new dark
  // red file.
  EXPECT_EQ(s->Composite, shown) << "the same pixels as before the release";

  s->Rebuild();
  // (150, 100) is outside the box. An explicit render reads the current file and turns it dark
  // red.
  EXPECT_EQ(At(s->Composite, 150, 100), QColor(Qt::darkRed)) << "a render reads the file again";
}

TEST_F(ContainerTest, ASurfaceLetsItsCompositeGoOnceItHasNotPaintedForAWhile) {
  // The destructor restores the process-wide keep time even when an assertion fails, so tests that
  // follow see the original value.
  struct TKeepTime {
    std::chrono::milliseconds saved = TUIContainer::CompositeKeepTime();
    ~TKeepTime() { TUIContainer::SetCompositeKeepTime(saved); }
  } restore;
  // One millisecond is short enough that the composite goes soon after the first paint.
  TUIContainer::SetCompositeKeepTime(std::chrono::milliseconds(1));
  auto shown = MakeSurface(200, 150);
  ASSERT_FALSE(shown->Composite.isNull());
  // QTRY_VERIFY keeps processing events until the release happens or its timeout passes.
  QTRY_VERIFY(shown->Composite.isNull());  // after its first paint
}

// The memory of a released composite goes back to the system: the first picture, and one
// made after it went, smaller, which the C library then takes from inside the heap.
TEST_F(ContainerTest, AReleasedCompositeGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for itself";
#endif
  // The second field of /proc/self/statm counts resident pages. Multiplying it by the page size in
  // KiB gives resident memory in KiB, which works only on Linux.
  auto residentKiB = [] {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
  };
  // A second, smaller picture is made after the first is gone, which tests memory reused from
  // inside the heap as well.
  for (const QSize size : {QSize(1600, 1200), QSize(1500, 1100)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    auto s = MakeSurface(size.width(), size.height());
    ASSERT_EQ(s->Composite.size(), size);
    const long pictureKiB = s->Composite.sizeInBytes() / 1024;
    const long before = residentKiB();
    s->ReleaseComposite();
    // At least four fifths of the picture must leave the resident set. For a 7500 KiB picture,
    // resident memory has to fall by more than 6000 KiB.
    EXPECT_LT(residentKiB(), before - pictureKiB * 4 / 5);
  }
}

// Hits search the elements in insertion order, while painting goes in the same order so later
// elements land on top.
TEST_F(ContainerTest, EarlierElementsWinTheHitLaterOnesPaintOnTop) {
  auto s = MakeSurface(400, 300);
  TBox* first = AddBox(*s, QRect(50, 50, 40, 40), Qt::red);
  TBox* second = AddBox(*s, QRect(70, 70, 40, 40), Qt::blue);
  s->Rebuild();
  EXPECT_EQ(At(s->Composite, 80, 80), QColor(Qt::blue)) << "the later element is drawn on top";
  EXPECT_EQ(At(s->Composite, 55, 55), QColor(Qt::red));

  // (80, 80) lies in both boxes. The first box takes the press even though the second is drawn
  // over it there.
  Mouse(*s, QEvent::MouseButtonPress, {80, 80});
  EXPECT_EQ(first->clicks, 1);
  EXPECT_EQ(second->clicks, 0);
  // (105, 105) is covered only by the second box.
  Mouse(*s, QEvent::MouseButtonPress, {105, 105});
  EXPECT_EQ(second->clicks, 1);

  struct Edge {
    int x, y;
    bool hit;
  };
  // QRect(50, 50, 40, 40) becomes the half-open bounds 50..90. Columns and rows 50 through 89 hit,
  // and 90 misses.
  for (const Edge& e : std::vector<Edge>{{50, 50, true}, {89, 89, true}, {90, 60, false}, {60, 90, false}}) {
    EXPECT_EQ(s->HitTest(e.x, e.y, 0), e.hit) << e.x << "," << e.y << ": left and top inside, right and bottom out";
  }
  // Clearing Visible without a Rebuild is enough to stop hits. The press at (80, 80) then goes to
  // the box underneath.
  first->Visible = false;
  Mouse(*s, QEvent::MouseButtonPress, {80, 80});
  EXPECT_EQ(first->clicks, 1) << "an invisible element is not hit";
  EXPECT_EQ(second->clicks, 2);
}

TEST_F(ContainerTest, HoverRepaintsOnlyTheElementsAndSetsTheCursor) {
  auto s = MakeSurface(400, 300);
  TBox* a = AddBox(*s, QRect(50, 50, 30, 30));
  TBox* b = AddBox(*s, QRect(80, 50, 30, 30));
  s->Rebuild();
  int moves = 0;
  s->OnMouseMove = [&](QMouseEvent&) { ++moves; };
  // The counters are cleared after the Rebuild's paint, so only hover repaints are counted from
  // here on.
  a->paints = b->paints = 0;

  Mouse(*s, QEvent::MouseMove, {60, 60});
  EXPECT_EQ(s->HotAction(), a);
  EXPECT_EQ(a->State, 1);
  EXPECT_EQ(At(s->Composite, 60, 60), QColor(Qt::green));
  EXPECT_EQ(s->cursor().shape(), Qt::PointingHandCursor);
  // A move that lands on an element is consumed by hover handling and never reaches OnMouseMove.
  EXPECT_EQ(moves, 0) << "a move over an element is not passed on";

  Mouse(*s, QEvent::MouseMove, {65, 62});
  // The second move stays inside the same element. The count is still the single paint from
  // entering it.
  EXPECT_EQ(a->paints, 1) << "staying on the element repaints nothing";

  // The pointer moves straight from a to b. In one move, a must return to normal and b must turn
  // to hover, with no pass over empty space in between.
  Mouse(*s, QEvent::MouseMove, {90, 60});  // straight onto the next element
  EXPECT_EQ(a->State, 0);
  EXPECT_EQ(b->State, 1);
  EXPECT_EQ(At(s->Composite, 60, 60), QColor(Qt::red));
  EXPECT_EQ(At(s->Composite, 90, 60), QColor(Qt::green));
  EXPECT_EQ(s->HotAction(), b);

  Mouse(*s, QEvent::MouseMove, {200, 200});
  EXPECT_EQ(s->HotAction(), nullptr);
  EXPECT_EQ(b->State, 0);
  EXPECT_EQ(At(s->Composite, 90, 60), QColor(Qt::red));
  EXPECT_EQ(s->cursor().shape(), Qt::ArrowCursor);
  // Only the move into empty space reached the surface's own handler.
  EXPECT_EQ(moves, 1);
  // Each box painted twice: once on turning to hover and once on returning to normal.
  EXPECT_EQ(a->paints, 2);
  EXPECT_EQ(b->paints, 2);
}

TEST_F(ContainerTest, EveryMouseButtonPressesAnElementOnThePress) {
  auto s = MakeSurface(400, 300);
  TBox* box = AddBox(*s, QRect(10, 40, 20, 20));
  TBox* silent = AddBox(*s, QRect(100, 40, 20, 20));
  // This element has no handler, yet a press on it must still be consumed.
  silent->OnClick = nullptr;
  s->Rebuild();
  std::vector<Qt::MouseButton> downs, ups;
  s->OnMouseDown = [&](QMouseEvent& e) { downs.push_back(e.button()); };
  s->OnMouseUp = [&](QMouseEvent& e) { ups.push_back(e.button()); };

  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
    Mouse(*s, QEvent::MouseButtonPress, {15, 45}, button);
  EXPECT_EQ(box->clicks, 3);
  Mouse(*s, QEvent::MouseButtonPress, {105, 45});
  // Neither the three presses on the box nor the press on the silent element reached OnMouseDown.
  EXPECT_TRUE(downs.empty()) << "a press on an element without OnClick is swallowed";

  // On empty space, a press and its release both pass on to the surface's handlers.
  Mouse(*s, QEvent::MouseButtonPress, {300, 200}, Qt::RightButton);
  Mouse(*s, QEvent::MouseButtonRelease, {300, 200}, Qt::RightButton);
  EXPECT_EQ(downs, std::vector<Qt::MouseButton>{Qt::RightButton});
  EXPECT_EQ(ups, std::vector<Qt::MouseButton>{Qt::RightButton});
  EXPECT_EQ(box->clicks, 3);
}

TEST_F(ContainerTest, ADoubleClickEndsInOnDblClickOrPressesLikeASecondPress) {
  auto s = MakeSurface(400, 300);
  TBox* box = AddBox(*s, QRect(10, 40, 20, 20));
  s->Rebuild();
  Mouse(*s, QEvent::MouseButtonDblClick, {15, 45});
  // With no OnDblClick set, the double-click event counts as another press on the element.
  EXPECT_EQ(box->clicks, 1) << "without a handler the second press is a press";

  int doubles = 0;
  // Once a handler is set, the double click goes to it alone, and the element is not clicked
  // again.
  s->OnDblClick = [&](QMouseEvent&) { ++doubles; };
  Mouse(*s, QEvent::MouseButtonDblClick, {15, 45});
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(box->clicks, 1);
}

TEST_F(ContainerTest, ExceptionsOfElementsStopAtTheEventHandler) {
  auto s = MakeSurface(400, 300);
  TBox* box = AddBox(*s, QRect(10, 40, 20, 20));
  box->OnClick = [](surface::TUIAction&) { throw plinth::EUI("点击失败", "TBox.Click"); };
  s->Rebuild();
  // While this object lives, the exception from the click is expected among its recorded messages
  // instead of escaping the event.
  CaughtExceptions caught;
  Mouse(*s, QEvent::MouseButtonPress, {15, 45});
  EXPECT_EQ(caught.messages, std::vector<std::string>{"点击失败"});
}

TEST_F(ContainerTest, WithoutAnInstalledHandlerAnErrorIsLoggedAndShown) {
  auto s = MakeSurface(400, 300);
  TBox* box = AddBox(*s, QRect(10, 40, 20, 20));
  box->OnClick = [](surface::TUIAction&) { throw plinth::EUI("点击失败", "TBox.Click"); };
  s->Rebuild();
  std::vector<QString> shown;
  // The hook answers every modal dialog by returning 1 and records the dialog's title, so no
  // dialog waits for input. The previous hook is put back after the press.
  auto previous = plinth::SetModalAnswer([&](QDialog& dialog) {
    shown.push_back(dialog.windowTitle());
    return 1;
  });
  Mouse(*s, QEvent::MouseButtonPress, {15, 45});
  plinth::SetModalAnswer(previous);
  EXPECT_EQ(shown, std::vector<QString>{"提示"});
  const std::string log = testsupport::ReadFile(common::TTaxLog::GetLogFileName());
  // The log entry lists class, message and location on consecutive CRLF-separated lines.
  EXPECT_NE(log.find("Class:EUI\r\nMsg:点击失败\r\nLocation:TBox.Click"), std::string::npos) << log;
}

// ---- docking ---------------------------------------------------------------------------

struct DockCase {
  // top and left are the positions given to docking. expected is the resulting widget position, as
  // (x, y).
  int top, left;
  QPoint expected;
};

TEST_F(ContainerTest, DockingWrapsPositionsIntoTheSurface) {
  auto s = MakeSurface(800, 600);
  // A negative position counts back from the far edge: left −40 on a width of 800 gives 760. A
  // position past the size counts from the near edge: 900 gives 100. Only one shift is applied, so
  // −900 gives −100, −800 gives 0, and 799 stays 799.
  for (const DockCase& c : std::vector<DockCase>{{-30, -40, {760, 570}},
                                                 {700, 900, {100, 100}},
                                                 {-700, -900, {-100, -100}},
                                                 {0, 0, {0, 0}},
                                                 {599, 799, {799, 599}},
                                                 {-600, -800, {0, 0}}}) {
    QWidget control;
    plinth::TBSONDocument doc;
    doc.SetInt("inst", plinth::Handles().Register(&control));
    doc.SetInt("top", c.top);
    // The left position arrives as a double, so docking must accept a floating number where an
    // integer is expected.
    doc.SetDouble("left", c.left);  // scripts send numbers as floats
    doc.SetInt("width", 120);
    doc.SetInt("height", 80);
    s->DockControl(doc);
    EXPECT_EQ(control.parentWidget(), s.get());
    EXPECT_EQ(control.pos(), c.expected) << c.top << "," << c.left;
    EXPECT_EQ(control.size(), QSize(120, 80));
    EXPECT_TRUE(control.isVisible());
    control.setParent(nullptr);
  }
}

TEST_F(ContainerTest, AnchorsAreFoundAsSubstrings) {
  struct Case {
    const char* text;
    surface::TAnchors anchors;
  };
  // The flags are compared as left, top, right, bottom, and are found anywhere in the text
  // regardless of separators or order. The match is case-sensitive, so lowercase or uppercase
  // spellings set nothing.
  for (const Case& c : std::vector<Case>{{"", {}},
                                         {"[akLeft,akTop]", {true, true, false, false}},
                                         {"akRight akBottom", {false, false, true, true}},
                                         {"akleft,AKTOP", {}},
                                         {"(akBottom|akLeft|akRight|akTop)", {true, true, true, true}}})
    EXPECT_EQ(surface::ParseAnchors(c.text), c.anchors) << c.text;
}

TEST_F(ContainerTest, AnchoredControlsFollowTheSurfaceSize) {
  auto s = MakeSurface(800, 600);
  struct Case {
    const char* anchors;
    QRect after;  // docked at (100, 100) 200 x 100, then the surface grows by 100 x 50
  };
  // The surface grows by 100 x 50. akRight,akBottom keeps both far distances, moving the control
  // to (200, 150). All four anchors stretch it to 300 x 150. akTop,akRight moves only x.
  const std::vector<Case> cases{{"akLeft,akTop", {100, 100, 200, 100}},
                                {"akLeft,akTop,akRight,akBottom", {100, 100, 300, 150}},
                                {"akRight,akBottom", {200, 150, 200, 100}},
                                {"akTop,akRight", {200, 100, 200, 100}},
                                // Without anchors the centre keeps its proportion:
                                // 200 * 900 / 800 = 225 and 150 * 650 / 600 = 162.5, rounded up.
                                {"", {225 - 100, 163 - 50, 200, 100}}};
  std::vector<std::unique_ptr<QWidget>> controls;
  for (const Case& c : cases) {
    controls.push_back(std::make_unique<QWidget>());
    plinth::TBSONDocument doc;
    doc.SetInt("inst", plinth::Handles().Register(controls.back().get()));
    doc.SetInt("top", 100);
    doc.SetInt("left", 100);
    doc.SetInt("width", 200);
    doc.SetInt("height", 100);
    doc.SetString("anchors", c.anchors);
    s->DockControl(doc);
  }
  // The resize alone repositions every docked control.
  s->resize(900, 650);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(controls[i]->geometry(), cases[i].after) << '"' << cases[i].anchors << '"';
  // The geometry is derived from the docking base rather than the last one. Returning to 800 x 600
  // therefore restores each rectangle exactly, including the rounded unanchored case.
  s->resize(800, 600);
  for (auto& c : controls) EXPECT_EQ(c->geometry(), QRect(100, 100, 200, 100)) << "back where it was docked";

  // A control moved by code keeps its new place as the anchors' base.
  controls[2]->move(10, 20);
  s->resize(850, 620);
  EXPECT_EQ(controls[2]->pos(), QPoint(60, 40));
}

TEST_F(ContainerTest, ADockedFormLosesItsFrame) {
  auto s = MakeSurface(800, 600);
  // Allocated with new because docking makes the surface its parent. The surface's destruction
  // then frees it.
  auto* form = new QDialog;
  form->setWindowTitle("插件窗口");
  ASSERT_TRUE(form->isWindow());
  plinth::TBSONDocument doc;
  doc.SetInt("inst", plinth::Handles().Register(form));
  doc.SetInt("width", 300);
  doc.SetInt("height", 200);
  s->DockControl(doc);
  EXPECT_FALSE(form->isWindow());
  // Only the window type bits are checked, and they must have become a plain widget.
  EXPECT_EQ(form->windowFlags() & Qt::WindowType_Mask, Qt::Widget);
  EXPECT_EQ(form->parentWidget(), s.get());
  EXPECT_TRUE(form->isVisible());
  s.reset();  // the surface's children go with it
}

// A surface with zero height refuses to dock and throws EUI from DockControl. The control is left
// without a parent.
TEST_F(ContainerTest, DockingIsRefusedForEmptySurfacesAndBadHandles) {
  auto s = std::make_unique<TUIContainer>();
  s->resize(300, 0);
  QWidget control;
  plinth::TBSONDocument doc;
  doc.SetInt("inst", plinth::Handles().Register(&control));
  doc.SetInt("top", -30);
  try {
    s->DockControl(doc);
    FAIL() << "no error";
  } catch (const plinth::EUI& e) {
    EXPECT_EQ(e.Location(), "TUIContainer.DockControl(ADoc: TBSONDocument)");
  }
  EXPECT_EQ(control.parentWidget(), nullptr);

  auto sized = MakeSurface(200, 100);
  plinth::TBSONDocument bad;
  // A handle number that was never registered is expected to raise EPlugin rather than EUI.
  bad.SetInt("inst", 0x7FFFFFF0);
  EXPECT_THROW(sized->DockControl(bad), plinth::EPlugin);
  bad.SetInt("inst", plinth::Handles().Register(sized.get()));
  // The handle resolves, but it names the surface itself, which may not be docked into itself.
  EXPECT_THROW(sized->DockControl(bad), plinth::EUI) << "a surface cannot dock into itself";
}

// ---- ownership -------------------------------------------------------------------------

TEST_F(ContainerTest, TheWizardFreesItsSurfaceOnceWhoeverGoesFirst) {
  {
    // The wizard is declared before the window, so the window is destroyed first and deletes the
    // surface as its child. The wizard must then notice the surface is gone and not free it again.
    surface::TUIWizard wizard;
    ASSERT_NE(wizard.Container(), nullptr);
    EXPECT_EQ(wizard.Container()->parentWidget(), nullptr);
    QWidget window;
    wizard.Container()->setParent(&window);
    wizard.Container()->resize(300, 200);
    wizard.Rebuild();
    EXPECT_EQ(wizard.Container()->BorderPixel, kBorderWidth);
  }  // the window frees the surface first, then the wizard finds it gone
  {
    // Here the window outlives the wizard, so the wizard frees the surface while it still has a
    // parent.
    auto window = std::make_unique<QWidget>();
    surface::TUIWizard wizard;
    wizard.Container()->setParent(window.get());
  }  // the wizard goes first
  // The test has no expectation of its own. Reaching this line without a crash or double free is
  // the result.
  SUCCEED();
}

TEST_F(ContainerTest, AHandleToTheBackgroundDiesWithTheSurface) {
  auto s = MakeSurface(100, 100);
  // A handle to the background image must become invalid as soon as the surface that owns the
  // image is destroyed.
  const int32_t handle = plinth::Handles().Register(&s->Background, "QImage");
  EXPECT_TRUE(plinth::Handles().IsValid(handle));
  s.reset();
  EXPECT_FALSE(plinth::Handles().IsValid(handle));
}

// ---- pictures made when they are needed ----------------------------------------------

TEST_F(ContainerTest, AHiddenSurfaceHoldsNoPictureUntilItIsShown) {
  auto s = std::make_unique<TUIContainer>();
  TBox* box = AddBox(*s, {40, 40, 30, 30}, Qt::red);
  const int b = kBorderWidth;
  for (const QSize size : {QSize(300, 200), QSize(420, 310)}) {
    s->resize(size);
    // A Rebuild of a hidden surface computes the frame and element layout but allocates neither
    // picture.
    s->Rebuild();
    const int w = size.width(), h = size.height();
    EXPECT_EQ(s->FullRect, (TRect{0, 0, w, h})) << "the frame metrics are known before the surface is shown";
    EXPECT_EQ(s->WorkAreaRect, (TRect{b, b, w - b, h - b}));
    EXPECT_EQ(s->StatusRect, (TRect{b, h - b - kStatusHeight, w - b, h - b}));
    EXPECT_EQ(box->BoundsRect, (TRect{40, 40, 70, 70})) << "and its elements are laid out";
    EXPECT_TRUE(s->Composite.isNull()) << w << "x" << h;
    EXPECT_TRUE(s->Background.isNull()) << w << "x" << h;
  }
  s->show();
  // The composite appears only with the first real paint, which is allowed up to ten seconds to
  // arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s->Composite.isNull(); }, 10000)) << "the first paint makes it";
  EXPECT_EQ(s->Composite.size(), QSize(420, 310));
  EXPECT_EQ(At(s->Composite, 0, 0), kBorder);
  EXPECT_EQ(At(s->Composite, 200, 10), kTitle);
  EXPECT_EQ(At(s->Composite, 200, 150), kBack);
  EXPECT_EQ(At(s->Composite, 200, 300), kStatus);
  EXPECT_EQ(At(s->Composite, 50, 50), QColor(Qt::red));
  // Even after the first paint, the element-free copy is made only once EnsureBackground asks for
  // it.
  EXPECT_TRUE(s->Background.isNull()) << "nobody asked for the element-free copy";
}

TEST_F(ContainerTest, AGrabOfAHiddenSurfaceShowsTheWholePicture) {
  auto s = std::make_unique<TUIContainer>();
  TBox* box = AddBox(*s, {40, 40, 30, 30}, Qt::red, Qt::green);
  s->resize(300, 200);
  s->Rebuild();
  // With no composite to draw into, the hover state is only recorded. The grab below must show the
  // box in its hover green.
  box->SetState(1);  // a state change while hidden shows once the surface is drawn
  ASSERT_TRUE(s->Composite.isNull());

  const QImage shown = s->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(300, 200));
  EXPECT_EQ(s->Composite.size(), QSize(300, 200)) << "made by the paint";
  struct Probe {
    QPoint at;
    QColor colour;
  };
  for (const Probe& p : std::vector<Probe>{{{0, 0}, kBorder},
                                           {{299, 100}, kBorder},
                                           {{150, 10}, kTitle},
                                           {{150, 100}, kBack},
                                           {{150, 190}, kStatus},
                                           {{50, 50}, Qt::green}}) {
    EXPECT_EQ(shown.pixelColor(p.at), p.colour) << p.at.x() << "," << p.at.y();
    EXPECT_EQ(At(s->Composite, p.at.x(), p.at.y()), p.colour) << p.at.x() << "," << p.at.y();
  }

  // Still hidden, its next layout lets the picture go again.
  s->resize(310, 200);
  s->Rebuild();
  EXPECT_TRUE(s->Composite.isNull());
  EXPECT_EQ(s->grab().toImage().pixelColor(309, 100), kBorder);
}

TEST_F(ContainerTest, TheBackgroundAskedForFollowsEveryLayoutEvenWhileHidden) {
  auto s = std::make_unique<TUIContainer>();
  s->resize(300, 200);
  s->Rebuild();
  // Once requested, the element-free copy is rebuilt at every layout, even while the surface stays
  // hidden.
  s->EnsureBackground();
  for (const QSize size : {QSize(300, 200), QSize(340, 250)}) {
    // The first pass keeps the current 300 x 200 size, and the second resizes before rebuilding.
    if (size != s->size()) {
      s->resize(size);
      s->Rebuild();
    }
    const int w = size.width(), h = size.height();
    ASSERT_EQ(s->Background.size(), size);
    EXPECT_EQ(At(s->Background, 0, 0), QColor(Qt::black)) << "no border in the element-free copy";
    EXPECT_EQ(At(s->Background, w / 2, 10), kTitle);
    EXPECT_EQ(At(s->Background, w / 2, h / 2), kBack);
    EXPECT_EQ(At(s->Background, w / 2, h - 10), kStatus);
    EXPECT_TRUE(s->Composite.isNull()) << "still nothing shown";
  }
}

// A picture whose neighbouring pixels all differ: a stretched drawing that takes another
// source pixel than the whole drawing does shows in it.
QImage Pattern(int w, int h, int seed) {
  // Each channel mixes x, y and the seed with its own multiplier modulo 256. Neighbouring pixels
  // therefore differ, and sampling from the wrong source pixel shows.
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixelColor(
          x, y, QColor((x * 37 + seed * 11) % 256, (y * 53 + seed * 29) % 256, (x * 7 + y * 13 + seed) % 256));
  return image;
}

TEST_F(ContainerTest, EraseRestoresTheSamePixelsWithAndWithoutAKeptBackground) {
  // The frame pictures are replaced with patterns whose sizes do not divide the surface.
  WritePack({{"border_dot.png", PngOf(Pattern(kBorderWidth, kBorderWidth, 1))},
             {"top_c.png", PngOf(Pattern(13, kTitleHeight, 2))},
             {"bottom_c.png", PngOf(Pattern(7, kStatusHeight, 3))},
             {"bg.png", PngOf(Pattern(29, 23, 4))}});
  // Sizes the pictures do not divide: every band is stretched by an odd factor.
  const QSize size(397, 283);
  // Two surfaces are built from the same pictures: one keeps the element-free copy and one does
  // not.
  auto plain = MakeSurface(size.width(), size.height());
  auto kept = MakeSurface(size.width(), size.height());
  kept->EnsureBackground();
  ASSERT_TRUE(plain->Background.isNull());
  ASSERT_EQ(kept->Background.size(), size);

  // The element-free surface: the rendered composite (no elements yet) with black under the border.
  QImage elementFree = plain->Composite.copy();
  {
    // The clip covers everything outside the work area, so only the border turns black and the
    // bands and content keep their rendered pixels.
    QPainter p(&elementFree);
    p.setClipRegion(QRegion(elementFree.rect()) - QRegion(plain->WorkAreaRect.ToQRect()));
    p.fillRect(elementFree.rect(), Qt::black);
  }
  // The comparison is of whole images, pixel by pixel.
  EXPECT_TRUE(kept->Background == elementFree) << "the kept copy is the element-free surface";

  // Both boxes start with empty areas. Their BoundsRect is set directly below, with no Rebuild, so
  // Layout never overwrites it.
  TBox* onPlain = AddBox(*plain, {});
  TBox* onKept = AddBox(*kept, {});
  const QColor junk(Qt::magenta);
  // These rectangles cross every band edge and the surface's own edges, and include single pixels,
  // the whole work area and the whole surface.
  const QRect rects[] = {
      {50, 60, 40, 30},                        // inside the content
      {0, 0, 25, 30},                          // the corner: border, title and content
      {100, 15, 37, 20},                       // across the lower edge of the title band
      {200, 255, 61, 28},                      // content, status band and bottom border
      {380, 100, 40, 30},                      // across the right border and beyond the surface
      {-10, -10, 30, 400},                     // beyond the left, top and bottom edges
      {1, 1, 1, 1},                            // single pixels
      {396, 282, 1, 1},    {150, 23, 1, 241},  // a column through the content
      {3, 3, 391, 277},                        // the work area
      {0, 0, 397, 283},                        // the whole surface
  };
  for (const QRect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.x() << "," << r.y() << " " << r.width() << "x" << r.height());
    // Filling the composite with junk means any pixel that Erase did not write stays magenta.
    // Writing too little or too much then both show in the comparison.
    for (auto [container, box] : {std::pair(plain.get(), onPlain), std::pair(kept.get(), onKept)}) {
      container->Composite.fill(junk);
      box->BoundsRect = TRect::FromQRect(r);
      box->Erase();
    }
    // Expected result: junk everywhere except inside r, where the element-free pixels go.
    // drawImage clips any part of r that lies past the image.
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(junk);
    {
      QPainter p(&expected);
      p.drawImage(r, elementFree, r);
    }
    EXPECT_TRUE(kept->Composite == expected) << "erased from the kept copy";
    // The plain surface has no copy, so it redraws the stretched bands within r. It must sample
    // the same source pixels as the full render to match exactly.
    EXPECT_TRUE(plain->Composite == expected) << "drawn within the element's rectangle";
  }
}

}  // namespace
