#include "frm_desk.h"

#include <functional>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include "app_exception.h"
#include "common/config.h"
#include "common/fonts.h"
#include "common/route.h"
#include "common/startup.h"
#include "common/uifuncs.h"
#include "plinth/cancel.h"
#include "plinth/handles.h"
#include "plinth/plugin.h"
#include "plinth/skin.h"
#include "surface/pngpack.h"
#include "tax_lua.h"

namespace desk {

TFrmDesk* FrmDesk = nullptr;

namespace {

// Left and top inclusive, right and bottom exclusive.
bool Contains(const common::TRect& r, const QPoint& p) {
  return p.x() >= r.Left && p.x() < r.Right && p.y() >= r.Top && p.y() < r.Bottom;
}

// Width of a window-icon picture of the picture pack.
int PictureWidth(const char* name) {
  const QImage* image = surface::PngPack().TakePNG(name, false);
  return image ? image->width() : 0;
}

}  // namespace

bool IsForm(const QWidget* control) {
  if (!control) return false;
  // What it was docked as holds, also once it has been taken out of its page.
  const QVariant docked = control->property(kFormProperty);
  if (docked.isValid()) return docked.toBool();
  return control->isWindow() || control->inherits("QDialog") || control->inherits("QMainWindow") ||
         control->inherits("common::TFrmBase");
}

TFrmDesk::TFrmDesk(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("FrmDesk");
  setWindowTitle("桌面");
  QFont f = common::DeskFont(QStringLiteral("宋体"));
  f.setPixelSize(12);
  setFont(f);
  resize(688, 453);
  FrmDesk = this;
  FormCreate();
  // Without its skinned surface the desk has no close icon: a plain window frame lets the
  // person close it.
  if (!skinBuilt_) setWindowFlag(Qt::FramelessWindowHint, false);
}

TFrmDesk::~TFrmDesk() {
  FormDestroy();
  if (FrmDesk == this) FrmDesk = nullptr;
}

void TFrmDesk::FormCreate() {
  const QString title = QString::fromStdString(common::SysConfig().ReadString("app_title"));
  setWindowTitle(title);
  QGuiApplication::setApplicationDisplayName(title);
  setMinimumSize(kDeskMinWidth, kDeskMinHeight);

  // Centred on the whole screen (not its work area); restoring comes back here until the
  // window is dragged.
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
  FNormalLeft = screen.x() + (screen.width() - kDeskMinWidth) / 2;
  FNormalTop = screen.y() + (screen.height() - kDeskMinHeight) / 2;
  setGeometry(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2, width(),
              height());
  // Qt widgets are double-buffered already. The application-wide handler is
  // TCorvaneApplication::notify, installed with the application object.

  // Each step on its own: a step that fails is reported (logged and shown) and the later
  // steps still run, so that the desk comes up with its start-up timers whatever failed.
  auto step = [](const std::function<void()>& run) {
    try {
      run();
    } catch (...) {
      HandleCurrentException();
    }
  };
  step([this] {
    FHostPlugin = std::make_unique<TUIPlugin>();
    plinth::Orvik().HostPlugin = FHostPlugin.get();
  });
  step([this] {
    skin_ = new plinth::TdmSkin(this);
    skin_->SetSkinFile(QString::fromStdString(common::GetConfigPath() + "Skin.Sys"));
  });
  step([this] { CreateSurface(); });
  step([this] { CreatePageCtrl(); });

  FMinimizeTimer = new QTimer(this);
  FMinimizeTimer->setInterval(150);
  connect(FMinimizeTimer, &QTimer::timeout, this, &TFrmDesk::MinimizeTimerTimer);

  FBootTimer = new QTimer(this);
  FBootTimer->setInterval(1);
  connect(FBootTimer, &QTimer::timeout, this, [this] {
    FBootTimer->stop();
    BootTimerTimer();
  });
  FBootTimer->start();

  FUpgradeTimer = new QTimer(this);
  FUpgradeTimer->setInterval(1);
  connect(FUpgradeTimer, &QTimer::timeout, this, [this] {
    FUpgradeTimer->stop();
    UpgradeTimerTimer();
  });
}

void TFrmDesk::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The desk is going, and the process with it: every job of every plug-in is cancelled,
  // so that none sends anything more and the plug-ins go at once.
  plinth::CancelAll();
  delete FMinimizeTimer;
  FMinimizeTimer = nullptr;
  delete FBootTimer;
  FBootTimer = nullptr;
  delete FUpgradeTimer;
  FUpgradeTimer = nullptr;

