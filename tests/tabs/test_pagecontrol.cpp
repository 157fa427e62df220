// The page control and its pages: naming, inserting, activating, hiding tabs, moving,
// closing with a veto, and the strip kept in step.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <memory>

#include "plinth/errors.h"
#include "plinth/handles.h"
#include "tabs_fixture.h"

using desk::TTaxPageControl;
using desk::TTaxTabSheet;
using namespace tabstest;

namespace {

// A page attached with an insert position in its Tag.
TTaxTabSheet* Attach(TTaxPageControl* pc, int tag) {
  // Caption and Tag are set before SetPageControl, so the control reads the Tag as the insert
  // position when the page is attached. InsertPositions expects Tag 0, a negative Tag or a Tag
  // past the last page to append, and Tag 2 to insert at index 2.
  auto* page = new TTaxTabSheet(pc);
  page->SetCaption("New");
  page->SetTag(tag);
  page->SetPageControl(pc);
  return page;
}

// Each test gets an 800x600 owner window holding a page control at (3,18), sized 794x560, with
// tabs at most 128 pixels long. The window is shown and exposed before the test runs, so geometry,
// focus and mouse events behave as they do on screen.
class PageControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<QWidget>();
    owner_->resize(800, 600);
    pc_ = new TTaxPageControl(owner_.get());
    pc_->setGeometry(3, 18, 794, 560);
    pc_->SetMaxTabLength(128);
    owner_->show();
    // An ASSERT in SetUp stops the test when the window is never exposed, since the later pixel,
    // focus and mouse checks need a mapped window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
  }

  // Pages appended with the given captions; the last one ends up active.
  std::vector<TTaxTabSheet*> Add(const QStringList& captions) {
    std::vector<TTaxTabSheet*> pages;
    for (const QString& caption : captions) {
      auto* page = new TTaxTabSheet(pc_);
      // The page is attached before its caption is set, so the caption has to reach an already
      // existing strip tab through SetCaption. StartsEmptyAndAttachingActivates expects each
      // attach to make the new page active.
      page->SetPageControl(pc_);
      page->SetCaption(caption);
      pages.push_back(page);
    }
    return pages;
  }

  QStringList PageCaptions() const {
    QStringList out;
    // PageList order is the page order, which ExpectInStep compares with the strip's tab order.
    for (TTaxTabSheet* p : pc_->PageList()) out << p->Caption();
    return out;
  }

  // The pages shown on screen: only the active one, if any.
  std::vector<TTaxTabSheet*> ShownPages() const {
    // isHidden reads the widget's own hidden flag, whatever its parent's visibility, so this
    // reports which pages the control itself hides.
    std::vector<TTaxTabSheet*> out;
    for (TTaxTabSheet* p : pc_->PageList())
      if (!p->isHidden()) out.push_back(p);
    return out;
  }

  // Checks the rule every change must keep: the strip holds one tab per page, in page order and
  // with the page's caption. Each page's PageIndex equals its position, and the strip's close and
  // tab visibility flags at that index mirror the page. Tests call this after each kind of change.
  void ExpectInStep() const {
    const auto* strip = pc_->TabPanel();
    EXPECT_EQ(strip->Tabs(), PageCaptions());
    for (int i = 0; i < pc_->PageCount(); ++i) {
      TTaxTabSheet* p = pc_->PageAt(i);
      EXPECT_EQ(p->PageIndex(), i);
      EXPECT_EQ(strip->CloseVisibleFlags(i), p->BtnCloseVisible()) << i;
      EXPECT_EQ(strip->TabVisibleFlags(i), p->TabVisible()) << i;
    }
  }

  std::unique_ptr<QWidget> owner_;
  TTaxPageControl* pc_ = nullptr;
};

