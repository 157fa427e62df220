/*
 * Draws a horizontally scrolling tab strip from one skin bitmap sheet, with hover and press
 * states, per-tab close buttons, a tab-list menu button in a left toolbar area and a keyboard
 * focus mark; TTaxTab is the host that pins the strip across its top and lays out a bordered
 * client area below. The k-th shown tab starts at k*(maxTabLength_-20) and is maxTabLength_ wide,
 * so neighbours share a 20-pixel joint cell; the same arithmetic serves painting, hit-testing and
 * scrolling. A selection change runs SetTabIndex, where OnChanging may veto it, then scrolls and
 * calls the owner's DoTabActive. A left press is first forwarded to the owner (forwarding_); moves
 * follow it, and the owner's MouseUp hands the release back to Release, where a close completes.
 */
#include "tabs/taxtabcontrol.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "common/consts.h"
#include "common/eventguard.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "surface/picture.h"

namespace desk {

namespace {

// Point-in-rectangle with all four edges inside.
bool Holds(const QRect& r, const QPoint& p) {
  // Unlike QRect::contains, right and bottom are inclusive one pixel past the last: Edges(0, 0,
  // 16, 16) holds x from 0 to 16.
  return p.x() >= r.left() && p.x() <= r.left() + r.width() && p.y() >= r.top() && p.y() <= r.top() + r.height();
}

// A rectangle from its four edges, right and bottom exclusive as the sheet table gives them.
QRect Edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// Source pieces in row 0 of the sheet: a one-pixel column to stretch, a joint cell, and a square
// button.
QRect Column(int x) { return QRect(x, 0, 1, skin::kPieceHeight); }
QRect Cell(int x) { return QRect(x, 0, skin::kCellWidth, skin::kPieceHeight); }
QRect Button(int left) { return QRect(left, skin::kButtonTop, skin::kButtonSize, skin::kButtonSize); }

// The focus mark on a tab: a line this wide, this far in from the tab's joint cells and
// from the strip's top and bottom.
constexpr int kMarkWidth = 2;
constexpr int kMarkInset = 16;
constexpr int kMarkMargin = 2;

}  // namespace

// ---------------------------------------------------------------------------------------
// TTaxTabControlTopPanel

TTaxTabControlTopPanel::TTaxTabControlTopPanel(QWidget* owner, TTaxTab* pageOwner)
    : QWidget(owner), pageOwner_(pageOwner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  // The skin's style sheet may set another; this one stands out from light tabs.
  focusMarkColor_ = palette().color(QPalette::Highlight).darker(160);
  // Called before any tabs exist, so the strip starts without focus.
  UpdateFocusPolicy();
  tabListMenu_ = new QMenu(this);
  // The menu takes the rest of the press; the strip starts afresh when it closes.
  connect(tabListMenu_, &QMenu::aboutToHide, this, [this] {
    forwarding_ = false;
    mouseState_ = kMouseNone;
    update();
  });
  // Starts spanning the owner's width at the fixed strip height.
  setGeometry(0, 0, pageOwner_ ? pageOwner_->width() : width(), kStripHeight);
}

TTaxTabControlTopPanel::~TTaxTabControlTopPanel() = default;

void TTaxTabControlTopPanel::SetTabs(const QStringList& tabs) {
  tabs_ = tabs;
  // The focus mark is dropped when its tab no longer exists or is hidden.
  if (focusedTab_ >= tabs_.size() || !TabVisibleFlags(focusedTab_)) focusedTab_ = -1;
  UpdateFocusPolicy();
  update();
}

void TTaxTabControlTopPanel::StoreTabIndex(int n) {
  // Unlike SetTabIndex: no OnChanging, no scrolling and no DoTabActive.
  if (tabIndex_ == n) return;
  tabIndex_ = n;
  update();
}

void TTaxTabControlTopPanel::SetTabIndex(int n) {
  const int count = static_cast<int>(tabs_.size());
  // -1 is allowed and means no selection; with no tabs only -1 passes, and it is stored without
  // asking OnChanging.
  if (n == tabIndex_ || n < -1 || n > count - 1) return;
  if (count == 0) {
    tabIndex_ = -1;
    update();
    return;
  }
  if (pageOwner_ && pageOwner_->OnChanging) {
    bool allow = true;
    pageOwner_->OnChanging(pageOwner_, allow);
    if (!allow) return;
  }
  tabIndex_ = n;
  // Bring the selected tab into view. Positions come from the tab number.
  if (n >= 0) {
    // Positions use the tab number n directly, not the count of shown tabs before it. Example:
    // maxTabLength_ 120 gives pitch 100; tab 5 spans 500 to 620; with width 300 and offset 0 the
    // right edge overflows, so the offset becomes 620-300+scrollStep_, or 320 for the last tab.
    const int pitch = maxTabLength_ - 20;
    const int left = pitch * n;
    const int right = pitch * (n + 1) + 20;
    const int v = VisibleWidth();
    const bool last = n == count - 1;
    if (n == 0 || TabsWidth() < v) {
      scrollOffset_ = 0;
    } else if (left - scrollOffset_ < 0) {
      scrollOffset_ = left - scrollStep_;
    } else if (right > scrollOffset_ + v) {
      scrollOffset_ = right - v + (last ? 0 : scrollStep_);
    } else if (right < scrollOffset_ + v && right > v && last) {
      scrollOffset_ = right - v;
    }
    scrollOffset_ = std::max(scrollOffset_, 0);
  }
  update();
  // Runs for -1 as well, so the owner learns that nothing is selected.
  if (pageOwner_) pageOwner_->DoTabActive(n);
}

void TTaxTabControlTopPanel::SetRightMargin(int value) {
  if (value == rightMargin_) return;
  rightMargin_ = value;
  update();
}

void TTaxTabControlTopPanel::SetSkinFile(const QString& file) {
  if (file == skinFile_) return;
  skinFile_ = file;
  // Cleared before the checks, so a failed load leaves no sheet and the strip paints the palette
  // colour.
  skinBitmap_ = QImage();
  update();
  static const char* kWhere = "TTaxTabControlTopPanel.SetSkinFile(const Value: string)";
  const std::string name = file.toStdString();
  const QString path = QString::fromStdString(plinth::NativePath(name));
  // A missing file or a picture smaller than the sheet's layout throws; the file name is kept
  // either way, so setting the same name again does nothing.
  if (!QFileInfo(path).isFile()) throw plinth::EUI(common::SFileNotExists, {path.toStdString()}, kWhere);
  QImage sheet = surface::ReadPictureFile(path, "bmp");
  if (sheet.isNull() || sheet.width() < skin::kSheetWidth || sheet.height() < skin::kSheetHeight)
    throw plinth::EUI(common::SFileFormatError, {path.toStdString()}, kWhere);
  skinBitmap_ = sheet.convertToFormat(QImage::Format_RGB32);
}

void TTaxTabControlTopPanel::SetMaxTabLength(int value) {
  if (value == maxTabLength_) return;
  maxTabLength_ = value;
  // The scroll step stays equal to the tab pitch.
  scrollStep_ = value - 20;
  update();
}

void TTaxTabControlTopPanel::SetToolBarVisible(bool value) {
  if (value == toolBarVisible_) return;
  toolBarVisible_ = value;
  if (!value) {
    // The width is kept so showing the toolbar again restores it.
    savedToolbarWidth_ = toolbarWidth_;
    toolbarWidth_ = 0;
  } else {
    toolbarWidth_ = savedToolbarWidth_;
  }
  update();
}

bool TTaxTabControlTopPanel::TabVisibleFlags(int i) const {
  if (i < 0) return false;
  // Tabs beyond the flag vector count as shown, while close buttons beyond it count as hidden.
  return static_cast<size_t>(i) >= tabVisibleFlags_.size() || tabVisibleFlags_[i];
}

void TTaxTabControlTopPanel::SetTabVisibleFlags(int i, bool value) {
  if (i < 0) return;
  if (static_cast<size_t>(i) >= tabVisibleFlags_.size()) tabVisibleFlags_.resize(i + 1, true);
  tabVisibleFlags_[i] = value;
  // A hidden tab cannot keep the focus mark, and a strip with no shown tab gives up the focus.
  if (!value && i == focusedTab_) focusedTab_ = -1;
  UpdateFocusPolicy();
}

bool TTaxTabControlTopPanel::CloseVisibleFlags(int i) const {
  return i >= 0 && static_cast<size_t>(i) < closeVisibleFlags_.size() && closeVisibleFlags_[i];
}

void TTaxTabControlTopPanel::SetCloseVisibleFlags(int i, bool value) {
  if (i < 0) return;
  if (static_cast<size_t>(i) >= closeVisibleFlags_.size()) closeVisibleFlags_.resize(i + 1, false);
  closeVisibleFlags_[i] = value;
}

int TTaxTabControlTopPanel::TabsWidth() const {
  int shown = 0;
  for (int i = 0; i < tabs_.size(); ++i)
    if (TabVisibleFlags(i)) ++shown;
  // Shown tabs only: 3 shown at maxTabLength_ 120 give 3*100+20 = 320, the last tab's closing
  // joint included.
  return shown == 0 ? 0 : shown * (maxTabLength_ - 20) + 20;
}

// The strip always spans its page owner, also before a pending layout has reached it.
int TTaxTabControlTopPanel::StripWidth() const { return pageOwner_ ? pageOwner_->width() : width(); }

// Width left for the tab row between the toolbar and the right margin.
int TTaxTabControlTopPanel::VisibleWidth() const { return StripWidth() - toolbarWidth_ - rightMargin_; }

int TTaxTabControlTopPanel::NextVisible(int i) const {
  // NextVisible(-1) is the first shown tab and PrevVisible(tabs_.size()) the last one; both return
  // -1 when there is none.
  for (int j = std::max(i + 1, 0); j < tabs_.size(); ++j)
    if (TabVisibleFlags(j)) return j;
  return -1;
}

int TTaxTabControlTopPanel::PrevVisible(int i) const {
  for (int j = std::min(i - 1, static_cast<int>(tabs_.size()) - 1); j >= 0; --j)
    if (TabVisibleFlags(j)) return j;
  return -1;
}

QRect TTaxTabControlTopPanel::ToolbarButtonRect() const {
  // A 16-pixel square 2 pixels from the left, centred: a height of 30 gives top 7.
  const int t = std::max((height() - 18) / 2 + 1, 0);
  return Edges(2, t, 18, t + 16);
}

QRect TTaxTabControlTopPanel::FreeArea() const {
  // a is the room to the right of the row's visible part. Example: width 400, right margin 50,
  // toolbar 50, offset 0, row 220: a = 300-220 = 80 and the area runs from 270 to 400, the margin
  // included.
  const int a = VisibleWidth() + scrollOffset_ - TabsWidth();
  const int w = StripWidth();
  return Edges(w - rightMargin_ - std::max(a, 0), 0, w, height());
}

QColor TTaxTabControlTopPanel::SkinBorderColor() const {
  // An invalid colour when no sheet is loaded.
  if (skinBitmap_.isNull()) return QColor();
  return QColor(skinBitmap_.pixel(skin::kBorderColor, 0));
}

void TTaxTabControlTopPanel::RequestClose(int i) {
  if (i < 0 || i >= tabs_.size() || !pageOwner_) return;
  pageOwner_->CloseTabRequested(i);
}

// Returns an empty string when even the ellipsis does not fit, which makes the caller skip the
// text.
QString TTaxTabControlTopPanel::FitCaption(const QFontMetrics& canvas, const QString& caption, int width) {
  static const QString kEllipsis = QStringLiteral("...");
  if (canvas.horizontalAdvance(kEllipsis) > width) return QString();
  if (canvas.horizontalAdvance(caption) <= width) return caption;
  // Whole characters (code points), so that no character is cut in half.
  const QList<uint> chars = caption.toUcs4();
  const int n = static_cast<int>(chars.size());
  // Drops one code point at a time from the end and measures each candidate, so a long caption
  // costs one measurement per removed character.
  for (int j = 1; j <= n; ++j) {
    QList<uint> head = chars.mid(0, n - j);
    const QString shortened =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) + kEllipsis;
    if (canvas.horizontalAdvance(shortened) <= width) return shortened;
  }
  return kEllipsis;
}

