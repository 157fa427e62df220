#include "surface/uicontainer.h"

#include <strings.h>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/consts.h"
#include "common/eventguard.h"
#include "common/fonts.h"
#include "common/startup.h"
#include "plinth/document.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/handles.h"
#include "plinth/plugin.h"
#include "surface/pngpack.h"

namespace surface {

namespace {

constexpr const char* kDefClickLocation = "TUIAction.DefClick(Sender: TObject)";
constexpr const char* kDockLocation = "TUIContainer.DockControl(ADoc: TBSONDocument)";

// How long a surface keeps its composite after its last paint.
std::chrono::milliseconds g_compositeKeepTime{10000};

// Wraps a position into [−size, size): (value + size) mod size with the sign of the dividend.
int WrapInto(int32_t value, int size) {
  if (size <= 0) return value;
  return static_cast<int>((static_cast<int64_t>(value) + size) % size);
}

// A picture of the process-wide pack; a name the pack cannot serve raises there.
const QImage& PackPicture(const std::string& name, bool reload = false) {
  const QImage* image = PngPack().TakePNG(name, reload);
  if (!image) throw plinth::EUI(common::SFileNotExists, {name}, "TUIContainer.Layout");
  return *image;
}

bool HasPngExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of("/\\:");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
  return strcasecmp(fileName.c_str() + dot, ".png") == 0;
}

bool Contains(const common::TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

bool IsForm(const QWidget* control) {
  return control->isWindow() || control->inherits("QDialog") || control->inherits("QMainWindow");
}

QImage NewSurfaceImage(int w, int h) { return QImage(w, h, QImage::Format_RGB32); }

// The click an element starts with; a click of the element's owner replaces it.
struct TDefaultClick {
  TUIAction* element;
  void operator()(TUIAction&) const { element->DefClick(); }
};

// The focus mark: a line this wide, this far outside the element.
constexpr int kMarkWidth = 2;
constexpr int kMarkGap = 1;

// A key that presses the element the keyboard is on: Enter (either) or Space, alone.
bool IsEnter(const QKeyEvent& e) {
  return (e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter) &&
         (e.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
bool IsSpace(const QKeyEvent& e) { return e.key() == Qt::Key_Space && e.modifiers() == Qt::NoModifier; }

}  // namespace

// ---- TUIAction -------------------------------------------------------------------------

TUIAction::TUIAction(TUIContainer* container) : Container(container) { OnClick = TDefaultClick{this}; }

TUIAction::~TUIAction() = default;

void TUIAction::Paint() {
  if (State == 0)
    PaintNormal();
  else if (State == 1)
    PaintHover();
}

QImage& TUIAction::Canvas() const { return Container->Composite; }

void TUIAction::Erase() {
  QImage& canvas = Canvas();
  if (canvas.isNull()) return;
  const QRect r = BoundsRect.ToQRect();
  const QImage& background = Container->Background;
  if (background.size() == canvas.size()) {
    QPainter p(&canvas);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(r, background, r);
  } else {
    // No element-free copy is kept: the same drawing, within the element's rectangle, of
    // the background picture as last rendered.
    Container->DrawFrame(canvas, false, r & canvas.rect(), false);
  }
}

void TUIAction::Redraw(bool invalidate) {
  if (Container->width() == 0 || Container->height() == 0) return;
  if (Visible && !Canvas().isNull()) Paint();
  if (invalidate) Container->update(BoundsRect.ToQRect());
}

void TUIAction::SetState(uint8_t newState) {
  if (newState == State) return;
  State = newState;
  Redraw(true);
}

void TUIAction::Refresh(bool invalidate) {
  if (Container->width() != 0 && Container->height() != 0) {
    Layout();
    Redraw(invalidate);
  }
  // The element is complete now (its owner refreshes it once it has set it up).
  Container->UpdateFocusPolicy();
}

int TUIAction::WrappedX() const { return WrapInto(Left, Container->width()); }
int TUIAction::WrappedY() const { return WrapInto(Top, Container->height()); }

void TUIAction::DefClick() {
  const std::string plugin = Doc.GetString("plugin");
  if (!plugin.empty()) {
    if (Doc.HasItem("req_id")) Doc.SetInt(plinth::kReqCmd, Doc.GetInt("req_id"));
    if (strcasecmp(plugin.c_str(), "uip") == 0) {
      plinth::Orvik().Invoke("uip", Doc);
      return;
    }
    if (!plinth::FileExists(plinth::ResolvePluginFile(plugin)))
      throw plinth::EUI(common::SFileNotExists, {plinth::ResolvePluginFile(plugin)}, kDefClickLocation);
    plinth::Orvik().Invoke(plugin, Doc);
    return;
  }
  const std::string luaf = Doc.GetString("luaf");
  if (luaf.empty()) return;
  if (!plinth::FileExists(luaf))
    throw plinth::EUI(common::SFileNotExists, {plinth::NativePath(luaf)}, kDefClickLocation);
  Doc.SetInt(plinth::kReqCmd, 103);  // the host's desk::req::kRunLuaFile (desk/src/uiplugin.h)
  plinth::Orvik().Invoke("uip", Doc);
}

bool TUIAction::Pressable() const {
  if (!Visible || !OnClick) return false;
  if (!OnClick.target<TDefaultClick>()) return true;
  return !Doc.GetString("plugin").empty() || !Doc.GetString("luaf").empty();
}

// ---- TUIContainer ----------------------------------------------------------------------

TUIContainer::TUIContainer(QWidget* owner) : QWidget(owner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  // The skin's style sheet may set another; this one stands out from light backgrounds.
  focusMarkColor_ = palette().color(QPalette::Highlight).darker(160);
  keepTimer_.setSingleShot(true);
  connect(&keepTimer_, &QTimer::timeout, this, [this] { ReleaseComposite(); });
  common::InstallFontStandIns();
}

TUIContainer::~TUIContainer() {
  // A handle handed out for the background must not outlive it.
  if (const int32_t handle = plinth::Handles().Find(&Background)) plinth::Handles().Release(handle);
  ClearActions();
}

void TUIContainer::Rebuild() {
  if (width() != 0 && height() != 0) {
    Layout();
    Render();
  }
}

void TUIContainer::Layout() {
  const int w = width();
  const int h = height();
  if (!HoldsComposite()) {
    Composite = QImage();  // a hidden surface is drawn at its first paint
  } else if (Composite.size() != QSize(w, h)) {
    Composite = NewSurfaceImage(w, h);
    Composite.fill(Qt::black);
  }
  if (keepBackground_ && Background.size() != QSize(w, h)) {
    Background = NewSurfaceImage(w, h);
    Background.fill(Qt::black);
  }
  FullRect = {0, 0, w, h};
  BorderPixel = ShowBorder ? PackPicture("border_dot.png").width() : 0;
  const int b = BorderPixel;
  if (ShowTitle)
    TitleRect = {b, b, w - b, b + PackPicture("top_c.png").height()};
  else
    TitleRect = {b, b, b, b};
  if (ShowStatus)
    StatusRect = {b, h - b - PackPicture("bottom_c.png").height(), w - b, h - b};
  else
    StatusRect = {w - b, h - b, w - b, h - b};
  ContentRect = {b, b + TitleHeight(), w - b, h - b - StatusHeight()};
  WorkAreaRect = {b, b, w - b, h - b};
}

void TUIContainer::Render() {
  if (FullRect.Width() <= 0 || FullRect.Height() <= 0) return;
  released_ = false;
  if (!HoldsComposite()) Composite = QImage();
  // The background file is read again once per render.
  bool reload = true;
  if (!Composite.isNull()) {
    DrawFrame(Composite, true, Composite.rect(), reload);
    reload = false;
  }
  if (keepBackground_ && !Background.isNull()) DrawFrame(Background, false, Background.rect(), reload);
  PaintElements();
}

void TUIContainer::DrawFrame(QImage& target, bool border, const QRect& area, bool reload) {
  if (area.isEmpty()) return;
  const int w = target.width();
  const int h = target.height();
  const int b = BorderPixel;
  const bool whole = area == target.rect();
  // The whole picture is cleared by the picture itself, many times faster than a painter's
  // fill of the same pixels.
  if (whole) target.fill(Qt::black);
  QPainter p(&target);
  if (!whole) {
    // Stretching takes the nearest source pixel for each target pixel, so a clipped drawing
    // gives the very pixels of the whole one.
    p.setClipRect(area);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(area, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (border && ShowBorder) {
    const QImage& dot = PackPicture("border_dot.png");
    p.drawImage(QRect(0, 0, w, b), dot);
    p.drawImage(QRect(0, 0, b, h), dot);
    p.drawImage(QRect(w - b, 0, b, h), dot);
    p.drawImage(QRect(0, h - b, w, b), dot);
  }
  const bool own = plinth::FileExists(backgroundFile_) && HasPngExtension(backgroundFile_);
  p.drawImage(WorkAreaRect.ToQRect(), PackPicture(own ? backgroundFile_ : "bg.png", reload));
  if (!IsPointRect(TitleRect)) p.drawImage(TitleRect.ToQRect(), PackPicture("top_c.png"));
  if (!IsPointRect(StatusRect)) p.drawImage(StatusRect.ToQRect(), PackPicture("bottom_c.png"));
}

void TUIContainer::BuildComposite() {
  const QScopedValueRollback<bool> building(building_, true);
  Composite = NewSurfaceImage(FullRect.Width(), FullRect.Height());
  if (!released_) {
    Render();
    return;
  }
  // What was shown before the release: the background picture as the pack holds it, and
  // the kept Background is left as it is.
  released_ = false;
  DrawFrame(Composite, true, Composite.rect(), false);
  PaintElements();
}

void TUIContainer::ReleaseComposite() {
  if (building_ || Composite.isNull()) return;
  keepTimer_.stop();
  Composite = QImage();
  released_ = true;
#ifdef __GLIBC__
  // A picture of this size may lie inside the heap (the C library maps large blocks of their
  // own only up to a size it adjusts as it goes); the heap's free pages go back to the system.
  malloc_trim(0);
#endif
}

std::chrono::milliseconds TUIContainer::CompositeKeepTime() { return g_compositeKeepTime; }
void TUIContainer::SetCompositeKeepTime(std::chrono::milliseconds time) { g_compositeKeepTime = time; }

void TUIContainer::EnsureBackground() {
  keepBackground_ = true;
  const QSize size(FullRect.Width(), FullRect.Height());
  if (Background.size() == size) return;
  Background = NewSurfaceImage(size.width(), size.height());
  try {
    DrawFrame(Background, false, Background.rect(), true);  // black first, then the frame
  } catch (const plinth::EUI&) {
    // A missing picture: what was drawn stays, as after a failed render.
  }
}

void TUIContainer::RemoveAction(TUIAction* element) {
  if (element == hotAction_) hotAction_ = nullptr;
  if (element == spacePressed_) spacePressed_ = nullptr;
  if (element == focusedAction_) SetFocusedAction(nullptr);
  auto it = std::find_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.get() == element; });
  if (it != actions_.end()) actions_.erase(it);
  UpdateFocusPolicy();
}

void TUIContainer::ClearActions() {
  hotAction_ = nullptr;
  spacePressed_ = nullptr;
  SetFocusedAction(nullptr);
  actions_.clear();
  UpdateFocusPolicy();
}

bool TUIContainer::HitTest(int x, int y, int kind) {
  TUIAction* hit = nullptr;
  for (const auto& a : actions_) {
    if (a->Visible && Contains(a->BoundsRect, x, y)) {
      hit = a.get();
      break;
    }
  }
  if (!hit) {
    SetHotAction(nullptr);
    unsetCursor();
    return false;
  }
  if (kind == 1) {
    setCursor(Qt::PointingHandCursor);
    SetHotAction(hit);
  } else if (kind == 2) {
    Press(*hit);
  }
  return true;
}

void TUIContainer::Press(TUIAction& element) {
  if (!element.OnClick) return;
  // A copy: the handler may replace the element's OnClick while it runs.
  auto click = element.OnClick;
  click(element);
}

void TUIContainer::SetHotAction(TUIAction* element) {
  if (element == hotAction_) return;
  if (hotAction_) hotAction_->SetState(0);
  hotAction_ = element;
  if (element) element->SetState(1);
}

void TUIContainer::PaintElements() {
  // By index: painting never adds elements, but stays safe if it did.
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->Refresh(false);
  UpdateFocusPolicy();
}

// ---- the keyboard ----------------------------------------------------------------------

bool TUIContainer::Covered(const TUIAction& element) const {
  const QRect bounds = element.BoundsRect.ToQRect();
  for (const QObject* child : children()) {
    const auto* control = qobject_cast<const QWidget*>(child);
    if (control && !control->isHidden() && control->geometry().contains(bounds)) return true;
  }
  return false;
}

std::vector<TUIAction*> TUIContainer::TabOrder() const {
  std::vector<TUIAction*> order;
  for (const auto& a : actions_)
    if (a->Pressable() && a->BoundsRect.Width() > 0 && a->BoundsRect.Height() > 0 && !Covered(*a))
      order.push_back(a.get());
  std::stable_sort(order.begin(), order.end(), [](const TUIAction* a, const TUIAction* b) {
    if (a->BoundsRect.Top != b->BoundsRect.Top) return a->BoundsRect.Top < b->BoundsRect.Top;
    return a->BoundsRect.Left < b->BoundsRect.Left;
  });
  return order;
}

QRect TUIContainer::FocusMarkRect(const TUIAction& element) const {
  const int out = kMarkWidth + kMarkGap;
  const QRect bounds = element.BoundsRect.ToQRect();
  QRect mark = bounds.adjusted(-out, -out, out, out);
  if (WorkAreaRect.Width() > 0 && WorkAreaRect.Height() > 0) mark &= WorkAreaRect.ToQRect();
  // A control beside the element would hide a side of the mark: that side moves in.
  for (const QObject* child : children()) {
    const auto* control = qobject_cast<const QWidget*>(child);
    if (!control || control->isHidden()) continue;
    const QRect r = control->geometry();
    if (!r.intersects(mark) || r.intersects(bounds)) continue;
    if (r.top() >= bounds.bottom() + 1)
      mark.setBottom(std::min(mark.bottom(), r.top() - 1));
    else if (r.bottom() < bounds.top())
      mark.setTop(std::max(mark.top(), r.bottom() + 1));
    else if (r.left() >= bounds.right() + 1)
      mark.setRight(std::min(mark.right(), r.left() - 1));
    else if (r.right() < bounds.left())
      mark.setLeft(std::max(mark.left(), r.right() + 1));
  }
  return mark;
}

void TUIContainer::SetFocusedAction(TUIAction* element) {
  if (element == focusedAction_) return;
  if (focusedAction_) update(FocusMarkRect(*focusedAction_));
  focusedAction_ = element;
  spacePressed_ = nullptr;
  if (focusedAction_) update(FocusMarkRect(*focusedAction_));
}

void TUIContainer::SetFocusMarkColor(const QColor& color) {
  if (color == focusMarkColor_) return;
  focusMarkColor_ = color;
  if (focusedAction_ && hasFocus()) update(FocusMarkRect(*focusedAction_));
}

void TUIContainer::UpdateFocusPolicy() {
  const std::vector<TUIAction*> order = TabOrder();
  if (focusedAction_ && std::find(order.begin(), order.end(), focusedAction_) == order.end()) SetFocusedAction(nullptr);
  setFocusPolicy(order.empty() ? Qt::NoFocus : Qt::TabFocus);
}

void TUIContainer::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // A control placed over an element, or taken away from one.
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) UpdateFocusPolicy();
}

void TUIContainer::focusInEvent(QFocusEvent* event) {
  common::GuardEvent([&] {
    const std::vector<TUIAction*> order = TabOrder();
    switch (event->reason()) {
      case Qt::BacktabFocusReason: SetFocusedAction(order.empty() ? nullptr : order.back()); break;
      case Qt::TabFocusReason: SetFocusedAction(order.empty() ? nullptr : order.front()); break;
      case Qt::ActiveWindowFocusReason:
      case Qt::PopupFocusReason:
      case Qt::MenuBarFocusReason:
        // The window comes back: the keyboard is where it was, if anywhere (the next Tab
        // then goes to the first element).
        break;
      default:
        // Given to the surface (its page shown): the keyboard goes to its first element.
        if (!focusedAction_) SetFocusedAction(order.empty() ? nullptr : order.front());
        break;
    }
    if (focusedAction_) update(FocusMarkRect(*focusedAction_));
  });
  QWidget::focusInEvent(event);
}

void TUIContainer::focusOutEvent(QFocusEvent* event) {
  spacePressed_ = nullptr;
  if (focusedAction_) update(FocusMarkRect(*focusedAction_));
  QWidget::focusOutEvent(event);
}

bool TUIContainer::focusNextPrevChild(bool next) {
  // Tab inside a control of the surface (a docked window) is the window's matter.
  if (!hasFocus()) return QWidget::focusNextPrevChild(next);
  const std::vector<TUIAction*> order = TabOrder();
  const auto at = std::find(order.begin(), order.end(), focusedAction_);
  if (at != order.end() || !focusedAction_) {
    ptrdiff_t i = at == order.end() ? (next ? -1 : static_cast<ptrdiff_t>(order.size())) : at - order.begin();
    i += next ? 1 : -1;
    if (i >= 0 && i < static_cast<ptrdiff_t>(order.size())) {
      // A move by the keyboard: from now on the window shows where the keyboard is.
      window()->setAttribute(Qt::WA_KeyboardFocusChange);
      SetFocusedAction(order[static_cast<size_t>(i)]);
      return true;
    }
  }
  // Past the last element: on to the window's next control.
  QPointer<TUIContainer> self(this);
  const bool moved = QWidget::focusNextPrevChild(next);
  if (self && hasFocus()) {
    // The surface is the window's only stop: round again from the other end.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    SetFocusedAction(order.empty() ? nullptr : next ? order.front() : order.back());
    return true;
  }
  return moved;
}

void TUIContainer::keyPressEvent(QKeyEvent* event) {
  TUIAction* element = focusedAction_;
  if (!element || !(IsEnter(*event) || IsSpace(*event))) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // Held down, the key presses once.
  if (event->isAutoRepeat()) return;
  if (IsSpace(*event)) {
    // Space presses on its release, as on a button.
    spacePressed_ = element;
    return;
  }
  common::GuardEvent([&] { Press(*element); });
}

void TUIContainer::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !spacePressed_) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  event->accept();
  TUIAction* element = spacePressed_;
  spacePressed_ = nullptr;
  if (element == focusedAction_) common::GuardEvent([&] { Press(*element); });
}

