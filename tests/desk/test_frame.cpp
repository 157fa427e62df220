// The desk window's frame: the window icons, the page control with the bench page, the
// window states, moving by the title band and the strip, double-clicks and closing pages.
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>

#include "app_exception.h"
#include "desk_fixture.h"
#include "plinth/document.h"
#include "plinth/handles.h"
#include "uiplugin.h"

using desktest::SendMouse;

// One screen whose origin is not (0, 0), as with a panel along the top and left edges.
QApplication* MakeTestApplication(int& argc, char** argv) {
  // Static, so the folder and its screen file outlive this function and last as long as the test
  // program, because the platform plugin reads the file only when the application below is built.
  static QTemporaryDir dir;
  const QString config = dir.path() + "/screens.json";
  QFile file(config);
  // The offscreen platform reads this single screen at (64, 32), 1280 by 1024. The geometry tests
  // derive from it: an 800 by 600 window centred on it sits at (64 + 240, 32 + 212) = (304, 244).
  if (file.open(QIODevice::WriteOnly))
    file.write(R"({"screens": [{"name": "main", "x": 64, "y": 32, "width": 1280, "height": 1024, "logicalDpi": 96}]})");
  file.close();
  // Set before the application is constructed, because Qt picks its platform then; the final 1
  // overwrites any value already in the environment.
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit().constData(), 1);
  return new desk::TCorvaneApplication(argc, argv);
}