// Tab bodies are coded tab+1 and close areas kHoverClose+tab+1, so the modulo recovers the tab as
// long as tab numbers stay below kHoverClose.
int TTaxTabControlTopPanel::HotTab() const { return hoverCode_ > 0 ? (hoverCode_ - 1) % kHoverClose : -1; }

// Only the first shown tab gets a left end cell. With no selection, NextVisible(-1) is that tab
// itself, so it takes the active-joint pieces.
int TTaxTabControlTopPanel::LeftEndCell(int first, int hot) const {
  if (first == tabIndex_) return skin::kLeftActive;
  if (first == NextVisible(tabIndex_)) return first == hot ? skin::kActiveHot : skin::kActiveNormal;
  if (first == hot) return skin::kLeftHot;
  return skin::kLeftNormal;
}

// Chooses the joint piece between tab i and the next shown tab from both sides' states; the checks
// run in priority order, with the selected tab first, then the tab just before the active one,
// then the hot one.
int TTaxTabControlTopPanel::RightJointCell(int i, int hot) const {
  const bool last = i == PrevVisible(static_cast<int>(tabs_.size()));
  const bool nextHot = hot >= 0 && i == PrevVisible(hot);
  // When the selected tab is hidden, the shown tab before it stands in for it.
  const int active = TabVisibleFlags(tabIndex_) ? tabIndex_ : PrevVisible(tabIndex_);
  if (i == tabIndex_) return last ? skin::kRightActive : nextHot ? skin::kActiveHot : skin::kActiveNormal;
  if (active >= 0 && i == PrevVisible(active)) return i == hot ? skin::kHotActive : skin::kNormalActive;
  if (i == hot) return last ? skin::kRightHot : skin::kHotNormal;
  if (nextHot) return skin::kNormalHot;
  if (last) return skin::kRightNormal;
  return skin::kNormalNormal;
}