TEST_F(PageControlTest, StartsEmptyAndAttachingActivates) {
  // A fresh control has no pages, shows its toolbar and has no active page, yet ActivePageIndex
  // reads 0. PageAt with an index past the end returns null instead of failing.
  EXPECT_EQ(pc_->PageCount(), 0);
  EXPECT_TRUE(pc_->TabPanel()->Tabs().isEmpty());
  EXPECT_TRUE(pc_->ToolbarVisible());
  EXPECT_EQ(pc_->ActivePage(), nullptr);
  EXPECT_EQ(pc_->ActivePageIndex(), 0);
  EXPECT_EQ(pc_->PageAt(0), nullptr);

  auto pages = Add({"One", "Two"});
  EXPECT_EQ(pc_->PageCount(), 2);
  EXPECT_EQ(pc_->ActivePage(), pages[1]);
  EXPECT_EQ(pc_->TabPanel()->TabIndex(), 1);
  EXPECT_EQ(ShownPages(), std::vector<TTaxTabSheet*>{pages[1]});
  // Pages other than the active one are disabled as well as hidden.
  EXPECT_FALSE(pages[0]->isEnabled());
  EXPECT_EQ(pages[0]->parentWidget(), pc_);
  // Pages fill the control inside its border, below the strip.
  EXPECT_EQ(pages[1]->geometry(), QRect(1, 24, 794 - 2, 560 - 24 - 1));
  ExpectInStep();
}

TEST_F(PageControlTest, NewPageIsNamedAfterTheFirstFreeNumber) {
  Add({"a", "b"});
  // A sibling QObject under the owner already holds the name TaxTabSheet3. With two pages the
  // expected numbering starts at 3, finds that name taken and gives TaxTabSheet4; the following
  // call gives TaxTabSheet5. The name is also the caption, the Tag stays 0 and the page is
  // appended at index 2.
  QObject taken(owner_.get());
  taken.setObjectName("TaxTabSheet3");
  TTaxTabSheet* page = pc_->NewPage(false);
  EXPECT_EQ(page->objectName(), "TaxTabSheet4");
  EXPECT_EQ(page->Caption(), "TaxTabSheet4");
  EXPECT_EQ(page->PageIndex(), 2);
  EXPECT_EQ(page->Tag(), 0);
  EXPECT_EQ(pc_->ActivePage(), page);
  TTaxTabSheet* next = pc_->NewPage(false);
  EXPECT_EQ(next->objectName(), "TaxTabSheet5");
  ExpectInStep();
}