void TUIContainer::DockControl(const plinth::TBSONDocument& doc) {
  QWidget* control = plinth::Handles().Get<QWidget>(doc.GetInt("inst"), "窗口控件");
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) throw plinth::EUI("停靠区域的宽度或高度为0，不能停靠窗口控件", kDockLocation);
  if (control == this || control->isAncestorOf(this)) throw plinth::EUI("窗口控件不能停靠到它自己之中", kDockLocation);
  const bool form = IsForm(control);
  // A form becomes a plain child, without frame or title.
  control->setParent(this, form ? Qt::Widget : control->windowFlags());
  const int top = WrapInto(doc.GetInt("top"), h);
  const int left = WrapInto(doc.GetInt("left"), w);
  control->setGeometry(left, top, std::max(0, doc.GetInt("width")), std::max(0, doc.GetInt("height")));
  SetAnchors(control, ParseAnchors(doc.GetString("anchors")));
  control->show();
}

void TUIContainer::SetBackgroundFile(const std::string& fileName) {
  if (!plinth::FileExists(fileName) || fileName == backgroundFile_) return;
  backgroundFile_ = fileName;
  Rebuild();
}

void TUIContainer::paintEvent(QPaintEvent* event) {
  // A surface laid out while hidden (or not yet painted) gets its picture now.
  common::GuardEvent([&] {
    if (FullRect.Width() > 0 && FullRect.Height() > 0 && Composite.size() != QSize(FullRect.Width(), FullRect.Height()))
      BuildComposite();
  });
  common::GuardEvent([&] {
    QPainter p(this);
    // Rectangle by rectangle: inside one rectangle the painter copies the picture straight,
    // while over a clip that child windows cut into pieces it blends it span by span, and
    // for a large surface on helper threads.
    for (const QRect& dirty : event->region()) {
      p.setClipRect(dirty);
      if (!Composite.rect().contains(dirty)) p.fillRect(dirty, palette().window());
      if (!Composite.isNull()) p.drawImage(dirty.topLeft(), Composite, dirty);
    }
    // The keyboard's mark, over the composite, once the keyboard has moved the focus in this
    // window (as Qt's styles show their focus frames).
    if (focusedAction_ && focusedAction_->Visible && hasFocus() &&
        window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
      p.setClipRegion(event->region());
      p.setRenderHint(QPainter::Antialiasing, false);
      QPen pen(focusMarkColor_, kMarkWidth);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // A pen of even width straddles the path: the line lies within the mark's rectangle.
      const QRectF line = QRectF(FocusMarkRect(*focusedAction_)).adjusted(1, 1, -1, -1);
      p.drawRect(line);
    }
  });
  if (!Composite.isNull()) keepTimer_.start(g_compositeKeepTime);
  if (!painted_) {
    painted_ = true;
    // The first paint of the desk's or the bench's surface, for measuring start-up.
    const QWidget* owner = parentWidget() ? parentWidget() : this;
    common::StartupMark(("surface painted: " + owner->objectName()).toUtf8().constData());
  }
}