void TTaxTabControlTopPanel::DrawTabRow(QPainter& painter, int h) const {
  // Example at maxTabLength_ 120: tab 0 has its end cell at 0 to 20, middle 20 to 100 and joint
  // 100 to 120; tab 1 starts at 100, so its middle begins right after that joint.
  const int pitch = maxTabLength_ - 20;
  const int hot = HotTab();
  const int middleWidth = maxTabLength_ - 40;
  const int t = (h - 16) / 2;
  painter.setBrush(Qt::NoBrush);
  painter.setPen(Qt::black);
  const QFontMetrics metrics = painter.fontMetrics();
  int k = 0;
  for (int i = 0; i < tabs_.size(); ++i) {
    if (!TabVisibleFlags(i)) continue;
    // 0 normal, 1 hot, 2 selected: the index into kMiddles and also the close button's piece.
    const int state = i == tabIndex_ ? 2 : i == hot ? 1 : 0;
    // The close button looks hovered or pressed only while the pointer is over the hot tab's close
    // area.
    const int closeState = (i == hot && hoverCode_ > kHoverClose) ? mouseState_ : 0;
    const int x0 = k * pitch;
    if (k == 0) painter.drawImage(QRect(x0, 0, 20, h), skinBitmap_, Cell(LeftEndCell(i, hot)));
    static const int kMiddles[] = {skin::kMiddleNormal, skin::kMiddleHot, skin::kMiddleActive};
    painter.drawImage(QRect(x0 + 20, 0, middleWidth, h), skinBitmap_, Column(kMiddles[state]));
    const bool withClose = CloseVisibleFlags(i);
    // A close button takes 16 pixels from the caption's room.
    const int c = withClose ? 16 : 0;
    const QString text = FitCaption(metrics, tabs_[i], middleWidth - c);
    if (!text.isEmpty())
      painter.drawText(Edges(x0 + 20, 1, x0 + maxTabLength_ - 20 - c, h),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.drawImage(QRect(x0 + maxTabLength_ - 20, 0, 20, h), skinBitmap_, Cell(RightJointCell(i, hot)));
    if (withClose) {
      // Pieces 0 to 4 lie kButtonPitch apart: the three tab states, then hovered and pressed.
      const int piece = closeState == kMouseOverSpot ? 3 : closeState == kMousePressed ? 4 : state;
      painter.drawImage(Edges(x0 + maxTabLength_ - 36, t, x0 + maxTabLength_ - 20, t + 16), skinBitmap_,
                        Button(skin::kButtonPitch * piece));
    }
    // Drawn only when the window's focus last moved by keyboard, which the key and Tab handlers
    // mark.
    if (i == focusedTab_ && hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
      // The keyboard's mark over the tab's middle, its caption and close button inside.
      painter.save();
      QPen pen(focusMarkColor_, kMarkWidth);
      pen.setJoinStyle(Qt::MiterJoin);
      painter.setPen(pen);
      painter.setRenderHint(QPainter::Antialiasing, false);
      const QRectF mark(Edges(x0 + kMarkInset, kMarkMargin, x0 + maxTabLength_ - kMarkInset, h - kMarkMargin));
      // Pulled in by one pixel so the 2-pixel pen, centred on the path, stays inside the mark.
      painter.drawRect(mark.adjusted(1, 1, -1, -1));
      painter.restore();
    }
    ++k;
  }
}

void TTaxTabControlTopPanel::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) return;
  QPainter painter(this);
  if (skinBitmap_.isNull()) {
    // No sheet: nothing to draw with (setting SkinFile reported why).
    painter.fillRect(rect(), palette().window());
    return;
  }
  // 1. The background over the whole strip.
  painter.drawImage(QRect(0, 0, w, h), skinBitmap_, Column(skin::kStripBackground));
  // 2. The tab-list button, inside the toolbar area only.
  if (toolbarWidth_ > 0) {
    painter.save();
    painter.setClipRect(QRect(0, 0, toolbarWidth_, h));
    const int s = hoverCode_ == kHoverToolbar ? mouseState_ : 0;
    // The clip keeps the button inside the toolbar area when the toolbar is narrower than the
    // button.
    painter.drawImage(ToolbarButtonRect(), skinBitmap_, Button(skin::kListButtonLeft + skin::kButtonPitch * s));
    painter.restore();
  }
  // 3. The tab row, composed off-screen, and its visible window.
  const int rowWidth = TabsWidth();
  // Example: row 520, offset 320, visible width 300 give min(300, 200) = 200 pixels copied.
  const int visible = std::min(VisibleWidth(), rowWidth - scrollOffset_);
  if (rowWidth <= 0 || visible <= 0) return;
  // The whole row is drawn at full width, then only the scrolled window is copied to x =
  // toolbarWidth_.
  QImage row(rowWidth, h, QImage::Format_RGB32);
  {
    QPainter rowPainter(&row);
    rowPainter.drawImage(QRect(0, 0, rowWidth, h), skinBitmap_, Column(skin::kStripBackground));
    DrawTabRow(rowPainter, h);
  }
  painter.drawImage(QPoint(toolbarWidth_, 0), row, QRect(scrollOffset_, 0, visible, h));
}