namespace {

namespace req = desk::req;
namespace keys = desk::keys;

using Frame = desktest::DeskTest;

// Builds a request document of the given number, sets every int and then every text field on it,
// hands it to the "uip" plug-in and returns that plug-in's answer document.
plinth::DataDocumentPtr Send(uint16_t number, const std::vector<std::pair<std::string, int>>& ints,
                             const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  auto doc = plinth::TakeDataDocument(number);
  for (const auto& [name, value] : ints) doc->Document().SetInt(name, value);
  for (const auto& [name, value] : texts) doc->Document().SetString(name, value);
  return plinth::Orvik().Invoke("uip", doc->Document());
}

// The window-icon elements: close, maximise, minimise.
std::vector<surface::TUIcon*> WindowIcons(desk::TFrmDesk& d) {
  // Keeps only the actions that are TUIcon, in the order Actions() lists them. The tests index the
  // result as close [0], maximise [1], minimise [2].
  std::vector<surface::TUIcon*> icons;
  for (const auto& a : d.DeskSurface()->Actions())
    if (auto* icon = dynamic_cast<surface::TUIcon*>(a.get())) icons.push_back(icon);
  return icons;
}

// Integer division rounds down, so a rect from 768 to 797 gives x = 782.
QPoint Centre(const common::TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

TEST_F(Frame, WindowIconsSitAgainstTheRightBorder) {
  desk::TFrmDesk& d = MakeDesk();
  surface::TUIContainer* container = d.DeskSurface();
  ASSERT_NE(container, nullptr);
  // The expected offsets below hold for this border width.
  ASSERT_EQ(container->BorderPixel, 2);
  auto icons = WindowIcons(d);
  ASSERT_EQ(icons.size(), 3u);
  struct Expect {
    const char* nor;
    const char* mov;
    int left;
    int tag;
  };
  // In the 800-wide window, close sits at 800 - 32 = 768 and each further icon is 30 pixels to the
  // left. The maximise icon shows the restore pictures with Tag 2 while the window is normal.
  const Expect expect[] = {{"close_01.png", "close_02.png", 768, 0},
                           {"nor_01.png", "nor_02.png", 738, 2},
                           {"min_01.png", "min_02.png", 708, 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(icons[i]->Icon->NorPngFile, expect[i].nor);
    EXPECT_EQ(icons[i]->Icon->MovPngFile, expect[i].mov);
    EXPECT_EQ(icons[i]->BoundsRect.Left, expect[i].left) << expect[i].nor;
    EXPECT_EQ(icons[i]->BoundsRect.Top, 3) << expect[i].nor;
    EXPECT_EQ(icons[i]->Tag, expect[i].tag) << expect[i].nor;
  }
  // MaxIcon() is the middle icon, whose pictures and Tag change with the window state.
  EXPECT_EQ(d.MaxIcon(), icons[1]);

  d.SetWinState(desk::kStateMaximized);
  const int width = d.width();
  ASSERT_GT(width, 800);
  // At width 800 this is the same 768 as above, so the offsets are measured from the right edge,
  // not fixed.
  EXPECT_EQ(icons[0]->BoundsRect.Left, width - 32) << "they follow the right edge";
  EXPECT_EQ(icons[2]->BoundsRect.Left, width - 92);
}

TEST_F(Frame, PageControlAndBenchAfterCreation) {
  desk::TFrmDesk& d = MakeDesk();
  desk::TTaxPageControl* pages = d.PageCtrl();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->objectName(), "FPageCtrl");
  // Height 554 is the 600-pixel window less 4 border pixels and the 22 and 20 pixel bands above
  // and below; width 794 is 800 less 3 pixels on each side.
  EXPECT_EQ(pages->geometry(), QRect(3, 18, 794, 596 - 22 - 20));
  EXPECT_EQ(pages->MaxTabLength(), 128);
  EXPECT_EQ(pages->RightMargin(), 2);
  EXPECT_TRUE(pages->SkinFile().endsWith("Pictures/PgSkin.bmp"));
  EXPECT_EQ(pages->BorderColor(), pages->SkinBorderColor());

  // The bench is the only page at start. It shows no tab, has no close button and has Tag 0.
  ASSERT_EQ(pages->PageCount(), 1);
  desk::TTaxTabSheet* bench = pages->PageAt(0);
  EXPECT_EQ(bench->objectName(), "tbBench");
  EXPECT_EQ(bench->Caption(), "工作台");
  EXPECT_FALSE(bench->TabVisible());
  EXPECT_FALSE(bench->BtnCloseVisible());
  EXPECT_EQ(bench->Tag(), 0);
  ASSERT_NE(d.Bench(), nullptr);
  EXPECT_EQ(d.Bench()->parentWidget(), bench);
  EXPECT_EQ(d.Bench()->windowTitle(), "工作台");

  // Right after start no page is active, the bench page is hidden and the strip collapsed.
  EXPECT_EQ(pages->ActivePage(), nullptr);
  EXPECT_TRUE(bench->isHidden());
  // A zero-height strip leaves no tabs to click while only the bench exists.
  EXPECT_EQ(pages->TabPanel()->height(), 0);

  // The page control follows the surface.
  d.SetWinState(desk::kStateMaximized);
  EXPECT_EQ(pages->geometry(), QRect(3, 18, d.width() - 6, d.height() - 4 - 22 - 20));
}

TEST_F(Frame, IconClicksChangeStateAndGeometry) {
  desk::TFrmDesk& d = MakeDesk();
  surface::TUIContainer* container = d.DeskSurface();
  // The available area keeps the screen's non-zero origin, so a maximised window must not be
  // placed at (0, 0).
  const QRect available = d.screen()->availableGeometry();
  ASSERT_EQ(available.topLeft(), QPoint(64, 32)) << "the test screen";
  const QRect normal(d.NormalLeft(), d.NormalTop(), 800, 600);
  EXPECT_EQ(normal.topLeft(), QPoint(64 + (1280 - 800) / 2, 32 + (1024 - 600) / 2)) << "centred on the screen";
  EXPECT_EQ(d.geometry(), normal);

  // A press alone works the icon; no release is sent.
  auto clickMax = [&] { SendMouse(container, QEvent::MouseButtonPress, Centre(d.MaxIcon()->BoundsRect)); };
  clickMax();
  EXPECT_EQ(d.WinState(), desk::kStateMaximized);
  EXPECT_EQ(d.geometry(), available) << "the available area, origin included";
  // The maximise icon swaps to the max pictures and Tag 0 when the window is maximised, and back
  // to nor pictures and Tag 2 when it is normal.
  EXPECT_EQ(d.MaxIcon()->Tag, 0);
  EXPECT_EQ(d.MaxIcon()->Icon->NorPngFile, "max_01.png");
  EXPECT_EQ(d.MaxIcon()->Icon->MovPngFile, "max_02.png");

  clickMax();
  EXPECT_EQ(d.WinState(), desk::kStateNormal);
  EXPECT_EQ(d.geometry(), normal);
  EXPECT_EQ(d.MaxIcon()->Tag, 2);
  EXPECT_EQ(d.MaxIcon()->Icon->NorPngFile, "nor_01.png");

  // 7 is neither the normal nor the maximised value. The geometry stays untouched, and the state
  // is reset so the close click starts from normal.
  d.SetWinState(7);
  EXPECT_EQ(d.WinState(), 7) << "any other value is only stored";
  EXPECT_EQ(d.geometry(), normal);
  d.SetWinState(desk::kStateNormal);

  // The close icon closes the desk window.
  SendMouse(container, QEvent::MouseButtonPress, Centre(WindowIcons(d)[0]->BoundsRect));
  EXPECT_FALSE(d.isVisible());
}

TEST_F(Frame, MinimiseAndRestoreFromTheTaskBar) {
  struct Case {
    const char* label;
    bool maximisedFirst;
    uint8_t afterRestore;
  };
  const Case cases[] = {{"from normal", false, desk::kStateNormal}, {"from maximised", true, desk::kStateMaximized}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    desk::TFrmDesk& d = MakeDesk();
    if (c.maximisedFirst) d.ToggleMaximize();
    surface::TUIcon* minIcon = WindowIcons(d)[2];
    SendMouse(d.DeskSurface(), QEvent::MouseButtonPress, Centre(minIcon->BoundsRect));
    EXPECT_EQ(d.WinState(), desk::kStateMinimized);
    EXPECT_EQ(minIcon->Tag, 1) << "the minimise icon keeps its Tag";
    // The state changes at once, but the window is minimised only when this 150 ms timer fires.
    // The timer is inactive again afterwards.
    EXPECT_TRUE(d.MinimizeTimer()->isActive());
    EXPECT_EQ(d.MinimizeTimer()->interval(), 150);
    // QTRY_VERIFY polls while processing events, which lets the timer fire.
    QTRY_VERIFY(d.isMinimized());
    EXPECT_FALSE(d.MinimizeTimer()->isActive());

    // The window manager restores it: the state follows.
    d.showNormal();
    QTRY_VERIFY(!d.isMinimized());
    EXPECT_EQ(d.WinState(), c.afterRestore);
    if (c.afterRestore == desk::kStateNormal) {
      const QPoint start = d.pos();
      // A press at y = 10 lies in the title band. Moving by (10, 5) must move the window by the
      // same amount.
      SendMouse(d.DeskSurface(), QEvent::MouseButtonPress, {300, 10});
      SendMouse(d.DeskSurface(), QEvent::MouseMove, {310, 15});
      SendMouse(d.DeskSurface(), QEvent::MouseButtonRelease, {310, 15});
      EXPECT_EQ(d.pos(), start + QPoint(10, 5)) << "dragging works again";
    }
  }
}

TEST_F(Frame, DraggingByTheTitleBand) {
  desk::TFrmDesk& d = MakeDesk();
  surface::TUIContainer* container = d.DeskSurface();
  const QPoint start = d.pos();

  // y = 10 is inside the title band, so a left press there starts a drag.
  SendMouse(container, QEvent::MouseButtonPress, {100, 10});
  EXPECT_TRUE(d.Dragging());
  SendMouse(container, QEvent::MouseMove, {160, 40});
  // The window moves by the mouse's offset from the press point, (160, 40) - (100, 10) = (60, 30).
  EXPECT_EQ(d.pos(), start + QPoint(60, 30));
  EXPECT_EQ(QPoint(d.NormalLeft(), d.NormalTop()), d.pos()) << "the normal position follows";
  SendMouse(container, QEvent::MouseButtonRelease, {160, 40});
  EXPECT_FALSE(d.Dragging());
  SendMouse(container, QEvent::MouseMove, {200, 40});
  EXPECT_EQ(d.pos(), start + QPoint(60, 30)) << "no drag after the release";

  // Restoring after a maximise comes back where the window was dragged.
  const QPoint dragged = d.pos();
  // Maximise and restore again; the restore uses the normal position the drag updated.
  d.ToggleMaximize();
  d.ToggleMaximize();
  EXPECT_EQ(d.pos(), dragged);

  struct NoDrag {
    const char* label;
    QPoint at;
    Qt::MouseButton button;
    bool maximised;
  };
  // y = 585 is near the bottom of the 600-high window, below the title band.
  const NoDrag cases[] = {
      {"below the title band", {100, 585}, Qt::LeftButton, false},
      {"the right button", {100, 10}, Qt::RightButton, false},
      {"a maximised window", {100, 10}, Qt::LeftButton, true},
  };
  for (const NoDrag& c : cases) {
    SCOPED_TRACE(c.label);
    // The window is maximised only for this case and restored after it, so each following case
    // starts normal. Every press is paired with a release of the same button, so no button is left
    // down.
    if (c.maximised) d.ToggleMaximize();
    const QPoint before = d.pos();
    SendMouse(container, QEvent::MouseButtonPress, c.at, c.button);
    EXPECT_FALSE(d.Dragging());
    SendMouse(container, QEvent::MouseMove, c.at + QPoint(40, 40));
    EXPECT_EQ(d.pos(), before);
    SendMouse(container, QEvent::MouseButtonRelease, c.at + QPoint(40, 40), c.button);
    if (c.maximised) d.ToggleMaximize();
  }
}

TEST_F(Frame, DraggingByTheFreeStrip) {
  desk::TFrmDesk& d = MakeDesk();
  Send(req::kNewPage, {}, {{keys::kCaption, "甲"}});
  desk::TTaxPageControl* pages = d.PageCtrl();
  QWidget* strip = pages->TabPanel();
  // The strip is 24 high once a page with a visible tab exists, against 0 with only the bench.
  ASSERT_EQ(strip->height(), 24) << "a page with a tab brings the strip back";
  const QRect free = pages->FreeStripRect();
  ASSERT_FALSE(free.isEmpty());
  // FreeStripRect is in page-control coordinates, so its centre is mapped into the strip's
  // coordinates before the press.
  const QPoint at = strip->mapFrom(pages, free.center());
  const QPoint start = d.pos();

  SendMouse(strip, QEvent::MouseButtonPress, at);
  EXPECT_TRUE(d.Dragging());
  SendMouse(strip, QEvent::MouseMove, at + QPoint(-20, 15));
  EXPECT_EQ(d.pos(), start + QPoint(-20, 15));
  SendMouse(strip, QEvent::MouseButtonRelease, at + QPoint(-20, 15));
  EXPECT_FALSE(d.Dragging());

  // A press on the tab starts no drag.
  SendMouse(strip, QEvent::MouseButtonPress, {pages->TabPanel()->ToolbarWidth() + 30, 12});
  EXPECT_FALSE(d.Dragging());
  SendMouse(strip, QEvent::MouseButtonRelease, {pages->TabPanel()->ToolbarWidth() + 30, 12});
}

TEST_F(Frame, DoubleClicks) {
  desk::TFrmDesk& d = MakeDesk();
  Send(req::kNewPage, {}, {{keys::kCaption, "甲"}});
  surface::TUIContainer* container = d.DeskSurface();
  desk::TTaxPageControl* pages = d.PageCtrl();
  QWidget* strip = pages->TabPanel();
  // An element in the status band that records a press in the host's store.
  auto element = plinth::TakeDataDocument(5);
  // Left 300 and top 582 place the element in the status band, below the title band. Its press
  // sets key "pressed" in namespace "T" to "yes".
  element->Document().SetString("text", "按下");
  element->Document().SetInt("left", 300);
  element->Document().SetInt("top", 582);
  element->Document().SetString("plugin", "uip");
  element->Document().SetInt("req_id", 10);
  element->Document().SetString("method", "set");
  element->Document().SetString("namespace", "T");
  element->Document().SetString("key", "pressed");
  element->Document().SetString("value", "yes");
  plinth::Orvik().Invoke("uip", element->Document());
  // The element just added is the last action, so its centre is the click point.
  const QPoint onElement = Centre(container->Actions().back()->BoundsRect);
  // Reads back the stored key. After the delete request the test expects "" when no press
  // happened.
  auto pressed = [] {
    return Send(req::kStore, {}, {{keys::kMethod, "get"}, {keys::kNamespace, "T"}, {keys::kKey, "pressed"}})
        ->Document()
        .GetString(keys::kValue);
  };
  const QPoint onFreeStrip = strip->mapFrom(pages, pages->FreeStripRect().center());
  const QPoint onTab(pages->TabPanel()->ToolbarWidth() + 30, 12);

  struct Case {
    const char* label;
    QWidget* target;
    QPoint at;
    bool maximisedBefore;
    bool maximisedAfter;
  };
  const Case cases[] = {
      {"title band of a normal window", container, {200, 12}, false, true},
      {"title band of a maximised window", container, {200, 12}, true, false},
      {"an element below the title band", container, onElement, false, false},
      {"the free strip of a normal window", strip, onFreeStrip, false, true},
      {"the free strip of a maximised window", strip, onFreeStrip, true, false},
      {"a tab", strip, onTab, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Toggles only when the current state differs from the case's starting state, since the
    // previous case may have left it maximised.
    if (c.maximisedBefore != (d.WinState() == desk::kStateMaximized)) d.ToggleMaximize();
    // Clears the key so that a "yes" can only come from this case's press.
    Send(req::kStore, {}, {{keys::kMethod, "delete"}, {keys::kNamespace, "T"}, {keys::kKey, "pressed"}});
    QPoint at = c.at;
    // The free area depends on the current width, so its centre is taken again after a possible
    // maximise.
    if (c.target == strip && c.at == onFreeStrip) at = strip->mapFrom(pages, pages->FreeStripRect().center());
    // Puts the global cursor on the same point the events carry.
    QCursor::setPos(c.target->mapToGlobal(at));
    // Press, release, double-click, release is the order in which Qt delivers a double-click. The
    // double-click event stands for the second press.
    SendMouse(c.target, QEvent::MouseButtonPress, at);
    SendMouse(c.target, QEvent::MouseButtonRelease, at);
    SendMouse(c.target, QEvent::MouseButtonDblClick, at);
    // Only the title band and the free strip toggle the state; the element and the tab leave it
    // unchanged.
    EXPECT_EQ(d.WinState(), c.maximisedAfter ? desk::kStateMaximized : desk::kStateNormal);
    EXPECT_FALSE(d.Dragging()) << "the second press starts no drag";
    SendMouse(c.target, QEvent::MouseButtonRelease, at);
    if (c.at == onElement) {
      EXPECT_EQ(pressed(), "yes") << "the first press presses the element";
    }
  }
  // The double-click itself (the second press) presses no element.
  Send(req::kStore, {}, {{keys::kMethod, "delete"}, {keys::kNamespace, "T"}, {keys::kKey, "pressed"}});
  SendMouse(container, QEvent::MouseButtonDblClick, onElement);
  // A deleted key reads back as "", so no press reached the element.
  EXPECT_EQ(pressed(), "") << "a double-click alone presses nothing";
  EXPECT_TRUE(dialogs.shown.empty()) << "the silent abort shows nothing";
}

// ---- closing pages ----------------------------------------------------------------------

// A form that handles its own close; with freeOnClose it frees itself then.
class OwnCloseForm : public QWidget {
 public:
  // The property marks the form as handling its own close. WA_DeleteOnClose makes Qt schedule its
  // deletion with deleteLater once a close is accepted.
  OwnCloseForm(int* closes, bool freeOnClose) : closes_(closes) {
    setProperty(desk::kOnCloseProperty, true);
    if (freeOnClose) setAttribute(Qt::WA_DeleteOnClose);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Counts each close event and accepts it, so the close goes through.
    ++*closes_;
    e->accept();
  }

 private:
  // Not owned; it points at the test's counter, which must outlive the form.
  int* closes_;
};

TEST_F(Frame, ClosingPagesClosesOrFreesTheirWindows) {
  desk::TFrmDesk& d = MakeDesk();
  desk::TTaxPageControl* pages = d.PageCtrl();
  int closes = 0;
  // Gives the label a parent, as a docked control would have, so it can be told apart from a
  // top-level form.
  QWidget holder;  // where a plain control lives before it is docked

  struct Case {
    const char* label;
    std::function<QWidget*()> make;
    bool freed;
    int closes;
  };
  const Case cases[] = {
      {"a form without close handling is freed", [] { return new QWidget(); }, true, 0},
      {"a form with close handling is closed and lives on", [&] { return new OwnCloseForm(&closes, false); }, false, 1},
      {"a form that frees itself on close", [&] { return new OwnCloseForm(&closes, true); }, true, 1},
      {"a plain control is left alone", [&] { return new QLabel("x", &holder); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    closes = 0;
    // The QPointer turns null if the window is deleted, which shows whether closing the page freed
    // it.
    QPointer<QWidget> window(c.make());
    // The registered handle is how the request names the window to dock into a page.
    const int32_t handle = plinth::Handles().Register(window.data());
    auto answer = Send(req::kFocusOrNewPage, {{keys::kWctrlInst, handle}}, {{keys::kCaption, c.label}});
    // The answer carries the new page's handle, which is resolved back to the tab sheet.
    auto* page = plinth::Handles().Get<desk::TTaxTabSheet>(answer->Document().GetInt(keys::kPageInst));
    ASSERT_EQ(window->parentWidget(), page);
    QPointer<desk::TTaxTabSheet> pageAlive(page);

    pages->ClosePage(page);
    // Runs the pending deleteLater calls now, so that both the page and a form with
    // WA_DeleteOnClose are gone before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a close that frees does so later
    EXPECT_TRUE(pageAlive.isNull()) << "the page is closed";
    // One page left means only the bench remains.
    EXPECT_EQ(pages->PageCount(), 1);
    EXPECT_EQ(window.isNull(), c.freed);
    EXPECT_EQ(closes, c.closes);
    // A surviving window is deleted here so the next case starts with no leftover widget.
    if (window) {
      EXPECT_EQ(window->parentWidget(), nullptr) << "it stays its owner's";
      EXPECT_TRUE(window->isHidden());
      delete window.data();
    }
    EXPECT_EQ(pages->ActivePage(), pages->PageAt(0)) << "closing the last other page activates the bench";
  }

  // A page whose window is gone already (its plug-in was unloaded), and a page holding nothing.
  auto* gone = new QWidget();
  Send(req::kFocusOrNewPage, {{keys::kWctrlInst, plinth::Handles().Register(gone)}}, {{keys::kCaption, "gone"}});
  delete gone;
  auto empty = Send(req::kNewPage, {}, {{keys::kCaption, "empty"}});
  // The bench plus the two pages just made.
  ASSERT_EQ(pages->PageCount(), 3);
  // Closing the page at index 1 shifts the next page down to index 1, so the same call closes
  // both.
  pages->ClosePage(pages->PageAt(1));
  pages->ClosePage(pages->PageAt(1));
  EXPECT_EQ(pages->PageCount(), 1);
  // Closing a page whose window is gone, or a page with nothing in it, shows no dialog.
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