void TUIContainer::resizeEvent(QResizeEvent*) {
  common::GuardEvent([&] {
    anchorLayout_.Apply();
    Rebuild();
  });
}

void TUIContainer::PressAt(QMouseEvent& event) {
  const QPoint pos = event.position().toPoint();
  QPointer<TUIContainer> self(this);
  if (HitTest(pos.x(), pos.y(), 2)) return;
  if (self && OnMouseDown) OnMouseDown(event);
}

void TUIContainer::mousePressEvent(QMouseEvent* event) {
  common::GuardEvent([&] { PressAt(*event); });
}

void TUIContainer::mouseMoveEvent(QMouseEvent* event) {
  common::GuardEvent([&] {
    const QPoint pos = event->position().toPoint();
    if (!HitTest(pos.x(), pos.y(), 1) && OnMouseMove) OnMouseMove(*event);
  });
}

void TUIContainer::mouseReleaseEvent(QMouseEvent* event) {
  common::GuardEvent([&] {
    if (OnMouseUp) OnMouseUp(*event);
  });
}

void TUIContainer::mouseDoubleClickEvent(QMouseEvent* event) {
  common::GuardEvent([&] {
    if (OnDblClick)
      OnDblClick(*event);
    else
      PressAt(*event);
  });
}

// ---- TUIWizard -------------------------------------------------------------------------

TUIWizard::TUIWizard() : container_(new TUIContainer(nullptr)) {}

TUIWizard::~TUIWizard() { delete container_.data(); }

void TUIWizard::Rebuild() {
  if (container_) container_->Rebuild();
}

}  // namespace surface