QRect TTaxTabControlTopPanel::CloseArea(int rightEdge, HitUse use) const {
  // The hit area sits a little lower than the drawn button: a height of 30 gives top 9 here,
  // against 7 when drawn.
  const int top = (height() - 21) / 2 + 5;
  int left = rightEdge - 16;
  int right = rightEdge;
  switch (use) {
    // Move keeps a full 16-pixel area by shifting it left of the visible edge; Press clips its
    // right side there; Release uses the unclipped area.
    case HitUse::Move:
      right = std::min(rightEdge, VisibleWidth());
      left = right - 16;
      break;
    case HitUse::Press: right = std::min(rightEdge, VisibleWidth()); break;
    case HitUse::Release: break;
  }
  return Edges(left, top, right, top + 16);
}

TTaxTabControlTopPanel::Hit TTaxTabControlTopPanel::HitTab(const QPoint& point, HitUse use) const {
  // Tab positions start after the toolbar.
  const QPoint p(point.x() - toolbarWidth_, point.y());
  const int pitch = maxTabLength_ - 20;
  const int count = static_cast<int>(tabs_.size());
  const bool selectedShown = tabIndex_ >= 0 && tabIndex_ < count && TabVisibleFlags(tabIndex_);
  int previous = -1;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    if (!TabVisibleFlags(i)) continue;
    const int baseLeft = k * pitch - scrollOffset_;
    const int baseRight = (k + 1) * pitch - scrollOffset_;
    ++k;
    const int prior = previous;
    previous = i;
    // Tabs scrolled off to the left are skipped; on release a tab ending exactly at 0 is skipped
    // as well.
    if (baseRight < 0 || (use == HitUse::Release && baseRight == 0)) continue;
    int left = baseLeft < 0 && baseRight > 0 ? 0 : baseLeft;
    int right = baseRight;
    // The selected tab and the tab at the last index also own their right joint; the tab after the
    // selected one reaches 20 back. Earlier tabs are tested first, so where spans overlap the
    // earlier one wins.
    if (i == tabIndex_ || i == count - 1) right += 20;
    if (selectedShown && prior == tabIndex_) left -= 20;
    if (Holds(Edges(left, 0, right, height()), p)) return {i, Holds(CloseArea(baseRight, use), p)};
  }
  return {};
}

