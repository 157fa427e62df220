// The skinned tab strip (TTaxTabControlTopPanel) and the bordered panel that carries it
// (TTaxTab).
//
// The strip is drawn entirely from one picture sheet (the desk uses "PgSkin.bmp"):
//
//   joint cells      (X, 0, X + 20, 24), X = 0, 22, ..., 264 (see the JointCell values)
//   tab middles      1-pixel columns at x 286 (normal), 289 (hot), 292 (active)
//   strip background column at x 295; its pixel (295, 0) is the page colour
//   border colour    pixel (298, 0)
//   page background  column at x 301
//   close buttons    (18k, 50, 18k + 16, 66), k = 0 normal tab, 1 hot tab, 2 active tab,
//                    3 mouse over the button, 4 button pressed
//   tab-list button  (288 + 18s, 50, 304 + 18s, 66), s = 0 normal, 1 hot, 2 pressed
//
// Every piece is copied stretched onto its target rectangle. The sheet is read once, when
// SkinFile is set, and kept.
//
// The keyboard: the strip is one stop of its window's Tab chain per shown tab. Tab and
// Shift+Tab move from tab to tab in their order and on to the window's other controls
// after the last; Enter and Space select the tab the keyboard is on, as a click on it
// does; Left and Right select the shown tab before or after it, as Qt's tab bar does,
// and the keyboard stays on the strip. Once the keyboard has moved the focus in the window,
// a focus mark in focusMarkColor (set by the skin's style sheet:
// desk--TTaxTabControlTopPanel { qproperty-focusMarkColor: ...; }) frames the tab the
// keyboard is on.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QFontMetrics;
class QMenu;
class QPainter;

namespace desk {

class TTaxTab;
class TTaxPageControl;

// Event types of the tab control.
using TNotifyEvent = std::function<void(QObject* sender)>;
using TTabActiveNotify = std::function<void(QObject* sender, int tabIndex)>;
using TTabChangingEvent = std::function<void(QObject* sender, bool& allowChange)>;
using TMouseEvent =
    std::function<void(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TMouseMoveEvent =
    std::function<void(QObject* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y)>;

// The strip's height in a page control.
inline constexpr int kStripHeight = 24;

// Where the pieces sit on the picture sheet.
namespace skin {
inline constexpr int kSheetWidth = 340;
inline constexpr int kSheetHeight = 66;
inline constexpr int kCellWidth = 20;
inline constexpr int kPieceHeight = 24;
inline constexpr int kMiddleNormal = 286;
inline constexpr int kMiddleHot = 289;
inline constexpr int kMiddleActive = 292;
inline constexpr int kStripBackground = 295;
inline constexpr int kBorderColor = 298;
inline constexpr int kPageBackground = 301;
inline constexpr int kButtonTop = 50;
inline constexpr int kButtonSize = 16;
inline constexpr int kButtonPitch = 18;
inline constexpr int kListButtonLeft = 288;

// Left edges of the joint cells.
enum JointCell : int {
  kLeftNormal = 0,
  kRightNormal = 22,
  kLeftHot = 44,
  kRightHot = 66,
  kLeftActive = 88,
  kRightActive = 110,
  kNormalNormal = 132,
  kNormalHot = 154,
  kHotNormal = 176,
  kNormalActive = 198,
  kActiveNormal = 220,
  kHotActive = 242,
  kActiveHot = 264,
};
}  // namespace skin

class TTaxTabControlTopPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor focusMarkColor READ FocusMarkColor WRITE SetFocusMarkColor)
 public:
  // HoverCode values besides i + 1 (tab i) and 1000 + i + 1 (close area of tab i).
  static constexpr int kHoverNothing = -1000;
  static constexpr int kHoverToolbar = 0;
  static constexpr int kHoverClose = 1000;
  // MouseState values.
  static constexpr int kMouseNone = 0;
  static constexpr int kMouseOverSpot = 1;
  static constexpr int kMousePressed = 2;

  TTaxTabControlTopPanel(QWidget* owner, TTaxTab* pageOwner);
  ~TTaxTabControlTopPanel() override;

  const QStringList& Tabs() const { return tabs_; }
  void SetTabs(const QStringList& tabs);

  int TabIndex() const { return tabIndex_; }
  void SetTabIndex(int n);

  int RightMargin() const { return rightMargin_; }
  void SetRightMargin(int value);

  int ToolbarWidth() const { return toolbarWidth_; }
  int SavedToolbarWidth() const { return savedToolbarWidth_; }

  const QString& SkinFile() const { return skinFile_; }
  // Reads the sheet; a missing file or one that is not a sheet of at least 340 x 66
  // pixels raises EUI (SkinFile then holds the new name and no sheet is drawn).
  void SetSkinFile(const QString& file);
  const QImage& SkinBitmap() const { return skinBitmap_; }

  int MaxTabLength() const { return maxTabLength_; }
  void SetMaxTabLength(int value);

  bool ToolBarVisible() const { return toolBarVisible_; }
  void SetToolBarVisible(bool value);

  int HoverCode() const { return hoverCode_; }
  int MouseState() const { return mouseState_; }
  int ScrollStep() const { return scrollStep_; }
  int ScrollOffset() const { return scrollOffset_; }
  int PressScroll() const { return pressScroll_; }
  TTaxTab* PageOwner() const { return pageOwner_; }
  QMenu* TabListMenu() const { return tabListMenu_; }