TEST_F(PageControlTest, InsertPositions) {
  // Each case builds one page on a fresh A, B, C and names the index it must land at. In every
  // case the new page must become active, be the only page shown and keep the strip in step.
  struct Case {
    const char* name;
    std::function<TTaxTabSheet*(TTaxPageControl*)> make;
    int index;
  };
  const Case cases[] = {
      {"NewPage after the active first page",
       [](TTaxPageControl* pc) {
         // With A active, NewPage(true) inserts right after it at index 1, which pushes B and C to
         // 2 and 3.
         pc->SetActivePageIndex(0);
         return pc->NewPage(true);
       },
       1},
      {"NewPage without after-active", [](TTaxPageControl* pc) { return pc->NewPage(false); }, 3},
      {"Tag 0 appends", [](TTaxPageControl* pc) { return Attach(pc, 0); }, 3},
      {"Tag 2 inserts at 2", [](TTaxPageControl* pc) { return Attach(pc, 2); }, 2},
      {"Tag beyond the pages appends", [](TTaxPageControl* pc) { return Attach(pc, 99); }, 3},
      {"negative Tag appends", [](TTaxPageControl* pc) { return Attach(pc, -4); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the list is iterated, because deleting a page takes it out of PageList
    // (PagesThatLeaveOrDieAreTakenOut checks this). Deleting while iterating the live list would
    // skip pages.
    for (TTaxTabSheet* p : std::vector<TTaxTabSheet*>(pc_->PageList().begin(), pc_->PageList().end())) delete p;
    ASSERT_EQ(pc_->PageCount(), 0);
    Add({"A", "B", "C"});
    TTaxTabSheet* page = c.make(pc_);
    EXPECT_EQ(page->PageIndex(), c.index);
    EXPECT_EQ(pc_->PageAt(c.index), page);
    EXPECT_EQ(pc_->ActivePage(), page);
    EXPECT_EQ(pc_->TabPanel()->TabIndex(), c.index);
    EXPECT_EQ(ShownPages(), std::vector<TTaxTabSheet*>{page});
    ExpectInStep();
  }
}

TEST_F(PageControlTest, ActivationAfterCloses) {
  // Four pages A to D. Each case activates one page, closes one page and states what is left and
  // which page is active. Per the table, closing the active page activates the page after it, or
  // the page before it when it was the last. Closing any other page keeps the active page.
  struct Case {
    const char* name;
    int active;
    int close;
    QStringList left;
    QString activeAfter;  // empty: none
  };
  const Case cases[] = {
      {"last and active: the one before", 3, 3, {"A", "B", "C"}, "C"},
      {"middle and active: the one after", 1, 1, {"A", "C", "D"}, "C"},
      {"first and active: the new first", 0, 0, {"B", "C", "D"}, "B"},
      {"before the active: active stays", 2, 0, {"B", "C", "D"}, "C"},
      {"after the active: active stays", 1, 3, {"A", "B", "C"}, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = Add({"A", "B", "C", "D"});
    pc_->SetActivePageIndex(c.active);
    // QPointer turns null once the QObject is destroyed, so this tells a page that was freed from
    // one that was only taken out.
    QPointer<TTaxTabSheet> closed(pages[c.close]);
    pc_->ClosePage(pages[c.close]);
    EXPECT_TRUE(closed.isNull()) << "a closed page is freed";
    EXPECT_EQ(PageCaptions(), c.left);
    ASSERT_NE(pc_->ActivePage(), nullptr);
    EXPECT_EQ(pc_->ActivePage()->Caption(), c.activeAfter);
    EXPECT_EQ(pc_->TabPanel()->TabIndex(), pc_->ActivePage()->PageIndex());
    EXPECT_EQ(ShownPages(), std::vector<TTaxTabSheet*>{pc_->ActivePage()});
    ExpectInStep();
    // The same copy-then-delete cleanup as in InsertPositions, so the next case starts with no
    // pages.
    for (TTaxTabSheet* p : std::vector<TTaxTabSheet*>(pc_->PageList().begin(), pc_->PageList().end())) delete p;
  }

  // Closing the only page leaves none.
  auto only = Add({"Only"});
  pc_->ClosePage(only[0]);
  EXPECT_EQ(pc_->PageCount(), 0);
  EXPECT_EQ(pc_->ActivePage(), nullptr);
}

TEST_F(PageControlTest, CloseHandlerSeesThePageAndCanVeto) {
  auto pages = Add({"A", "B", "C"});
  auto* docked = new QWidget(pages[1]);
  // The docked widget is registered and its handle stored in the page's Tag, which is how the
  // handler finds it. The page gets a handle too, so the handle's validity later shows whether the
  // page was freed.
  const int32_t handle = plinth::Handles().Register(docked);
  pages[1]->SetTag(handle);
  const int32_t pageHandle = plinth::Handles().Register(pages[1]);

  bool allow = false;
  std::vector<QWidget*> asked;
  // The handler is called with the page before anything changes, and the value it leaves in
  // allowClose decides the close. It first leaves false, which is a veto.
  pc_->OnClosePage = [&](TTaxTabSheet* page, bool& allowClose) {
    asked.push_back(page);
    // The handler finds the docked control through the page's Tag.
    EXPECT_EQ(plinth::Handles().Get<QWidget>(page->Tag()), docked);
    allowClose = allow;
  };
  pc_->SetActivePageIndex(1);
  // The veto is tested on the active page: the handler is asked once, and the page order, the
  // active page and the page's handle all stay as they were.
  pc_->ClosePage(pages[1]);
  EXPECT_EQ(asked, std::vector<QWidget*>{pages[1]});
  EXPECT_EQ(PageCaptions(), (QStringList{"A", "B", "C"})) << "vetoed: nothing changes";
  EXPECT_EQ(pc_->ActivePage(), pages[1]);
  EXPECT_TRUE(plinth::Handles().IsValid(pageHandle));

  allow = true;
  // Once allowed, the page and the widget docked in it are freed and both handles become invalid.
  // Get on the stale handle throws plinth::EPlugin, and C, the page after B, becomes active as in
  // ActivationAfterCloses.
  pc_->ClosePage(pages[1]);
  EXPECT_EQ(PageCaptions(), (QStringList{"A", "C"}));
  EXPECT_FALSE(plinth::Handles().IsValid(pageHandle)) << "the closed page is freed";
  EXPECT_FALSE(plinth::Handles().IsValid(handle)) << "and what was docked in it";
  EXPECT_THROW(plinth::Handles().Get<QWidget>(handle), plinth::EPlugin);
  EXPECT_EQ(pc_->ActivePage(), pages[2]);
}

TEST_F(PageControlTest, CloseRequestsOutsideThePagesAreIgnored) {
  auto pages = Add({"A", "B"});
  int asked = 0;
  // The handler counts calls. None of the requests below may reach it: a null page, PageAt(-1)
  // (which gives null), strip indices -1 and 2 with only two pages, and a page that was never
  // attached.
  pc_->OnClosePage = [&](TTaxTabSheet*, bool&) { ++asked; };
  pc_->ClosePage(nullptr);
  pc_->ClosePage(pc_->PageAt(-1));
  pc_->TabPanel()->RequestClose(-1);
  pc_->TabPanel()->RequestClose(2);
  TTaxTabSheet foreign;
  pc_->ClosePage(&foreign);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(pc_->PageCount(), 2);

  // With no page active a close still works and leaves none active.
  pages[1]->SetTabVisible(false);
  pages[0]->SetTabVisible(false);
  ASSERT_EQ(pc_->ActivePage(), nullptr);
  pc_->TabPanel()->RequestClose(0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(PageCaptions(), QStringList{"B"});
  EXPECT_EQ(pc_->ActivePage(), nullptr);
}

TEST_F(PageControlTest, PagesThatLeaveOrDieAreTakenOut) {
  auto pages = Add({"A", "B", "C"});
  std::vector<QString> asked;
  // The handler records each page it is asked about and vetoes every time. The expected results
  // show that the veto has no effect on pages that were moved away or destroyed.
  pc_->OnClosePage = [&](TTaxTabSheet* page, bool& allowClose) {
    asked.push_back(page->Caption());
    allowClose = false;  // cannot keep a page that has gone
  };
  QWidget elsewhere;
  // Moving a page under another parent takes it out of the control and clears its PageControl, but
  // leaves it under its new parent.
  pages[0]->setParent(&elsewhere);
  EXPECT_EQ(PageCaptions(), (QStringList{"B", "C"}));
  EXPECT_EQ(pages[0]->PageControl(), nullptr);
  EXPECT_EQ(pages[0]->parentWidget(), &elsewhere);

  // C is both the last page and the active one, so B, the page before it, becomes active. The
  // handler was asked about A and C even though both vetoes were ignored.
  delete pages[2];  // the active one
  EXPECT_EQ(PageCaptions(), QStringList{"B"});
  EXPECT_EQ(pc_->ActivePage(), pages[1]);
  EXPECT_EQ(asked, (std::vector<QString>{"A", "C"}));
  ExpectInStep();

  // Detaching takes it out without asking.
  pages[1]->SetPageControl(nullptr);
  EXPECT_EQ(pc_->PageCount(), 0);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(pc_->ActivePage(), nullptr);
}

TEST_F(PageControlTest, HidingTabsCollapsesAndRestoresTheStrip) {
  // The desk's start: the bench page attached, activated, then its close button and tab hidden.
  auto* bench = new TTaxTabSheet(pc_);
  bench->SetPageControl(pc_);
  bench->SetCaption("工作台");
  pc_->SetActivePageIndex(0);
  // Hiding the close button reaches the strip's flag at index 0.
  bench->SetBtnCloseVisible(false);
  EXPECT_FALSE(pc_->TabPanel()->CloseVisibleFlags(0));
  // Hiding the only tab leaves no active page and hides the page. It also collapses the strip to
  // height 0, so the page moves up to top 1, just below the border.
  bench->SetTabVisible(false);
  EXPECT_EQ(pc_->ActivePage(), nullptr);
  EXPECT_TRUE(bench->isHidden());
  EXPECT_EQ(pc_->TabPanel()->height(), 0);
  EXPECT_EQ(bench->geometry().top(), 1);
  EXPECT_FALSE(bench->TabVisible());

  // Showing the tab again restores the 24-pixel strip, activates the page and moves it back below
  // the strip.
  bench->SetTabVisible(true);
  EXPECT_EQ(pc_->TabPanel()->height(), 24);
  EXPECT_EQ(pc_->ActivePage(), bench);
  EXPECT_FALSE(bench->isHidden());
  EXPECT_EQ(bench->geometry().top(), 24);

  // With neighbours, hiding the active tab hands over to the next shown, else the one before.
  auto pages = Add({"A", "B", "C"});
  // Page indices are now bench 0, A 1, B 2, C 3, and index 2 activates B. Hiding B's tab hands
  // over to C, the next shown tab. Hiding C's tab, which is last, finds no next shown tab and B is
  // hidden, so A becomes active.
  pc_->SetActivePageIndex(2);
  pages[1]->SetTabVisible(false);
  EXPECT_EQ(pc_->ActivePage(), pages[2]);
  pages[2]->SetTabVisible(false);
  EXPECT_EQ(pc_->ActivePage(), pages[0]);
  // Activating C, whose tab is hidden, and hiding its tab again leaves A active. The strip keeps
  // its height because A's tab is still shown.
  pc_->SetActivePageIndex(3);
  pages[2]->SetTabVisible(false);
  EXPECT_EQ(pc_->ActivePage(), pages[0]) << "a page without tab that is active hands over to a shown one";
  EXPECT_EQ(pc_->TabPanel()->height(), 24);
  ExpectInStep();
}

TEST_F(PageControlTest, MovingKeepsTheSelectedTabOnItsPage) {
  auto pages = Add({"A", "B", "C", "D"});
  pc_->SetActivePageIndex(1);
  // B moves from 1 to 3, giving A, C, D, B. The strip's selected index follows B to 3.
  pages[1]->SetPageIndex(3);
  EXPECT_EQ(PageCaptions(), (QStringList{"A", "C", "D", "B"}));
  EXPECT_EQ(pages[1]->PageIndex(), 3);
  EXPECT_EQ(pc_->TabPanel()->TabIndex(), 3);
  EXPECT_EQ(pc_->ActivePage(), pages[1]);

  // D moves to the front, giving D, A, C, B. B stays at 3, so the selection does not change.
  pages[3]->SetPageIndex(0);
  EXPECT_EQ(PageCaptions(), (QStringList{"D", "A", "C", "B"}));
  EXPECT_EQ(pc_->TabPanel()->TabIndex(), 3) << "B is still the selected tab";

  int index = 7;
  // MovePage takes the index by reference. An out-of-range value such as 7 or -1 is replaced with
  // the page's own index, which is 1 for A, so nothing moves.
  pc_->MovePage(pages[0], index);
  EXPECT_EQ(index, 1) << "out of range: the page's own index";
  index = -1;
  pc_->MovePage(pages[0], index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(PageCaptions(), (QStringList{"D", "A", "C", "B"}));
  ExpectInStep();
}

TEST_F(PageControlTest, PagePropertiesReachTheStrip) {
  auto pages = Add({"A", "B"});
  // Caption and close-button changes reach the strip at the page's own index only; tab 1 keeps its
  // close button.
  pages[0]->SetCaption("Renamed");
  EXPECT_EQ(pc_->TabPanel()->Tabs()[0], "Renamed");
  pages[0]->SetBtnCloseVisible(false);
  EXPECT_FALSE(pc_->TabPanel()->CloseVisibleFlags(0));
  EXPECT_TRUE(pc_->TabPanel()->CloseVisibleFlags(1));

  // A page keeps its settings until it is attached.
  TTaxTabSheet* loose = new TTaxTabSheet(pc_);
  loose->SetCaption("Loose");
  loose->SetBtnCloseVisible(false);
  loose->SetTabVisible(false);
  // A page that is not attached reports PageIndex -1 and ignores SetPageIndex. Its Tag of 1 then
  // places it at index 1 when it is attached, and its stored flags show up in the strip there.
  loose->SetPageIndex(0);
  EXPECT_EQ(loose->PageIndex(), -1);
  loose->SetTag(1);
  loose->SetPageControl(pc_);
  EXPECT_EQ(loose->PageIndex(), 1);
  EXPECT_FALSE(pc_->TabPanel()->CloseVisibleFlags(1));
  EXPECT_FALSE(pc_->TabPanel()->TabVisibleFlags(1));
  ExpectInStep();

  // Hiding the toolbar through the page control sets the strip's toolbar width to 0. The right
  // margin is passed to the strip and reads back from both objects.
  pc_->SetToolbarVisible(false);
  EXPECT_FALSE(pc_->TabPanel()->ToolBarVisible());
  EXPECT_EQ(pc_->TabPanel()->ToolbarWidth(), 0);
  pc_->SetRightMargin(5);
  EXPECT_EQ(pc_->TabPanel()->RightMargin(), 5);
  EXPECT_EQ(pc_->RightMargin(), 5);
}

TEST_F(PageControlTest, EventsOnActivation) {
  auto pages = Add({"A", "B", "C"});
  std::vector<std::string> seen;
  pc_->OnChanging = [&](QObject*, bool&) { seen.push_back("changing"); };
  pc_->OnTabActive = [&](QObject* sender, int i) {
    EXPECT_EQ(sender, pc_);
    seen.push_back("active " + std::to_string(i));
  };
  pc_->OnChange = [&](QObject*) { seen.push_back("change"); };
  pages[0]->OnShow = [&](QObject*) { seen.push_back("show A"); };
  pages[2]->OnHide = [&](QObject*) { seen.push_back("hide C"); };
  // Selecting a tab on the strip runs the handlers in this order: OnChanging, the outgoing page's
  // OnHide, the incoming page's OnShow, OnTabActive with the index and the page control as sender,
  // and OnChange last.
  pc_->TabPanel()->SetTabIndex(0);
  EXPECT_EQ(seen, (std::vector<std::string>{"changing", "hide C", "show A", "active 0", "change"}));
  EXPECT_EQ(pc_->ActivePage(), pages[0]);

  // A refused change leaves the strip and the page as they are.
  seen.clear();
  // The replacement handler records nothing and refuses, so an empty record shows that nothing
  // after OnChanging ran.
  pc_->OnChanging = [&](QObject*, bool& allow) { allow = false; };
  pc_->TabPanel()->SetTabIndex(1);
  EXPECT_EQ(pc_->TabPanel()->TabIndex(), 0);
  EXPECT_EQ(pc_->ActivePage(), pages[0]);
  EXPECT_TRUE(seen.empty());
  // Activating a page directly is not refused.
  pc_->SetActivePage(pages[1]);
  EXPECT_EQ(pc_->TabPanel()->TabIndex(), 1);
  EXPECT_EQ(ShownPages(), std::vector<TTaxTabSheet*>{pages[1]});

  // The shown page's first control takes the focus.
  pc_->OnChanging = nullptr;
  // A child with StrongFocus is placed on C. After C's tab is selected, the owner's focus widget
  // must be that child.
  auto* edit = new QWidget(pages[2]);
  edit->setFocusPolicy(Qt::StrongFocus);
  pc_->TabPanel()->SetTabIndex(2);
  EXPECT_EQ(owner_->focusWidget(), edit);
}

TEST_F(PageControlTest, ManyPages) {
  // Names and captions run TaxTabSheet1 to TaxTabSheet200, and each NewPage activates its page, so
  // the last page ends up active.
  for (int i = 0; i < 200; ++i) pc_->NewPage(false);
  EXPECT_EQ(pc_->PageCount(), 200);
  EXPECT_EQ(pc_->PageAt(199)->Caption(), "TaxTabSheet200");
  EXPECT_EQ(pc_->ActivePageIndex(), 199);
  pc_->PageAt(150)->SetBtnCloseVisible(false);
  pc_->PageAt(170)->SetTabVisible(false);
  ExpectInStep();
  // 200 tabs with tab 170 hidden leave 199 shown tabs. At a pitch of 108 their width is 198*108 +
  // 128 = 199*108 + 20. That is far wider than the 794-pixel strip, so selecting the last tab
  // scrolls the row.
  EXPECT_EQ(pc_->TabPanel()->TabsWidth(), 199 * 108 + 20);
  EXPECT_GT(pc_->TabPanel()->ScrollOffset(), 0);
  // Closing the page at index 60 120 times removes the original pages 60 to 179. The active last
  // page is not among them, so it stays active and now sits at index 79.
  for (int i = 0; i < 120; ++i) pc_->ClosePage(pc_->PageAt(60));
  EXPECT_EQ(pc_->PageCount(), 80);
  EXPECT_EQ(pc_->ActivePage(), pc_->PageAt(79));
  ExpectInStep();
}

TEST_F(PageControlTest, SkinGivesColours) {
  const QImage sheet = LoadSheet(DiagnosticSheet());
  pc_->SetSkinFile(DiagnosticSheet());
  // The control's colour and border colour are read from fixed columns of the sheet's top row.
  EXPECT_EQ(pc_->Color(), QColor(sheet.pixel(desk::skin::kStripBackground, 0)));
  EXPECT_EQ(pc_->SkinBorderColor(), QColor(sheet.pixel(desk::skin::kBorderColor, 0)));
  auto pages = Add({"A"});
  // The page shows the page background column.
  EXPECT_EQ(Render(*pages[0]).pixel(10, 10), ColumnColour(sheet, desk::skin::kPageBackground));

  const QColor before = pc_->Color();
  // A failing SetSkinFile throws plinth::EUI and keeps the old colour, but SkinFile still reports
  // the path it was given.
  EXPECT_THROW(pc_->SetSkinFile("/nonexistent/PgSkin.bmp"), plinth::EUI);
  EXPECT_EQ(pc_->Color(), before);
  EXPECT_EQ(pc_->SkinFile(), "/nonexistent/PgSkin.bmp");
}

TEST_F(PageControlTest, FilledScrolledAndClosedByMouse) {
  pc_->SetSkinFile(DiagnosticSheet());
  // Twelve new pages leave the last one active, which scrolls the row. body(k) is toolbar 20 +
  // k*108 + 64 (half of 128) minus the scroll offset. close(k) lies 8 pixels left of (k+1)*108,
  // inside the 16-pixel close button at the end of tab k's pitch.
  for (int i = 0; i < 12; ++i) pc_->NewPage(false);
  auto* strip = pc_->TabPanel();
  ASSERT_EQ(strip->TabIndex(), 11);
  ASSERT_GT(strip->ScrollOffset(), 0);
  std::vector<QString> asked;
  pc_->OnClosePage = [&](TTaxTabSheet* page, bool&) { asked.push_back(page->Caption()); };
  std::vector<QPoint> downs;
  pc_->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { downs.emplace_back(x, y); };
  auto body = [&](int k) { return QPoint(20 + k * 108 + 64 - strip->ScrollOffset(), 3); };
  auto close = [&](int k) { return QPoint(20 + (k + 1) * 108 - 8 - strip->ScrollOffset(), 12); };

  // Back to the first tab through the tab list.
  Press(strip, QPoint(10, 12));
  ASSERT_TRUE(strip->TabListMenu()->isVisible());
  ASSERT_EQ(strip->TabListMenu()->actions().size(), 12);
  EXPECT_TRUE(strip->TabListMenu()->actions()[11]->isChecked());
  strip->TabListMenu()->actions()[0]->trigger();
  strip->TabListMenu()->close();
  QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(10, 12));
  EXPECT_EQ(strip->ScrollOffset(), 0);
  EXPECT_EQ(pc_->ActivePageIndex(), 0);

  Click(strip, body(3));
  EXPECT_EQ(pc_->ActivePage()->Caption(), "TaxTabSheet4");
  EXPECT_EQ(ShownPages(), std::vector<TTaxTabSheet*>{pc_->ActivePage()});

  // Press and release on tab 3's close button asks the handler, which leaves allowClose untouched,
  // so the page closes. TaxTabSheet5, the page after it, becomes active.
  Press(strip, close(3));
  Release(strip, close(3));
  EXPECT_EQ(asked, std::vector<QString>{"TaxTabSheet4"});
  EXPECT_EQ(pc_->PageCount(), 11);
  EXPECT_EQ(pc_->ActivePage()->Caption(), "TaxTabSheet5");
  ExpectInStep();

  // Presses on the strip reach the page control's own handler (the desk drags by the
  // free part of the strip).
  while (pc_->PageCount() > 2) pc_->ClosePage(pc_->PageAt(2));
  const QRect free = pc_->FreeStripRect();
  EXPECT_EQ(free.left(), 20 + 2 * 108 + 20);
  downs.clear();
  Click(strip, free.center());
  EXPECT_EQ(downs, std::vector<QPoint>{strip->mapTo(pc_, free.center())});
  EXPECT_EQ(pc_->PageCount(), 2);
}

}  // namespace