// Tests only the close areas, so a release counts wherever it falls over one, whichever tab body
// covers that point.
int TTaxTabControlTopPanel::HitCloseOnRelease(const QPoint& point) const {
  const QPoint p(point.x() - toolbarWidth_, point.y());
  const int pitch = maxTabLength_ - 20;
  int k = 0;
  for (int i = 0; i < tabs_.size(); ++i) {
    if (!TabVisibleFlags(i)) continue;
    const int baseRight = (k + 1) * pitch - scrollOffset_;
    ++k;
    if (baseRight <= 0) continue;
    if (Holds(CloseArea(baseRight, HitUse::Release), p)) return i;
  }
  return -1;
}

void TTaxTabControlTopPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Moves go to the owner in its own coordinates while it holds the press.
  if (forwarding_ && pageOwner_) {
    // The press went to the page owner, so its moves do too (the desk drags by them).
    common::GuardEvent([&] { pageOwner_->MouseMove(event->buttons(), event->modifiers(), mapTo(pageOwner_, p)); });
    return;
  }
  QString hint;
  hoverCode_ = kHoverNothing;
  // A pressed state survives the move, so a button shows pressed again when the pointer returns
  // over it.
  if (mouseState_ != kMousePressed) mouseState_ = kMouseNone;
  if (toolBarVisible_ && Holds(ToolbarButtonRect(), p)) {
    hint = QStringLiteral("标签列表");
    hoverCode_ = kHoverToolbar;
    if (mouseState_ != kMousePressed) mouseState_ = kMouseOverSpot;
  } else {
    const Hit hit = HitTab(p, HitUse::Move);
    if (hit.tab >= 0) {
      if (hit.close) {
        if (mouseState_ != kMousePressed) mouseState_ = kMouseOverSpot;
        hoverCode_ = kHoverClose + hit.tab + 1;
      } else {
        hoverCode_ = hit.tab + 1;
      }
      // The tooltip shows the full caption, which may be shortened on the tab.
      hint = tabs_[hit.tab];
    }
  }
  setToolTip(hint);
  update();
}