  if (plinth::Orvik().HostPlugin == FHostPlugin.get()) plinth::Orvik().HostPlugin = nullptr;
  FHostPlugin.reset();
  // The plug-ins go first, and with them the windows they made.
  plinth::Orvik_Free();
  // Then the surface, and with it the page control with its pages, the bench window and
  // every window still docked in a page or on the surface.
  FMaxIcon = nullptr;
  FWizard.reset();
}

void TFrmDesk::MinimizeTimerTimer() {
  FMinimizeTimer->stop();
  showMinimized();
}

// ---- surface and page control -----------------------------------------------------------

void TFrmDesk::CreateSurface() {
  FWizard = std::make_unique<surface::TUIWizard>();
  surface::TUIContainer* container = FWizard->Container();
  common::PlaceControl(container, this, common::TAlign::alClient);
  container->Layout();  // laid out once: its frame metrics are known from here on

  container->OnMouseDown = [this](QMouseEvent& e) { SurfaceMouseDown(e); };
  container->OnMouseMove = [this](QMouseEvent& e) { SurfaceMouseMove(e); };
  container->OnMouseUp = [this](QMouseEvent&) { DragMouseUp(); };
  container->OnDblClick = [this](QMouseEvent& e) { SurfaceDblClick(e); };

  // The window icons, right-aligned in the title band (negative lefts count from the
  // right edge), close icon outermost. Their widths are taken once, from the normal pictures.
  const int border = container->BorderPixel;
  auto* closeIcon = container->AddAction<surface::TUIcon>();
  closeIcon->Icon->NorPngFile = "close_01.png";
  closeIcon->Icon->MovPngFile = "close_02.png";
  closeIcon->Left = -border - PictureWidth("close_01.png");
  closeIcon->Top = border + 1;
  closeIcon->OnClick = [this](surface::TUIAction&) { CloseIconClick(); };

  FMaxIcon = container->AddAction<surface::TUIcon>();
  FMaxIcon->Icon->NorPngFile = "nor_01.png";
  FMaxIcon->Icon->MovPngFile = "nor_02.png";
  FMaxIcon->Left = closeIcon->Left - PictureWidth("nor_01.png");
  FMaxIcon->Top = border + 1;
  FMaxIcon->OnClick = [this](surface::TUIAction& icon) { WinIconClick(icon); };
  FMaxIcon->Tag = kStateMaximized;

  auto* minIcon = container->AddAction<surface::TUIcon>();
  minIcon->Icon->NorPngFile = "min_01.png";
  minIcon->Icon->MovPngFile = "min_02.png";
  minIcon->Left = FMaxIcon->Left - PictureWidth("min_01.png");
  minIcon->Top = border + 1;
  minIcon->OnClick = [this](surface::TUIAction& icon) { WinIconClick(icon); };
  minIcon->Tag = kStateMinimized;

  FWizard->Rebuild();
  skinBuilt_ = true;
}