  // Per-tab flags, indexed by tab number; a tab never set is shown, without close button.
  bool TabVisibleFlags(int i) const;
  void SetTabVisibleFlags(int i, bool value);
  bool CloseVisibleFlags(int i) const;
  void SetCloseVisibleFlags(int i, bool value);

  int TabsWidth() const;
  int VisibleWidth() const;
  int NextVisible(int i) const;
  int PrevVisible(int i) const;
  QRect ToolbarButtonRect() const;
  QRect FreeArea() const;
  QColor SkinBorderColor() const;
  // Asks the page owner to close tab i; numbers outside the tab list are ignored.
  void RequestClose(int i);

  // The shown tab the keyboard is on, -1 for none.
  int FocusedTab() const { return focusedTab_; }
  // Puts the keyboard on a shown tab (anything else: on none), scrolling it into view.
  void SetFocusedTab(int i);
  QColor FocusMarkColor() const { return focusMarkColor_; }
  void SetFocusMarkColor(const QColor& color);

  // The caption shortened with "..." to at most width pixels; empty when not even "..."
  // fits. Characters are kept whole.
  static QString FitCaption(const QFontMetrics& canvas, const QString& caption, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  friend class TTaxTab;
  friend class TTaxPageControl;

  enum class HitUse { Move, Press, Release };
  struct Hit {
    int tab = -1;
    bool close = false;
  };

  Hit HitTab(const QPoint& p, HitUse use) const;
  int HitCloseOnRelease(const QPoint& p) const;
  QRect CloseArea(int rightEdge, HitUse use) const;
  int HotTab() const;
  int LeftEndCell(int first, int hot) const;
  int RightJointCell(int i, int hot) const;
  void DrawTabRow(QPainter& painter, int rowHeight) const;
  void Press(const QPoint& p, Qt::KeyboardModifiers shift);
  void Release(const QPoint& p);
  void ShowTabList(const QPoint& p);
  void KeepInPlace();
  int StripWidth() const;
  // Sets TabIndex without asking or notifying anyone (used by the page control).
  void StoreTabIndex(int n);
  // Takes the Tab focus only while it shows a tab; a strip that no longer does lets the
  // focus go.
  void UpdateFocusPolicy();
  // The tab the keyboard goes to when the focus arrives for a reason other than Tab.
  int KeyboardStart() const;
  // The number of shown tabs before tab i (its place in the row).
  int ShownPosition(int i) const;
  QStringList tabs_{QStringLiteral("Tab1")};
  int tabIndex_ = 0;
  int rightMargin_ = 2;
  int toolbarWidth_ = 20;
  int savedToolbarWidth_ = 0;
  QString skinFile_;
  int maxTabLength_ = 50;
  bool toolBarVisible_ = true;
  QImage skinBitmap_;
  int hoverCode_ = kHoverNothing;
  int mouseState_ = kMouseNone;
  int scrollStep_ = 30;
  int scrollOffset_ = 0;
  int pressScroll_ = 0;
  QMenu* tabListMenu_ = nullptr;
  TTaxTab* pageOwner_ = nullptr;
  std::vector<bool> tabVisibleFlags_;
  std::vector<bool> closeVisibleFlags_;
  // The close area pressed last (tab number), -1 after any other press.
  int pressedClose_ = -1;
  // A left press was handed to the page owner; its moves and release follow it there.
  bool forwarding_ = false;
  int focusedTab_ = -1;
  QColor focusMarkColor_;
};

// The bordered panel that carries the strip. Descendants make the strip in
// CreateTabPanel and must call InitTabPanel from their constructor.
class TTaxTab : public QWidget {
  Q_OBJECT
 public:
  explicit TTaxTab(QWidget* parent = nullptr);
  ~TTaxTab() override;

  TTaxTabControlTopPanel* TabPanel() const { return tabPanel_; }

  int RightMargin() const;
  void SetRightMargin(int value);

  QColor BorderColor() const { return borderColor_; }
  void SetBorderColor(const QColor& value);

  // The control's colour: fills the area below the strip.
  QColor Color() const { return color_; }
  void SetColor(const QColor& value);

  // Kept for the owner; the strip draws its captions with its own default font.
  const QFont& Font() const { return font_; }
  void SetFont(const QFont& value);

  TTabActiveNotify OnTabActive;
  TNotifyEvent OnChange;
  TTabChangingEvent OnChanging;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

  virtual void SetTabIndex(int index);
  virtual void DoTabActive(int index);

 protected:
  virtual TTaxTabControlTopPanel* CreateTabPanel() = 0;
  virtual void BorderColorChanged() {}
  // The strip asks to close tab `index` (0 <= index < number of tabs).
  virtual void CloseTabRequested(int index) { (void)index; }
  // Lays out the children that fill the client area below the strip.
  virtual void AlignClientControls(const QRect& area) { (void)area; }

  // Makes the strip through CreateTabPanel and places it.
  void InitTabPanel();
  // Places the strip at the origin with the control's width, then the client children.
  void AlignControls();
  QRect ClientAreaRect() const;

  // Mouse handling shared by the control's own events and those the strip hands on.
  virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
  virtual void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, const QPoint& p);
  virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
  virtual void Click();
  virtual void DblClick();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class TTaxTabControlTopPanel;

  QColor borderColor_{0xA0, 0xA0, 0xA0};
  QColor color_{0xF0, 0xF0, 0xF0};
  QFont font_;
  TTaxTabControlTopPanel* tabPanel_ = nullptr;
  // A left press started on this control (or on the strip); its release may click.
  bool clicked_ = false;
};

}  // namespace desk