void TTaxTabControlTopPanel::Press(const QPoint& p, Qt::KeyboardModifiers shift) {
  QPointer<TTaxTabControlTopPanel> self(this);
  if (pageOwner_) {
    // Set before the owner's handler, so moves and the release during and after it go to the
    // owner.
    forwarding_ = true;
    pageOwner_->MouseDown(Qt::LeftButton, shift, mapTo(pageOwner_, p));
    // The owner's MouseDown handler may destroy the strip.
    if (!self) return;
  }
  mouseState_ = kMousePressed;
  pressedClose_ = -1;
  // The hover code comes from the last mouse move, not from this press point.
  if (hoverCode_ == kHoverToolbar) {
    ShowTabList(p);
  } else {
    pressScroll_ = 0;
    const Hit hit = HitTab(p, HitUse::Press);
    // A close area without its button is an ordinary part of the tab.
    if (hit.tab >= 0 && hit.close && CloseVisibleFlags(hit.tab)) {
      pressedClose_ = hit.tab;  // closing waits for the release
    } else if (hit.tab >= 0) {
      pressScroll_ = scrollOffset_;
      SetTabIndex(hit.tab);
      if (!self) return;
    }
  }
  update();
}

void TTaxTabControlTopPanel::ShowTabList(const QPoint& p) {
  // Rebuilt on each opening from the current shown tabs, and opened only when more than one tab is
  // shown.
  tabListMenu_->clear();
  int entries = 0;
  for (int i = 0; i < tabs_.size(); ++i) {
    if (!TabVisibleFlags(i)) continue;
    QAction* action = tabListMenu_->addAction(tabs_[i]);
    action->setData(i);
    action->setCheckable(true);
    action->setChecked(i == tabIndex_);
    connect(action, &QAction::triggered, this, [this, i] {
      common::GuardEvent([&] {
        // Re-checked because the tabs can change while the menu is open.
        if (i >= 0 && i < tabs_.size()) SetTabIndex(i);
      });
    });
    ++entries;
  }
  if (entries > 1) tabListMenu_->popup(mapToGlobal(QPoint(p.x(), height())));
}

void TTaxTabControlTopPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Only the left button presses tabs.
  common::GuardEvent([&] { Press(event->position().toPoint(), event->modifiers()); });
}

void TTaxTabControlTopPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The second press of a double-click is a press as well, unless the double-click
  // handler ends the handling by raising.
  common::GuardEvent([&] {
    QPointer<TTaxTabControlTopPanel> self(this);
    // The owner's double-click handler may destroy the strip.
    if (pageOwner_) pageOwner_->DblClick();
    if (self) Press(event->position().toPoint(), event->modifiers());
  });
}

void TTaxTabControlTopPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  common::GuardEvent([&] {
    // The owner's MouseUp maps the point back and calls Release, so the press completes there.
    if (forwarding_ && pageOwner_) {
      // The page owner has the press; it hands the release back to Release.
      forwarding_ = false;
      pageOwner_->MouseUp(event->button(), event->modifiers(), mapTo(pageOwner_, p));
      return;
    }
    Release(p);
  });
}

void TTaxTabControlTopPanel::Release(const QPoint& p) {
  mouseState_ = kMouseNone;
  const int pressed = pressedClose_;
  pressedClose_ = -1;
  // Example: a press on tab 2's close button and a release over tab 3's close button does nothing.
  const int i = HitCloseOnRelease(p);
  // Only a press and a release on the same shown close button close its tab.
  if (i < 0 || i != pressed || !CloseVisibleFlags(i)) return;
  QPointer<TTaxTabControlTopPanel> self(this);
  RequestClose(i);
  // Once the row fits again, it is scrolled back to the start.
  if (self && TabsWidth() < VisibleWidth()) scrollOffset_ = 0;
}

void TTaxTabControlTopPanel::leaveEvent(QEvent*) {
  hoverCode_ = kHoverNothing;
  // No repaint when the pointer left through the right margin.
  if (mapFromGlobal(QCursor::pos()).x() <= width() - rightMargin_) update();
}

void TTaxTabControlTopPanel::KeepInPlace() {
  // Undoes outside moves and resizes: the strip stays at the owner's top left with the owner's
  // width, keeping its own height.
  if (!pageOwner_) return;
  const QRect wanted(0, 0, pageOwner_->width(), height());
  if (geometry() != wanted) setGeometry(wanted);
}

void TTaxTabControlTopPanel::resizeEvent(QResizeEvent*) {
  KeepInPlace();
  UpdateFocusPolicy();
}

// ---- the keyboard ------------------------------------------------------------------------

void TTaxTabControlTopPanel::UpdateFocusPolicy() {
  // Reached by Tab only, and only while the strip has height and at least one shown tab.
  const bool shows = height() > 0 && NextVisible(-1) >= 0;
  setFocusPolicy(shows ? Qt::TabFocus : Qt::NoFocus);
  if (!shows && hasFocus()) clearFocus();
}