void TFrmDesk::CreatePageCtrl() {
  surface::TUIContainer* container = DeskSurface();
  if (!container) return;
  FPageCtrl = new TTaxPageControl(container);
  FPageCtrl->move(3, 18);
  FPageCtrl->SetRightMargin(2);
  FPageCtrl->SetMaxTabLength(128);
  FPageCtrl->resize(container->width() - 6, container->WorkAreaHeight() - container->StatusHeight() - 20);
  container->SetAnchors(FPageCtrl, {true, true, true, true});
  FPageCtrl->SetSkinFile(QString::fromStdString(common::GetPicturesPath() + "PgSkin.bmp"));
  FPageCtrl->setObjectName("FPageCtrl");
  FPageCtrl->SetBorderColor(FPageCtrl->SkinBorderColor());

  FPageCtrl->OnClosePage = [this](TTaxTabSheet* page, bool& allow) { PageClose(page, allow); };
  FPageCtrl->OnMouseDown = [this](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    PageCtrlMouseDown(button, x, y);
  };
  FPageCtrl->OnMouseMove = [this](QObject*, Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
    PageCtrlMouseMove(x, y);
  };
  FPageCtrl->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { DragMouseUp(); };
  FPageCtrl->OnClick = [this](QObject*) { PageCtrlClick(); };
  FPageCtrl->OnDblClick = [this](QObject*) { PageCtrlDblClick(); };

  // The bench page: the first page, activated, then without close button and tab.
  auto* benchPage = new TTaxTabSheet(FPageCtrl);
  benchPage->SetPageControl(FPageCtrl);
  benchPage->SetCaption(QString::fromStdString(common::SysConfig().ReadString("bench_title")));
  benchPage->setObjectName("tbBench");
  FPageCtrl->SetActivePageIndex(0);

  FBench = new TFrmBench(this);
  common::EmbedForm(FBench, benchPage);

  benchPage->SetBtnCloseVisible(false);
  // Hiding the tab of the active and only page leaves no page active and the strip
  // collapsed, until a script activates a page.
  benchPage->SetTabVisible(false);
}

void TFrmDesk::FitBench() {
  QWidget* page = FBench ? FBench->parentWidget() : nullptr;
  if (!page) return;
  const QRect area = page->contentsRect();
  if (FBench->geometry() != area) FBench->setGeometry(area);
  surface::TUIContainer* container = FBench->BenchSurface();
  if (container && container->geometry() != FBench->rect()) container->setGeometry(FBench->rect());
}

// ---- window states ----------------------------------------------------------------------

void TFrmDesk::SetWinState(uint8_t state) {
  FWinState = state;
  switch (state) {
    case kStateNormal: setGeometry(FNormalLeft, FNormalTop, minimumWidth(), minimumHeight()); break;
    case kStateMinimized:
      if (FMinimizeTimer) FMinimizeTimer->start();
      break;
    case kStateMaximized:
      // The screen's available area, where it lies: panels at the top or left stay free.
      if (QScreen* s = screen()) setGeometry(s->availableGeometry());
      break;
    default: break;
  }
}

void TFrmDesk::WinIconClick(surface::TUIAction& icon) {
  SetWinState(static_cast<uint8_t>(icon.Tag));
  auto* picture = dynamic_cast<surface::TUIcon*>(&icon);
  if (icon.Tag == kStateMaximized) {
    icon.Tag = kStateNormal;
    if (picture) {
      picture->Icon->NorPngFile = "max_01.png";
      picture->Icon->MovPngFile = "max_02.png";
    }
  } else if (icon.Tag == kStateNormal) {
    icon.Tag = kStateMaximized;
    if (picture) {
      picture->Icon->NorPngFile = "nor_01.png";
      picture->Icon->MovPngFile = "nor_02.png";
    }
  }
  icon.Refresh(true);
}

void TFrmDesk::CloseIconClick() { close(); }

void TFrmDesk::ToggleMaximize() {
  if (FWinState == kStateNormal) FDragging = false;
  if (FMaxIcon) WinIconClick(*FMaxIcon);
}

void TFrmDesk::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Restored from the task bar: back to the state the window was minimised from, which
    // the maximise icon still tells.
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized) &&
        FWinState == kStateMinimized)
      FWinState = FMaxIcon && FMaxIcon->Tag == kStateNormal ? kStateMaximized : kStateNormal;
  }
  QWidget::changeEvent(event);
}

