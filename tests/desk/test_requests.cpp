// The host's desk, bench and page requests, sent by real Lua scripts through the bridge.
#include <lua.hpp>

#include <QLabel>
#include <QPointer>
#include <algorithm>

#include "app_exception.h"
#include "desk_fixture.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/handles.h"

// Builds the desk's own application class on the run's arguments, so every script and desk in
// these tests runs inside it; the caller owns what it returns.
QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

using desk::TTaxTabSheet;

// Each test starts with a desk already made and pages pointing at its page control. Windows a test
// makes are tracked in owned, so the teardown frees only those still alive.
class Requests : public desktest::DeskTest {
 protected:
  // The base setup must run before MakeDesk. The pages pointer can only be read once deskWindow
  // exists; until then it stays null.
  void SetUp() override {
    DeskTest::SetUp();
    MakeDesk();
    pages = deskWindow->PageCtrl();
  }
  void TearDown() override {
    // QPointer turns null once the desk has deleted a window it took in, and deleting null does
    // nothing, so no window is freed twice. This happens before the base teardown.
    for (QPointer<QWidget>& w : owned) delete w.data();
    DeskTest::TearDown();
  }
  // Runs the script text; what ends it with an exception leaves here.
  void Run(const std::string& script) {
    // Every run overwrites the same scripts/run.lua, so a test sees only its latest script.
    // Globals set by earlier runs stay in the shared Lua state.
    app.Write("scripts/run.lua", script);
    desk::RunLuaFile(app.Path() + "scripts/run.lua");
  }
  // The message of the exception that ends the script, "" when it runs to its end.
  std::string Failure(const std::string& script) {
    // Only plinth::ETax is caught here; any other exception leaves the test.
    try {
      Run(script);
    } catch (const plinth::ETax& e) {
      // The class name comes first, so callers can test for a prefix such as "EUI" or "EPlugin",
      // as the rfind(error, 0) check further down does.
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "";
  }
  // lua_tonumber gives 0 for nil or a non-number. An unset global such as "reached" therefore
  // reads 0, which the failure checks rely on. The pop keeps the Lua stack balanced.
  static double Number(const char* global) {
    lua_State* L = desk::TaxLua().State();
    lua_getglobal(L, global);
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  static std::string Text(const char* global) {
    lua_State* L = desk::TaxLua().State();
    lua_getglobal(L, global);
    // lua_tostring returns null for nil or a table, which becomes "".
    const char* s = lua_tostring(L, -1);
    std::string v = s ? s : "";
    lua_pop(L, 1);
    return v;
  }
  // Registers the object in the handle table and returns its id. H gives the same id as text, to
  // paste into a script.
  static int32_t Handle(QObject* o) { return plinth::Handles().Register(o); }
  static std::string H(QObject* o) { return std::to_string(Handle(o)); }
  TTaxTabSheet* PageOf(const char* global) const {
    // The Lua number is narrowed to an int32 handle and looked up as a tab sheet. An unset global
    // reads 0 and is looked up as handle 0.
    return plinth::Handles().Get<TTaxTabSheet>(static_cast<int32_t>(Number(global)));
  }
  // A window made by a "plug-in": freed by the test unless the desk freed it.
  QWidget* Window(QWidget* w) {
    // Recorded before it is returned, so a failing assertion later in the test still leaves the
    // window to the teardown.
    owned.emplace_back(w);
    return w;
  }
  // Captions in page order. Index 0 is the bench page, captioned 工作台.
  std::vector<QString> Captions() const {
    std::vector<QString> out;
    for (int i = 0; i < pages->PageCount(); ++i) out.push_back(pages->PageAt(i)->Caption());
    return out;
  }

  // Set in SetUp, and set again whenever a test replaces the desk.
  desk::TTaxPageControl* pages = nullptr;
  std::vector<QPointer<QWidget>> owned;
};

// Worked numbers for an 800 by 600 desk with a 2-pixel border. Content height is 600 - 4 - 16 - 22
// = 558: the height less both borders, the 16-pixel title band and the 22-pixel status band.
// Content and work-area widths are 800 - 4 = 796.
TEST_F(Requests, DeskAndBenchMetrics) {
  Run("local d = uidesk_data()\n"
      "ch, cw, th, sh = d.content_height, d.content_width, d.title_height, d.status_height\n"
      "wh, ww, bp, cmd = d.workarea_height, d.workarea_width, d.border_pixel, d['@ReqCMD']\n"
      "local b = uibench_data()\n"
      "bh, bw = b.height, b.width\n");
  // Each reply carries its request's command number under '@ReqCMD'.
  EXPECT_EQ(Number("cmd"), 2);
  EXPECT_EQ(Number("ch"), 600 - 4 - 16 - 22);
  EXPECT_EQ(Number("cw"), 796);
  EXPECT_EQ(Number("th"), 16);
  EXPECT_EQ(Number("sh"), 22);
  EXPECT_EQ(Number("wh"), 596);
  EXPECT_EQ(Number("ww"), 796);
  EXPECT_EQ(Number("bp"), 2);
  // The bench fills its page, also while that page is hidden.
  const QRect area = pages->PageAt(0)->contentsRect();
  // The page is hidden here, so the bench's size comes from its layout inside the page, not from
  // being shown.
  EXPECT_TRUE(pages->PageAt(0)->isHidden());
  EXPECT_EQ(Number("bw"), area.width());
  EXPECT_EQ(Number("bh"), area.height());
  EXPECT_EQ(area.width(), 794 - 2);

  // After maximising, the figures follow the new width. The work area is the width less both
  // borders (4), and the bench is the width less 6 and 2.
  deskWindow->SetWinState(desk::kStateMaximized);
  Run("local d = uidesk_data()\nww = d.workarea_width\nbw = uibench_data().width\n");
  EXPECT_EQ(Number("ww"), deskWindow->width() - 4) << "as laid out last";
  EXPECT_EQ(Number("bw"), deskWindow->width() - 6 - 2);
}

// Site names match in any case ('BENCH', 'Bench', 'bench'). A request without a site goes on the
// desk, so the no-site and 'desk' calls add the 2 desk elements. The other three land on the bench
// in creation order, one of each kind.
TEST_F(Requests, ElementsOnTheDeskOrTheBench) {
  surface::TUIContainer* deskSurface = deskWindow->DeskSurface();
  surface::TUIContainer* bench = deskWindow->Bench()->BenchSurface();
  const size_t deskBefore = deskSurface->Actions().size();
  ASSERT_EQ(deskBefore, 3u) << "the window icons";
  ASSERT_TRUE(bench->Actions().empty());

  Run("create_uicon({site = 'BENCH', png_nor = 'ico_calc_01.png', png_mov = 'ico_calc_02.png', left = 10,\n"
      "              top = 20, plugin = 'uip', req_id = 11, extra = 'kept'})\n"
      "create_uicon({png_nor = 'ico_calc_01.png', left = -40, top = 10})\n"
      "create_uicon({site = 'desk', png_nor = 'ico_calc_01.png'})\n"
      "create_uitext({site = 'bench', text = '字', left = 5})\n"
      "create_uicontext({site = 'Bench', png_nor = 'ico_login_01.png', text = '登录', left = 100})\n");
  ASSERT_EQ(bench->Actions().size(), 3u);
  ASSERT_EQ(deskSurface->Actions().size(), deskBefore + 2);
  EXPECT_NE(dynamic_cast<surface::TUIcon*>(bench->Actions()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<surface::TUIText*>(bench->Actions()[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<surface::TUIconText*>(bench->Actions()[2].get()), nullptr);

  const plinth::TBSONDocument& doc = bench->Actions()[0]->Doc;
  EXPECT_EQ(doc.GetString("extra"), "kept") << "the element keeps the whole request";
  EXPECT_EQ(doc.GetString("plugin"), "uip");
  EXPECT_EQ(doc.GetInt("req_id"), 11);
  // The bridge stores png_nor resolved into the app's Pictures folder; NativePath makes it
  // comparable with the folder path.
  EXPECT_EQ(plinth::NativePath(doc.GetString("png_nor")), app.Path() + "Pictures/ico_calc_01.png")
      << "resolved by the bridge";
  EXPECT_EQ(bench->Actions()[0]->BoundsRect.Left, 10);
  EXPECT_EQ(bench->Actions()[0]->BoundsRect.Top, 20);
  // A negative left counts from the right edge: -40 on the 800-wide desk gives 760.
  EXPECT_EQ(deskSurface->Actions()[deskBefore]->BoundsRect.Left, 800 - 40);

  // A picture that does not exist fails the creation, ends the script and leaves nothing.
  const std::string failure = Failure("create_uicon({site = 'bench', png_nor = 'none.png'})\nreached = 1\n");
  EXPECT_NE(failure.find("EUI"), std::string::npos) << failure;
  EXPECT_NE(failure.find("none.png"), std::string::npos) << failure;
  EXPECT_EQ(Number("reached"), 0);
  EXPECT_EQ(bench->Actions().size(), 3u);
}

// Negative offsets count from the far edge. On the desk, top -30 with height 20 gives y = 600 - 30
// = 570. On the bench, left -60 gives the bench width less 60.
TEST_F(Requests, DockingIntoTheDeskAndTheBench) {
  QWidget* onDesk = Window(new QWidget());
  QWidget* onBench = Window(new QWidget());
  // clang-format off
  Run("uidesk_dock_winctrl({inst = " + H(onDesk) +
      ", left = 10, top = -30, width = 50, height = 20, anchors = '[akLeft,akBottom]'})\n"
      "uibench_dock_winctrl({inst = " + H(onBench) + ", left = -60, top = 5, width = 40, height = 10})\n");
  // clang-format on
  surface::TUIContainer* bench = deskWindow->Bench()->BenchSurface();
  EXPECT_EQ(onDesk->parentWidget(), deskWindow->DeskSurface());
  EXPECT_EQ(onDesk->geometry(), QRect(10, 570, 50, 20));
  EXPECT_TRUE(onDesk->isVisible());
  EXPECT_EQ(onBench->parentWidget(), bench);
  EXPECT_EQ(onBench->geometry(), QRect(bench->width() - 60, 5, 40, 10));

  deskWindow->SetWinState(desk::kStateMaximized);
  // The akBottom anchor keeps the 30-pixel distance to the bottom when the desk grows.
  EXPECT_EQ(onDesk->y(), deskWindow->height() - 30) << "anchored to the bottom";

  QPointer<QWidget> gone(new QWidget());
  // The handle is taken while the object lives, then the object is deleted, so the handle names
  // nothing usable.
  const std::string stale = H(gone);
  delete gone.data();
  EXPECT_NE(Failure("uidesk_dock_winctrl({inst = " + stale + "})").find("EPlugin"), std::string::npos);
}

TEST_F(Requests, BackgroundBitmapsAsHandles) {
  // Requests 101 and 102 to 'uip' reply with handles to the desk's and the bench's background
  // images. GetRaw with kBitmapType gives back their addresses.
  Run("d = plugin_invoke({plugin = 'uip', req_id = 101}).desk_bg\n"
      "b = plugin_invoke({plugin = 'uip', req_id = 102}).bench_bg\n");
  EXPECT_EQ(plinth::Handles().GetRaw(static_cast<int32_t>(Number("d")), desk::kBitmapType),
            &deskWindow->DeskSurface()->Background);
  EXPECT_EQ(plinth::Handles().GetRaw(static_cast<int32_t>(Number("b")), desk::kBitmapType),
            &deskWindow->Bench()->BenchSurface()->Background);

  // Each bitmap is the whole element-free picture of its surface: black under the border,
  // elsewhere what the surface shows where no element lies.
  for (surface::TUIContainer* container : {deskWindow->DeskSurface(), deskWindow->Bench()->BenchSurface()}) {
    SCOPED_TRACE(container == deskWindow->DeskSurface() ? "desk" : "bench");
    container->grab();  // a surface not shown yet gets its composite at its paint
    const QImage& bitmap = container->Background;
    ASSERT_EQ(bitmap.size(), container->size());
    ASSERT_EQ(container->Composite.size(), container->size());
    const QRect work = container->WorkAreaRect.ToQRect();
    // The free region is the work area less every visible element's bounds.
    QRegion free(work);
    for (const auto& a : container->Actions())
      if (a->Visible) free -= a->BoundsRect.ToQRect();
    int compared = 0, mismatched = 0;
    for (int y = 0; y < bitmap.height(); ++y)
      for (int x = 0; x < bitmap.width(); ++x) {
        // Outside the work area (the border) the bitmap must be black. Inside the free region it
        // must equal the composite, pixel for pixel; pixels under elements are not checked.
        if (!work.contains(x, y)) {
          mismatched += bitmap.pixel(x, y) != qRgb(0, 0, 0);
        } else if (free.contains(QPoint(x, y))) {
          mismatched += bitmap.pixel(x, y) != container->Composite.pixel(x, y);
          ++compared;
        }
      }
    EXPECT_EQ(mismatched, 0);
    // More than half of all pixels must have been compared, so a surface covered by elements
    // cannot pass with almost nothing checked.
    EXPECT_GT(compared, bitmap.width() * bitmap.height() / 2);
  }
}

TEST_F(Requests, NewAndInsertedPages) {
  // The tab strip has height 0 after start-up and 24 once a page with a tab exists.
  ASSERT_EQ(pages->TabPanel()->height(), 0) << "collapsed after start-up";
  Run("local a = newpage({caption = '甲'})\n"
      "pa, cmd, cap = a.inst, a['@ReqCMD'], a.caption\n");
  EXPECT_EQ(pages->TabPanel()->height(), 24) << "the new page's tab brings the strip back";
  Run("pb = newpage({caption = '乙'}).inst\n"
      "focuspage({page_inst = pa})\n"
      "pc = insertpage({caption = '丙'}).inst\n");
  EXPECT_EQ(Number("cmd"), 201);
  EXPECT_EQ(Text("cap"), "甲");
  TTaxTabSheet* a = PageOf("pa");
  TTaxTabSheet* b = PageOf("pb");
  TTaxTabSheet* c = PageOf("pc");
  // newpage appends and insertpage goes right after the active page. Trace: 甲 and 乙 are appended,
  // focuspage makes 甲 active, and 丙 lands between 甲 and 乙.
  EXPECT_EQ(Captions(), (std::vector<QString>{"工作台", "甲", "丙", "乙"}));
  EXPECT_EQ(pages->ActivePage(), c);
  EXPECT_EQ(pages->TabPanel()->height(), 24) << "the pages' tabs bring the collapsed strip back";
  // Only inserted pages get an object name, and it begins with TaxTabSheet. Only the active page
  // is shown.
  EXPECT_TRUE(a->objectName().isEmpty()) << "appended pages have no name";
  EXPECT_TRUE(c->objectName().startsWith("TaxTabSheet")) << c->objectName().toStdString();
  EXPECT_TRUE(a->isHidden());
  EXPECT_TRUE(b->isHidden());
  EXPECT_FALSE(c->isHidden());

  // insertpage as the first page after start-up: the strip comes back as well.
  deskWindow.reset();
  desk::FreeTaxLua();
  MakeDesk();
  pages = deskWindow->PageCtrl();
  ASSERT_EQ(pages->TabPanel()->height(), 0);
  Run("pc = insertpage({caption = '丁'}).inst\n");
  EXPECT_EQ(pages->ActivePage(), PageOf("pc"));
  EXPECT_EQ(pages->TabPanel()->height(), 24);
  EXPECT_EQ(Captions(), (std::vector<QString>{"工作台", "丁"}));
}

TEST_F(Requests, DockingIntoPagesAndFindingThem) {
  // The label's parent is a stack widget, so it is freed with the holder when the test ends.
  QWidget holder;
  QWidget* form = Window(new QWidget());
  auto* plain = new QLabel("x", &holder);
  plain->hide();
  // clang-format off
  Run("p1 = newpage({caption = 'one'}).inst\n"
      "p2 = newpage({caption = 'two'}).inst\n"
      "page_dock_winctrl({page_inst = p1, wctrl_inst = " + H(form) + "})\n"
      "page_dock_winctrl({page_inst = p2, wctrl_inst = " + H(plain) + "})\n"
      "f1 = page_by_winctrl({wctrl_inst = " + H(form) + "}).page_inst\n"
      "f2 = page_by_winctrl({wctrl_inst = " + H(plain) + "}).page_inst\n"
      "f0 = page_by_winctrl({wctrl_inst = 0}).page_inst\n"
      "fa = page_by_winctrl({}).page_inst\n"
      "fn = page_by_winctrl({wctrl_inst = 123456789}).page_inst\n");
  // clang-format on
  TTaxTabSheet* p1 = PageOf("p1");
  TTaxTabSheet* p2 = PageOf("p2");
  EXPECT_EQ(pages->ActivePage(), p2) << "docking activates nothing";
  EXPECT_EQ(form->parentWidget(), p1);
  // A top-level widget docked into a page loses its frame and is shown. Its geometry follows the
  // page's contents rect after layout, which is why QTRY_COMPARE waits for it.
  EXPECT_FALSE(form->isWindow()) << "a form loses its frame";
  EXPECT_TRUE(form->isVisibleTo(p1)) << "a form is shown";
  QTRY_COMPARE(form->geometry(), p1->contentsRect());
  EXPECT_EQ(p1->Tag(), Handle(form));
  EXPECT_EQ(plain->parentWidget(), p2);
  // A child control is re-parented but keeps its hidden state, and fills the page only once shown.
  EXPECT_TRUE(plain->isHidden()) << "any other control is not shown";
  plain->show();
  EXPECT_EQ(plain->geometry(), p2->contentsRect()) << "it fills the page once shown";
  EXPECT_EQ(PageOf("f1"), p1);
  EXPECT_EQ(PageOf("f2"), p2);
  // Handle 0 or no wctrl_inst at all finds the bench page. An unknown handle gives a page_inst
  // that reads 0.
  EXPECT_EQ(PageOf("f0"), pages->PageAt(0)) << "the bench page holds nothing";
  EXPECT_EQ(PageOf("fa"), pages->PageAt(0));
  EXPECT_EQ(Number("fn"), 0);
}

TEST_F(Requests, FocusOrNewPageOfAWindow) {
  QWidget* w1 = Window(new QWidget());
  QWidget* w2 = Window(new QWidget());
  QWidget* w3 = Window(new QWidget());
  QWidget* w4 = Window(new QWidget());
  // clang-format off
  Run("a = page_focornew_by_winctrl({wctrl_inst = " + H(w1) + ", caption = 'A'}).page_inst\n"
      "b = page_focornew_by_winctrl({wctrl_inst = " + H(w2) + ", caption = 'B', mode = 2, notab = 0,"
      " nobtnclose = 2}).page_inst\n"
      "again = page_focornew_by_winctrl({wctrl_inst = " + H(w1) + ", caption = 'ignored', mode = 1}).page_inst\n"
      "c = page_focornew_by_winctrl({wctrl_inst = " + H(w3) + ", caption = 'C', mode = 1, notab = 1}).page_inst\n"
      "d = page_focornew_by_winctrl({wctrl_inst = " + H(w4) + ", caption = 'D', nobtnclose = 1}).page_inst\n");
  // clang-format on
  TTaxTabSheet* a = PageOf("a");
  // Trace: A is appended, and B (mode 2) is appended. The second call for w1 only activates A and
  // ignores its caption. C (mode 1) is inserted after the active A, and D is appended, giving 工作台,
  // A, C, B, D.
  EXPECT_EQ(PageOf("again"), a) << "one page per window";
  EXPECT_EQ(Captions(), (std::vector<QString>{"工作台", "A", "C", "B", "D"})) << "mode 1 after the active page";
  EXPECT_EQ(pages->ActivePage(), PageOf("d"));
  EXPECT_EQ(w1->parentWidget(), a);
  EXPECT_EQ(a->Tag(), Handle(w1));
  struct Flags {
    const char* page;
    bool tab, close;
  };
  // notab = 1 hides the tab and nobtnclose = 1 hides the close button; 0 or 2 leave both shown.
  for (const Flags& f :
       {Flags{"a", true, true}, Flags{"b", true, true}, Flags{"c", false, true}, Flags{"d", true, false}}) {
    EXPECT_EQ(PageOf(f.page)->TabVisible(), f.tab) << f.page;
    EXPECT_EQ(PageOf(f.page)->BtnCloseVisible(), f.close) << f.page;
  }
  EXPECT_EQ(pages->TabPanel()->height(), 24);

  // A page without tab is still activated.
  QWidget* w5 = Window(new QWidget());
  // A page whose tab is hidden still becomes the active, shown page.
  Run("e = page_focornew_by_winctrl({wctrl_inst = " + H(w5) + ", notab = 1}).page_inst\n");
  EXPECT_EQ(pages->ActivePage(), PageOf("e"));
  EXPECT_FALSE(PageOf("e")->isHidden());

  // Without a window: the bench page, activated; nothing new.
  const int count = pages->PageCount();
  // With handle 0 the bench page is returned and activated, and the caption is ignored; the page
  // count stays the same.
  Run("z = page_focornew_by_winctrl({wctrl_inst = 0, caption = 'never'}).page_inst\n");
  EXPECT_EQ(PageOf("z"), pages->PageAt(0));
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0));
  EXPECT_FALSE(pages->PageAt(0)->isHidden());
  EXPECT_EQ(pages->PageCount(), count);
}

TEST_F(Requests, FirstFocusOrNewPageAfterStartUp) {
  // The only page with a tab: the collapsed strip comes back.
  QWidget* w = Window(new QWidget());
  // After start-up, the first window's page is page 1, and its tab brings the collapsed strip back
  // to 24.
  Run("page_focornew_by_winctrl({wctrl_inst = " + H(w) + ", caption = 'calc'})\n");
  EXPECT_EQ(pages->TabPanel()->height(), 24);
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(1));
  // The bench page, activated after it: shown, its tab still hidden.
  Run("page_focornew_by_winctrl({wctrl_inst = 0})\n");
  EXPECT_EQ(pages->ActivePage(), pages->PageAt(0));
  // Activating the bench page shows the page but does not show its tab.
  EXPECT_FALSE(pages->PageAt(0)->TabVisible());
}

TEST_F(Requests, TabVisibility) {
  Run("newpage({caption = 'Alpha'})\nnewpage({caption = 'alpha'})\nnamed = insertpage({caption = 'N'}).inst\n");
  TTaxTabSheet* first = pages->PageAt(1);
  TTaxTabSheet* second = pages->PageAt(2);
  const std::string name = PageOf("named")->objectName().toStdString();
  struct Case {
    std::string fields;
    TTaxTabSheet* page;
    bool visible;
  };
  TTaxTabSheet* bench = pages->PageAt(0);
  // Captions and names match in any case, and only the first page with the caption is changed.
  // visible = 1 shows the tab; 0, 2 or a missing visible hides it. When both caption and name are
  // given, the caption decides: the bench ('tbBench') stays hidden in that case.
  const Case cases[] = {
      {"caption = 'ALPHA', visible = 0", first, false},
      {"caption = 'ALPHA', visible = 1", first, true},
      {"caption = 'alpha', visible = 2", first, false},
      {"caption = 'alpha'", first, false},
      {"caption = 'alpha', visible = 1", first, true},
      {"caption = 'Alpha', name = 'tbBench', visible = 1", bench, false},
      {"name = 'TBBENCH', visible = 1", bench, true},
      {"name = '" + name + "', visible = 0", PageOf("named"), false},
  };
  for (const Case& c : cases) {
    Run("page_visible({" + c.fields + "})\n");
    EXPECT_EQ(c.page->TabVisible(), c.visible) << c.fields;
    EXPECT_TRUE(second->TabVisible()) << c.fields << ": a later page of the same caption is not touched";
  }
  // Without caption or name, or with no such page, nothing changes.
  Run("page_visible({visible = 0})\npage_visible({caption = 'none', visible = 0})\n");
  EXPECT_TRUE(bench->TabVisible());
  EXPECT_TRUE(first->TabVisible());

  // Hiding the active page's tab hands the activation on to the next page with a tab.
  pages->SetActivePage(first);
  Run("page_visible({caption = 'Alpha', visible = 0})\n");
  EXPECT_EQ(pages->ActivePage(), second);
}

TEST_F(Requests, Toolbar) {
  struct Case {
    const char* fields;
    bool visible;
  };
  // notoolbar = 1 or 2 hides the toolbar, and 0 or no field shows it. The page control and its tab
  // panel must always agree.
  for (const Case& c :
       {Case{"notoolbar = 1", false}, Case{"notoolbar = 0", true}, Case{"notoolbar = 2", false}, Case{"", true}}) {
    Run(std::string("set_pagectrl_property({") + c.fields + "})\n");
    EXPECT_EQ(pages->ToolbarVisible(), c.visible) << c.fields;
    EXPECT_EQ(pages->TabPanel()->ToolBarVisible(), c.visible) << c.fields;
  }
}

TEST_F(Requests, HandlesThatNameNothingUsable) {
  Run("p = newpage({caption = 'p'}).inst\nq = newpage({caption = 'q'}).inst\n");
  // Taken before q is closed. closedHandle is registered while the page lives; ClosePage then
  // leaves a handle to a closed page.
  const std::string p = std::to_string(static_cast<int32_t>(Number("p")));
  TTaxTabSheet* closed = PageOf("q");
  const std::string closedHandle = std::to_string(Handle(closed));
  pages->ClosePage(closed);

  QObject notAWidget;
  desk::TTaxPageControl otherControl;
  // A page of a second, separate page control. Its handle is valid but foreign to the desk.
  auto* foreignPage = otherControl.NewPage(false);
  const std::string foreign = H(foreignPage);
  const std::string deskHandle = H(deskWindow.get());

  struct Case {
    const char* label;
    std::string script;
    const char* error;
  };
  // Unknown, closed or wrong-kind handles fail with EPlugin. A handle of the right kind used
  // against the desk's structure fails with EUI: a foreign page, a page into itself, or the desk
  // into its own page or a new page.
  const Case cases[] = {
      {"an unknown page", "focuspage({page_inst = 999999})", "EPlugin"},
      {"a closed page", "focuspage({page_inst = " + closedHandle + "})", "EPlugin"},
      {"a window that is no page", "focuspage({page_inst = " + deskHandle + "})", "EPlugin"},
      {"a page of another control", "focuspage({page_inst = " + foreign + "})", "EUI"},
      {"no page at all", "page_dock_winctrl({wctrl_inst = " + deskHandle + "})", "EPlugin"},
      {"an object that is no window", "page_dock_winctrl({page_inst = " + p + ", wctrl_inst = " + H(&notAWidget) + "})",
       "EPlugin"},
      {"a page into itself", "page_dock_winctrl({page_inst = " + p + ", wctrl_inst = " + p + "})", "EUI"},
      {"the desk into its page", "page_dock_winctrl({page_inst = " + p + ", wctrl_inst = " + deskHandle + "})", "EUI"},
      {"a new page for no window", "page_focornew_by_winctrl({wctrl_inst = 999999, caption = 'bad'})", "EPlugin"},
      {"a new page for the desk", "page_focornew_by_winctrl({wctrl_inst = " + deskHandle + ", caption = 'bad'})",
       "EUI"},
  };
  const std::vector<QString> before = Captions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string failure = Failure(c.script + "\nreached = 1\n");
    // rfind(error, 0) == 0 holds only when the message starts with the expected class name.
    EXPECT_EQ(failure.rfind(c.error, 0), 0u) << failure;
    EXPECT_EQ(Number("reached"), 0) << "the script ends";
    EXPECT_EQ(Captions(), before) << "no page is made";
  }
  // No failed request re-parented or hid the desk; it is still a visible top-level window.
  EXPECT_EQ(deskWindow->parentWidget(), nullptr);
  EXPECT_TRUE(deskWindow->isVisible());
}

}  // namespace