int TTaxTabControlTopPanel::ShownPosition(int i) const {
  int k = 0;
  // Counts shown tabs before i: with tab 1 hidden, ShownPosition(3) is 2.
  for (int j = 0; j < i && j < tabs_.size(); ++j)
    if (TabVisibleFlags(j)) ++k;
  return k;
}

void TTaxTabControlTopPanel::SetFocusedTab(int i) {
  if (i < 0 || i >= tabs_.size() || !TabVisibleFlags(i)) i = -1;
  if (i >= 0) {
    // Scrolled into view, whole where it fits.
    const int left = ShownPosition(i) * (maxTabLength_ - 20);
    const int right = left + maxTabLength_;
    const int v = VisibleWidth();
    if (left < scrollOffset_)
      scrollOffset_ = left;
    else if (right > scrollOffset_ + v)
      scrollOffset_ = std::min(left, right - v);
    scrollOffset_ = std::max(scrollOffset_, 0);
  }
  focusedTab_ = i;
  update();
}

void TTaxTabControlTopPanel::SetFocusMarkColor(const QColor& color) {
  if (color == focusMarkColor_) return;
  focusMarkColor_ = color;
  update();
}

int TTaxTabControlTopPanel::KeyboardStart() const {
  if (focusedTab_ >= 0) return focusedTab_;
  // The focused tab first, then the shown selected tab, then the first shown tab.
  return TabVisibleFlags(tabIndex_) && tabIndex_ < tabs_.size() ? tabIndex_ : NextVisible(-1);
}

void TTaxTabControlTopPanel::focusInEvent(QFocusEvent* event) {
  switch (event->reason()) {
    // Tab enters at the first shown tab, Backtab at the last, and other reasons at KeyboardStart.
    case Qt::TabFocusReason: SetFocusedTab(NextVisible(-1)); break;
    case Qt::BacktabFocusReason: SetFocusedTab(PrevVisible(static_cast<int>(tabs_.size()))); break;
    default: SetFocusedTab(KeyboardStart()); break;
  }
  QWidget::focusInEvent(event);
}

void TTaxTabControlTopPanel::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

// Tab moves the mark through the strip's tabs before focus leaves it.
bool TTaxTabControlTopPanel::focusNextPrevChild(bool next) {
  if (!hasFocus()) return QWidget::focusNextPrevChild(next);
  const int to =
      next ? NextVisible(focusedTab_) : PrevVisible(focusedTab_ < 0 ? static_cast<int>(tabs_.size()) : focusedTab_);
  if (to >= 0) {
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    SetFocusedTab(to);
    return true;
  }
  QPointer<TTaxTabControlTopPanel> self(this);
  const bool moved = QWidget::focusNextPrevChild(next);
  // Focus still here after Qt's move means no other stop took it.
  if (self && hasFocus()) {
    // The strip is the window's only stop: round again from the other end.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    SetFocusedTab(next ? NextVisible(-1) : PrevVisible(static_cast<int>(tabs_.size())));
    return true;
  }
  return moved;
}

void TTaxTabControlTopPanel::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  int to = -1;
  bool stay = false;
  // Only unmodified keys are handled, with the keypad flag ignored; any other key goes to QWidget.
  switch (modifiers == Qt::NoModifier ? event->key() : 0) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: to = focusedTab_; break;
    case Qt::Key_Left:
      to = PrevVisible(focusedTab_);
      stay = true;
      break;
    case Qt::Key_Right:
      to = NextVisible(focusedTab_);
      stay = true;
      break;
    default: QWidget::keyPressEvent(event); return;
  }
  // Accepted even when there is no tab further, so arrows at either end do not reach the parent.
  event->accept();
  if (to < 0) return;
  window()->setAttribute(Qt::WA_KeyboardFocusChange);
  common::GuardEvent([&] {
    QPointer<TTaxTabControlTopPanel> self(this);
    SetFocusedTab(to);
    // As a click on the tab: the page shows and its first control takes the focus.
    SetTabIndex(to);
    // The arrows leave the keyboard on the strip, as on Qt's tab bar.
    if (self && stay && isVisible() && focusPolicy() != Qt::NoFocus) {
      setFocus(Qt::OtherFocusReason);
      SetFocusedTab(to);
    }
  });
}

void TTaxTabControlTopPanel::moveEvent(QMoveEvent*) { KeepInPlace(); }

// ---------------------------------------------------------------------------------------
// TTaxTab

TTaxTab::TTaxTab(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  // Starts 80 pixels high at its current width.
  resize(width(), 80);
}

TTaxTab::~TTaxTab() = default;

void TTaxTab::InitTabPanel() {
  // Has to run after construction, since CreateTabPanel is virtual; TTaxPageControl calls it from
  // its constructor.
  tabPanel_ = CreateTabPanel();
  tabPanel_->setParent(this);
  tabPanel_->setCursor(cursor());
  AlignControls();
  tabPanel_->show();
}