// ---- moving and double-clicks ---------------------------------------------------------

void TFrmDesk::SurfaceMouseDown(QMouseEvent& event) {
  if (event.button() != Qt::LeftButton || FWinState != kStateNormal) return;
  surface::TUIContainer* container = DeskSurface();
  const QPoint p = event.position().toPoint();
  if (container && Contains(container->TitleRect, p)) {
    FDragging = true;
    FDragStart = p;
  }
}

void TFrmDesk::SurfaceMouseMove(QMouseEvent& event) {
  const QPoint p = event.position().toPoint();
  DragTo(p.x(), p.y());
}

void TFrmDesk::DragTo(int x, int y) {
  if (!FDragging || FWinState != kStateNormal) return;
  // The point under the mouse stays under it: the control that reports the mouse moves
  // with the window.
  const QPoint to(pos().x() + x - FDragStart.x(), pos().y() + y - FDragStart.y());
  move(to);
  if (FWinState == kStateNormal) {
    FNormalLeft = to.x();
    FNormalTop = to.y();
  }
}

void TFrmDesk::DragMouseUp() { FDragging = false; }

void TFrmDesk::SurfaceDblClick(QMouseEvent& event) {
  surface::TUIContainer* container = DeskSurface();
  if (container && Contains(container->TitleRect, container->mapFromGlobal(event.globalPosition().toPoint())))
    ToggleMaximize();
  // The second press of the double-click neither presses an element nor starts a drag.
  Abort();
}

void TFrmDesk::PageCtrlMouseDown(Qt::MouseButton button, int x, int y) {
  if (button != Qt::LeftButton || FWinState != kStateNormal || !FPageCtrl) return;
  if (FPageCtrl->FreeStripRect().contains(x, y)) {
    FDragging = true;
    FDragStart = QPoint(x, y);
  }
}

void TFrmDesk::PageCtrlMouseMove(int x, int y) { DragTo(x, y); }

void TFrmDesk::PageCtrlClick() {
  FStripClicked = FPageCtrl && FPageCtrl->FreeStripRect().contains(FPageCtrl->mapFromGlobal(QCursor::pos()));
}

void TFrmDesk::PageCtrlDblClick() {
  if (FStripClicked) ToggleMaximize();
  Abort();
}

// ---- closing pages ----------------------------------------------------------------------

void TFrmDesk::PageClose(TTaxTabSheet* page, bool& allowClose) {
  allowClose = true;  // the desk never vetoes
  const int32_t handle = page ? page->Tag() : 0;
  // A window that is gone already (its plug-in was unloaded) has a stale handle.
  if (handle == 0 || !plinth::Handles().IsValid(handle)) return;
  QWidget* control = nullptr;
  try {
    control = plinth::Handles().Get<QWidget>(handle, "窗口控件");
  } catch (const plinth::EPlugin&) {
    return;
  }
  // Docked elsewhere since: not this page's any more.
  if (!page->isAncestorOf(control)) return;

  if (IsForm(control) && !control->property(kOnCloseProperty).toBool()) {
    // A form without its own close handling frees itself.
    delete control;
    return;
  }
  QPointer<QWidget> alive(control);
  if (IsForm(control)) control->close();  // runs the form's own close; it may free itself
  // The page goes; a window that lives on stays its plug-in's, hidden and without parent.
  if (alive && page->isAncestorOf(alive)) {
    alive->hide();
    alive->setParent(nullptr);
  }
}

// ---- start-up runs ----------------------------------------------------------------------

void TFrmDesk::BootTimerTimer() {
  FBootTimer->stop();
  // Without boot.xml the upgrade script and the usage report stay out as well.
  const bool booted = RunBootList();
  common::StartupMark("start-up scripts run");
  if (booted) FUpgradeTimer->start();
}

void TFrmDesk::UpgradeTimerTimer() {
  FUpgradeTimer->stop();
  RunUpgradeScript();
  common::StartupMark("upgrade script run");
}

}  // namespace desk
