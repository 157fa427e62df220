/*
 * Hosts TTaxTabSheet pages inside a TTaxPageControl and keeps three things in step: the control's
 * ordered pageList_, each page's pageIndex_, and the tab strip's captions and per-tab close and
 * visibility flags, which SyncTables rebuilds after every insert, move and removal. Exactly one
 * page is shown at a time: activation goes through the strip's SetTabIndex, which calls back
 * DoTabActive, and the old page is concealed. Closing runs the OnClosePage handler under a
 * closing_ mark that blocks re-entry. A page that is destroyed or reparented away tells its
 * control through PageLeaving, so the list never keeps a page it no longer hosts.
 */
#include "tabs/taxpagecontrol.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

#include "common/eventguard.h"

namespace desk {

namespace {

// Resets a page's closing mark when the close handler is done, also when it throws.
class ClosingMark {
 public:
  // Raising the flag here makes a nested ClosePage or PageLeaving for the same page, called from
  // inside the handler, skip the handler instead of recursing.
  explicit ClosingMark(TTaxTabSheet* page, bool& flag) : page_(page), flag_(flag) { flag_ = true; }
  ~ClosingMark() {
    // The flag lives inside the page; if the handler destroyed the page the QPointer is null and
    // writing the flag would touch freed memory.
    if (page_) flag_ = false;
  }
  ClosingMark(const ClosingMark&) = delete;
  ClosingMark& operator=(const ClosingMark&) = delete;