int TTaxTab::RightMargin() const { return tabPanel_ ? tabPanel_->RightMargin() : 0; }

void TTaxTab::SetRightMargin(int value) {
  if (tabPanel_) tabPanel_->SetRightMargin(value);
}

void TTaxTab::SetBorderColor(const QColor& value) {
  borderColor_ = value;
  BorderColorChanged();
  update();
  if (tabPanel_) tabPanel_->update();
}

void TTaxTab::SetColor(const QColor& value) {
  if (value == color_) return;
  color_ = value;
  update();
}

void TTaxTab::SetFont(const QFont& value) {
  font_ = value;
  if (tabPanel_) tabPanel_->update();
}

void TTaxTab::SetTabIndex(int index) {
  if (tabPanel_) tabPanel_->SetTabIndex(index);
}

void TTaxTab::DoTabActive(int index) {
  if (OnTabActive) OnTabActive(this, index);
  if (OnChange) OnChange(this);
}

QRect TTaxTab::ClientAreaRect() const {
  // A strip of height 0 still leaves the 1-pixel top border line.
  const int stripHeight = tabPanel_ ? tabPanel_->height() : 0;
  const int top = stripHeight == 0 ? 1 : stripHeight;
  // Example: a 400 by 300 widget with a 30-pixel strip gives the area from (1, 30) to (399, 299),
  // 398 by 269.
  return Edges(1, top, width() - 1, height() - 1);
}

void TTaxTab::AlignControls() {
  if (!tabPanel_) return;
  tabPanel_->setGeometry(0, 0, width(), tabPanel_->height());
  AlignClientControls(ClientAreaRect());
}

void TTaxTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int stripHeight = tabPanel_ ? tabPanel_->height() : 0;
  const int w = width();
  const int h = height();
  // Only the part below the strip is filled; the strip paints its own part.
  painter.fillRect(Edges(0, stripHeight, w, h), color_);
  painter.setPen(borderColor_);
  painter.drawLine(0, stripHeight, 0, h - 1);
  painter.drawLine(0, h - 1, w - 2, h - 1);
  painter.drawLine(w - 1, h - 1, w - 1, std::max(stripHeight - 1, 0));
  // The top line is drawn only when the strip is collapsed, since the strip covers the top edge
  // otherwise.
  if (stripHeight == 0) painter.drawLine(0, 0, w - 2, 0);
}

void TTaxTab::resizeEvent(QResizeEvent*) { AlignControls(); }

bool TTaxTab::event(QEvent* e) {
  // Keeps the strip's cursor in step with the host's.
  if (e->type() == QEvent::CursorChange && tabPanel_) tabPanel_->setCursor(cursor());
  return QWidget::event(e);
}

void TTaxTab::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p) {
  // Marks a left press so the matching release can raise Click.
  if (button == Qt::LeftButton) clicked_ = true;
  if (OnMouseDown) OnMouseDown(this, button, shift, p.x(), p.y());
}

void TTaxTab::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, const QPoint& p) {
  if (OnMouseMove) OnMouseMove(this, buttons, shift, p.x(), p.y());
}

void TTaxTab::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p) {
  QPointer<TTaxTab> self(this);
  if (button == Qt::LeftButton && clicked_) {
    clicked_ = false;
    // Click fires only when the release falls inside the widget.
    if (rect().contains(p)) Click();
    if (!self) return;
  }
  if (OnMouseUp) OnMouseUp(this, button, shift, p.x(), p.y());
  if (!self) return;
  // Hands left releases to the strip, where a pressed close button finishes; releases forwarded by
  // the strip get here in host coordinates and are mapped back.
  if (button == Qt::LeftButton && tabPanel_) tabPanel_->Release(tabPanel_->mapFrom(this, p));
}

void TTaxTab::Click() {
  if (OnClick) OnClick(this);
}

void TTaxTab::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TTaxTab::mousePressEvent(QMouseEvent* event) {
  common::GuardEvent([&] { MouseDown(event->button(), event->modifiers(), event->position().toPoint()); });
}

void TTaxTab::mouseMoveEvent(QMouseEvent* event) {
  common::GuardEvent([&] { MouseMove(event->buttons(), event->modifiers(), event->position().toPoint()); });
}

void TTaxTab::mouseReleaseEvent(QMouseEvent* event) {
  common::GuardEvent([&] { MouseUp(event->button(), event->modifiers(), event->position().toPoint()); });
}

void TTaxTab::mouseDoubleClickEvent(QMouseEvent* event) {
  common::GuardEvent([&] {
    QPointer<TTaxTab> self(this);
    DblClick();
    // The second press of a double-click follows DblClick as an ordinary press, unless DblClick
    // destroyed the widget.
    if (self) MouseDown(event->button(), event->modifiers(), event->position().toPoint());
  });
}

}  // namespace desk
