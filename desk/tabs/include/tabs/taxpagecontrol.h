// The desk's page control (TTaxPageControl) and its pages (TTaxTabSheet).
//
// A page belongs to the control from the moment its PageControl is set (which makes the
// control its parent) until it is closed through its tab, leaves the control's children
// or is destroyed. The strip's captions and flags are kept in step with the pages, which
// the control keeps in tab order. Any number of pages can be held.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

#include "tabs/taxtabcontrol.h"

namespace desk {

class TTaxTabSheet;

using TClosePageEvent = std::function<void(TTaxTabSheet* page, bool& allowClose)>;

class TTaxTabSheet : public QWidget {
  Q_OBJECT
 public:
  explicit TTaxTabSheet(QWidget* parent = nullptr);
  ~TTaxTabSheet() override;

  TTaxPageControl* PageControl() const { return pageControl_; }
  // Attaches the page to the control (it becomes the control's child and is inserted at
  // the position held in Tag, 0 meaning after the last page). Nil takes it out of its
  // control.
  void SetPageControl(TTaxPageControl* control);

  int PageIndex() const { return pageIndex_; }
  void SetPageIndex(int value);

  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& value);

  bool TabVisible() const;
  void SetTabVisible(bool value);

  bool BtnCloseVisible() const { return btnCloseVisible_; }
  void SetBtnCloseVisible(bool value);

  // While the page is being attached: the insert position. Afterwards: the handle
  // (plinth::Handles()) of the window control docked into the page, 0 for none.
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t value) { tag_ = value; }

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  void DoShow();
  void DoHide();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A page taken out of its control's children leaves the control.
  bool event(QEvent* event) override;

 private:
  friend class TTaxPageControl;

  bool btnCloseVisible_ = true;
  TTaxPageControl* pageControl_ = nullptr;
  int pageIndex_ = -1;
  QString caption_;
  bool tabVisible_ = true;
  int32_t tag_ = 0;
  // Set while the control's close handler is asked about this page.
  bool closing_ = false;
};

class TTaxPageControl : public TTaxTab {
  Q_OBJECT
 public:
  explicit TTaxPageControl(QWidget* parent = nullptr);
  ~TTaxPageControl() override;

  const QList<TTaxTabSheet*>& PageList() const { return pageList_; }
  int PageCount() const { return static_cast<int>(pageList_.size()); }
  // The page at index, nullptr outside 0 to PageCount - 1.
  TTaxTabSheet* PageAt(int index) const;

  TTaxTabSheet* ActivePage() const { return activePage_; }
  void SetActivePage(TTaxTabSheet* page) { ActivatePage(page); }
  void ActivatePage(TTaxTabSheet* page);
  void ActivatePageIndex(int index);
  void SetActivePageIndex(int index);
  // PageIndex of the active page, 0 when there is none.
  int ActivePageIndex() const;

  // Creates a page named "TaxTabSheet" and a number, appended or put right after the
  // active page, and activates it. The control owns it.
  TTaxTabSheet* NewPage(bool afterActive);
  // Asks OnClosePage; unless vetoed removes the page, activates its successor and frees it.
  void ClosePage(TTaxTabSheet* page);
  // Moves the page to newIndex; an index outside the pages is replaced by the page's own.
  void MovePage(TTaxTabSheet* page, int& newIndex);

  QRect FreeStripRect() const;
  QColor SkinBorderColor() const;

  const QString& SkinFile() const { return skinFile_; }
  // Loads the sheet into the strip (EUI when it cannot be read, before Color changes) and
  // takes the control's colour from it.
  void SetSkinFile(const QString& file);

  bool ToolbarVisible() const { return toolbarVisible_; }
  void SetToolbarVisible(bool value);

  int MaxTabLength() const;
  void SetMaxTabLength(int value);

  // Asked before a page is closed; answering false keeps a page that is closed through its
  // tab (a page that has already left the control cannot be kept).
  TClosePageEvent OnClosePage;

  void DoTabActive(int index) override;

 protected:
  TTaxTabControlTopPanel* CreateTabPanel() override;
  void CloseTabRequested(int index) override;
  void AlignClientControls(const QRect& area) override;

 private:
  friend class TTaxTabSheet;

  void InsertPage(int position, TTaxTabSheet* page);
  void SyncTables();
  void RebuildTabs();
  // Takes the page out of the lists and hands the activation on.
  void RemovePage(TTaxTabSheet* page);
  // The page leaves the control without being freed here (it was taken away or is being
  // destroyed).
  void PageLeaving(TTaxTabSheet* page);
  void TabVisibleChanged(TTaxTabSheet* page, bool value);
  void ActivateNeighbour(int index);
  void SetStripHeight(int height);
  void Reveal(TTaxTabSheet* page);
  void Conceal(TTaxTabSheet* page);

  QList<TTaxTabSheet*> pageList_;
  TTaxTabSheet* activePage_ = nullptr;
  QString skinFile_;
  bool toolbarVisible_ = true;
};

}  // namespace desk