 private:
  QPointer<TTaxTabSheet> page_;
  bool& flag_;
};

// The page's first child control takes the focus when it is shown and can have it.
void FocusFirstControl(TTaxTabSheet* page) {
  // Only the first direct child is considered; deeper controls are reached through the container
  // search below.
  const QList<QWidget*> children = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  if (children.isEmpty()) return;
  QWidget* control = children.first();
  // A hidden or disabled first child stops the search, even when later children could take the
  // focus.
  if (control->isHidden() || !control->isEnabled()) return;
  if (control->focusPolicy() != Qt::NoFocus) {
    control->setFocus();
    return;
  }
  // A container (a docked form) hands the focus to its first control that takes it.
  for (QWidget* w : control->findChildren<QWidget*>()) {
    if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && !w->isHidden()) {
      w->setFocus();
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TTaxTabSheet

TTaxTabSheet::TTaxTabSheet(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

TTaxTabSheet::~TTaxTabSheet() {
  // Without this the control would keep a dangling pointer in pageList_ and in activePage_.
  if (pageControl_) common::GuardEvent([this] { pageControl_->PageLeaving(this); });
  pageControl_ = nullptr;
}

// Moving to another control goes through PageLeaving, so OnClosePage runs unless the page is
// already closing; detaching with a null control calls RemovePage and asks no handler.
void TTaxTabSheet::SetPageControl(TTaxPageControl* control) {
  if (control == pageControl_) return;
  if (pageControl_) {
    QPointer<TTaxTabSheet> self(this);
    if (control)
      pageControl_->PageLeaving(this);  // moving to another control
    else
      pageControl_->RemovePage(this);
    // The handler or the re-activation that follows may destroy this page.
    if (!self) return;
    pageControl_ = nullptr;
  }
  if (!control) return;
  // Set before setParent so that the ParentChange seen in event() compares against the new control
  // and does not report leaving.
  pageControl_ = control;
  if (parentWidget() != control) setParent(control);
  // Inserting brings the strip's caption and flags, the close flag included, in step.
  control->InsertPage(tag_, this);
}

void TTaxTabSheet::SetPageIndex(int value) {
  // MovePage may write a corrected index back, but it only reaches this local copy of value.
  if (pageControl_) pageControl_->MovePage(this, value);
}

void TTaxTabSheet::SetCaption(const QString& value) {
  caption_ = value;
  if (pageControl_) pageControl_->RebuildTabs();
}

bool TTaxTabSheet::TabVisible() const {
  // While hosted, the strip's flag is what counts; tabVisible_ only holds the value that
  // SyncTables copies into the strip on insertion.
  if (pageControl_) return pageControl_->TabPanel()->TabVisibleFlags(pageIndex_);
  return tabVisible_;
}

void TTaxTabSheet::SetTabVisible(bool value) {
  tabVisible_ = value;
  if (pageControl_) pageControl_->TabVisibleChanged(this, value);
}

void TTaxTabSheet::SetBtnCloseVisible(bool value) {
  // Stored even without a control so a later insertion copies it into the strip.
  btnCloseVisible_ = value;
  if (!pageControl_) return;
  pageControl_->TabPanel()->SetCloseVisibleFlags(pageIndex_, value);
  pageControl_->TabPanel()->update();
}

void TTaxTabSheet::DoShow() {
  setVisible(true);
  if (OnShow) OnShow(this);
}

void TTaxTabSheet::DoHide() {
  setVisible(false);
  if (OnHide) OnHide(this);
}

void TTaxTabSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Paints the one-pixel page background column of the strip's skin sheet, stretched over the
  // whole page; without a sheet, the palette colour is used.
  const QImage* sheet = pageControl_ ? &pageControl_->TabPanel()->SkinBitmap() : nullptr;
  if (sheet && !sheet->isNull())
    painter.drawImage(rect(), *sheet, QRect(skin::kPageBackground, 0, 1, skin::kPieceHeight));
  else
    painter.fillRect(rect(), palette().window());
}

bool TTaxTabSheet::event(QEvent* e) {
  const bool result = QWidget::event(e);
  // Reparenting to another control is already handled by SetPageControl, which sets pageControl_
  // to the new parent before it reparents.
  if (e->type() == QEvent::ParentChange && pageControl_ && parentWidget() != pageControl_)
    common::GuardEvent([this] { pageControl_->PageLeaving(this); });
  return result;
}

// ---------------------------------------------------------------------------------------
// TTaxPageControl

TTaxPageControl::TTaxPageControl(QWidget* parent) : TTaxTab(parent) {
  // InitTabPanel calls the virtual CreateTabPanel, which resolves to this class's override because
  // this constructor is running.
  InitTabPanel();
  TabPanel()->SetTabs({});
}

TTaxPageControl::~TTaxPageControl() {
  // The pages stay where they are and are freed with their parent.
  for (TTaxTabSheet* page : pageList_) page->pageControl_ = nullptr;
  pageList_.clear();
  activePage_ = nullptr;
}

TTaxTabControlTopPanel* TTaxPageControl::CreateTabPanel() { return new TTaxTabControlTopPanel(this, this); }

TTaxTabSheet* TTaxPageControl::PageAt(int index) const {
  // Callers depend on null for any index outside the list.
  if (index < 0 || index >= pageList_.size()) return nullptr;
  return pageList_[index];
}

// Returns 0 both for the first page and for no active page.
int TTaxPageControl::ActivePageIndex() const { return activePage_ ? activePage_->pageIndex_ : 0; }

void TTaxPageControl::SetActivePageIndex(int index) {
  if (index >= 0 && index < PageCount()) ActivatePageIndex(index);
}

void TTaxPageControl::Reveal(TTaxTabSheet* page) {
  page->setEnabled(true);
  page->setVisible(true);
  // Every page gets the same rectangle in AlignClientControls, so raising decides which one is on
  // top.
  page->raise();
  page->update();
}

void TTaxPageControl::Conceal(TTaxTabSheet* page) {
  page->setEnabled(false);
  // Conceal fires OnHide through DoHide, while Reveal leaves OnShow to the caller's DoShow.
  page->DoHide();
}

void TTaxPageControl::ActivatePage(TTaxTabSheet* page) {
  // A null page clears the active page after concealing the old one.
  if (page && !pageList_.contains(page)) return;  // not one of this control's pages
  if (activePage_ && activePage_ != page) Conceal(activePage_);
  activePage_ = page;
  if (!page) return;
  QPointer<TTaxTabSheet> guard(page);
  // SetTabIndex may run OnChanging and, through DoTabActive, activation handlers that destroy the
  // page or activate another one.
  SetTabIndex(page->pageIndex_);
  if (!guard || activePage_ != page) return;
  // Sets the strip's selection without OnChanging, so the strip matches even when SetTabIndex was
  // vetoed or skipped because that index was already selected.
  TabPanel()->StoreTabIndex(page->pageIndex_);
  Reveal(page);
  page->DoShow();
}

void TTaxPageControl::ActivatePageIndex(int index) {
  TTaxTabSheet* previous = activePage_;
  bool hidden = false;
  // Re-activating the page that is already active hides it first, so OnHide and then OnShow fire.
  if (activePage_ && activePage_->pageIndex_ == index) {
    Conceal(activePage_);
    hidden = true;
  }
  // The strip's tab count equals pageList_.size() after SyncTables; an index outside it leaves no
  // active page.
  if (index < 0 || index >= TabPanel()->Tabs().size()) {
    if (activePage_ && !hidden) Conceal(activePage_);
    activePage_ = nullptr;
    return;
  }
  SetTabIndex(index);
  TabPanel()->StoreTabIndex(index);
  TTaxTabSheet* page = PageAt(index);
  activePage_ = page;
  if (page) {
    Reveal(page);
    page->DoShow();
  }
  // Only one page is ever shown.
  if (previous && previous != activePage_ && pageList_.contains(previous) && !previous->isHidden()) Conceal(previous);
}

void TTaxPageControl::DoTabActive(int index) {
  if (activePage_ && activePage_->pageIndex_ != index) Conceal(activePage_);
  TTaxTabSheet* page = PageAt(index);
  activePage_ = page;
  if (page) {
    Reveal(page);
    FocusFirstControl(page);
    page->DoShow();
  }
  // The base class fires OnTabActive and then OnChange after the page is shown.
  TTaxTab::DoTabActive(index);
}

void TTaxPageControl::InsertPage(int position, TTaxTabSheet* page) {
  // Zero or less appends: with 3 pages, position 0 gives 3 and position 1 inserts as the second
  // page.
  if (position <= 0 || position > PageCount()) position = PageCount();
  pageList_.insert(position, page);
  SyncTables();
  page->setGeometry(ClientAreaRect());
  ActivatePage(page);
}

void TTaxPageControl::SyncTables() {
  // Indexes are renumbered first because the strip flags below are addressed by pageIndex_.
  for (int i = 0; i < pageList_.size(); ++i) pageList_[i]->pageIndex_ = i;
  RebuildTabs();
  TTaxTabControlTopPanel* strip = TabPanel();
  for (int i = 0; i < pageList_.size(); ++i) strip->SetCloseVisibleFlags(i, pageList_[i]->btnCloseVisible_);
  for (int i = 0; i < pageList_.size(); ++i) strip->SetTabVisibleFlags(i, pageList_[i]->tabVisible_);
}

void TTaxPageControl::RebuildTabs() {
  QStringList captions;
  captions.reserve(pageList_.size());
  for (const TTaxTabSheet* page : pageList_) captions.append(page->caption_);
  TabPanel()->SetTabs(captions);
}

TTaxTabSheet* TTaxPageControl::NewPage(bool afterActive) {
  auto* page = new TTaxTabSheet(this);
  const QObject* owner = window();
  QString name;
  // Starts at one past the page count and counts up until the window and its descendants have no
  // object of that name: with 2 pages and TaxTabSheet3 in use, the name becomes TaxTabSheet4.
  for (int n = PageCount() + 1;; ++n) {
    name = QStringLiteral("TaxTabSheet%1").arg(n);
    if (owner->objectName() != name && !owner->findChild<QObject*>(name)) break;
  }
  page->setObjectName(name);
  page->SetCaption(name);
  // After the active page, or appended: with 3 pages and page 1 active the new page goes to
  // position 2.
  const int position = afterActive && PageCount() > 0 ? ActivePageIndex() + 1 : PageCount();
  // SetPageControl inserts at tag_, so the position goes in as the tag and is reset to 0 once
  // inserted.
  page->SetTag(position);
  page->SetPageControl(this);
  page->SetTag(0);
  return page;
}

void TTaxPageControl::CloseTabRequested(int index) {
  if (index >= 0 && index < TabPanel()->Tabs().size()) ClosePage(PageAt(index));
}

void TTaxPageControl::ClosePage(TTaxTabSheet* page) {
  // A page already in its close handler is ignored, which stops recursion when the handler closes
  // the page again.
  if (!page || !pageList_.contains(page) || page->closing_) return;
  QPointer<TTaxTabSheet> guard(page);
  bool allow = true;
  if (OnClosePage) {
    ClosingMark mark(page, page->closing_);
    OnClosePage(page, allow);
  }
  // Destroyed by the handler: its destructor has already taken it out.
  if (!guard || !allow || !pageList_.contains(page)) return;
  RemovePage(page);
  // RemovePage activates another page, and its handlers may destroy this one.
  if (!guard) return;
  // Cleared before deletion so the destructor does not call PageLeaving for a page already
  // removed.
  page->pageControl_ = nullptr;
  delete page;
}

void TTaxPageControl::RemovePage(TTaxTabSheet* page) {
  const int index = static_cast<int>(pageList_.indexOf(page));
  if (index < 0) return;
  pageList_.removeAt(index);
  // The removed page keeps its old pageIndex_ because it is no longer renumbered.
  SyncTables();
  // Hand the activation on; with no page active there is nothing to hand on.
  if (activePage_) {
    int n = activePage_->pageIndex_;
    // Removing the active page hands on to the page that slides into its index: removing index 1
    // of 4 shows the former index 2; removing the last of 3 (index 2) shows index 1.
    if (activePage_ == page && index == PageCount()) n = PageCount() - 1;
    ActivatePageIndex(n);
  }
  if (activePage_ == page) activePage_ = nullptr;
}

void TTaxPageControl::PageLeaving(TTaxTabSheet* page) {
  if (!pageList_.contains(page)) {
    // Not in this list, so only the back link is cleared.
    page->pageControl_ = nullptr;
    return;
  }
  QPointer<TTaxTabSheet> guard(page);
  if (OnClosePage && !page->closing_) {
    // The page is gone whatever the handler answers or raises.
    bool allow = true;
    ClosingMark mark(page, page->closing_);
    common::GuardEvent([&] { OnClosePage(page, allow); });
  }
  if (!guard) return;
  RemovePage(page);
  page->pageControl_ = nullptr;
}

void TTaxPageControl::MovePage(TTaxTabSheet* page, int& newIndex) {
  const int from = static_cast<int>(pageList_.indexOf(page));
  if (from < 0) return;
  // An out-of-range target is rewritten to the page's current index and nothing moves.
  if (newIndex < 0 || newIndex > PageCount() - 1) {
    newIndex = page->pageIndex_;
    return;
  }
  // The selected tab stays on its page.
  TTaxTabSheet* selected = PageAt(TabPanel()->TabIndex());
  pageList_.move(from, newIndex);
  SyncTables();
  // StoreTabIndex changes the strip's selection without OnChanging or activation, since the shown
  // page is unchanged.
  if (selected) TabPanel()->StoreTabIndex(selected->pageIndex_);
}

void TTaxPageControl::TabVisibleChanged(TTaxTabSheet* page, bool value) {
  TTaxTabControlTopPanel* strip = TabPanel();
  strip->SetTabVisibleFlags(page->pageIndex_, value);
  strip->update();
  // Hiding the active tab activates the next shown tab, else the previous one; with none left the
  // strip collapses to height 0.
  if (!value && page == activePage_) {
    ActivateNeighbour(page->pageIndex_);
    if (!activePage_) SetStripHeight(0);
  }
  // Showing a tab while the strip is collapsed restores the strip and activates that tab.
  if (value && strip->height() == 0) {
    SetStripHeight(kStripHeight);
    ActivatePageIndex(page->pageIndex_);
  }
}

void TTaxPageControl::ActivateNeighbour(int index) {
  TTaxTabControlTopPanel* strip = TabPanel();
  int found = strip->NextVisible(index);
  if (found < 0) found = strip->PrevVisible(index);
  ActivatePageIndex(found);
}

void TTaxPageControl::SetStripHeight(int height) {
  // AlignControls then moves the client area up to the new strip height, or to 1 when it is 0.
  TabPanel()->setGeometry(0, 0, width(), height);
  AlignControls();
  update();
}

void TTaxPageControl::AlignClientControls(const QRect& area) {
  for (TTaxTabSheet* page : pageList_) page->setGeometry(area);
}

// FreeArea is in strip coordinates; the translation gives control coordinates.
QRect TTaxPageControl::FreeStripRect() const { return TabPanel()->FreeArea().translated(TabPanel()->pos()); }

QColor TTaxPageControl::SkinBorderColor() const { return TabPanel()->SkinBorderColor(); }

void TTaxPageControl::SetSkinFile(const QString& file) {
  if (file == skinFile_) return;
  skinFile_ = file;
  TabPanel()->SetSkinFile(file);
  const QImage& sheet = TabPanel()->SkinBitmap();
  // The control's background is the sheet pixel at the strip background column in row 0, or white
  // without a sheet.
  SetColor(sheet.isNull() ? QColor(Qt::white) : QColor(sheet.pixel(skin::kStripBackground, 0)));
  for (TTaxTabSheet* page : pageList_) page->update();
}

void TTaxPageControl::SetToolbarVisible(bool value) {
  if (value == toolbarVisible_) return;
  toolbarVisible_ = value;
  TabPanel()->SetToolBarVisible(value);
}

int TTaxPageControl::MaxTabLength() const { return TabPanel()->MaxTabLength(); }

void TTaxPageControl::SetMaxTabLength(int value) {
  if (value != TabPanel()->MaxTabLength()) TabPanel()->SetMaxTabLength(value);
}

}  // namespace desk
