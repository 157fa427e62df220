// The desk window: the program's one top-level window. It has no system frame: its
// skinned surface draws the title band with the close, maximise and minimise icons, and
// the desk moves, maximises and restores itself. The page control on the surface holds
// the bench page (tab hidden) and the pages that scripts create.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "frm_bench.h"
#include "surface/uicontainer.h"
#include "surface/uielements.h"
#include "tabs/taxpagecontrol.h"
#include "uiplugin.h"

class QMouseEvent;

namespace plinth {
class TdmSkin;
}

namespace desk {

// Window states.
inline constexpr uint8_t kStateNormal = 0;
inline constexpr uint8_t kStateMinimized = 1;
inline constexpr uint8_t kStateMaximized = 2;

class TFrmDesk : public QWidget {
  Q_OBJECT
 public:
  explicit TFrmDesk(QWidget* parent = nullptr);
  ~TFrmDesk() override;

  TUIPlugin* HostPlugin() const { return FHostPlugin.get(); }
  QTimer* MinimizeTimer() const { return FMinimizeTimer; }
  QTimer* BootTimer() const { return FBootTimer; }
  QTimer* UpgradeTimer() const { return FUpgradeTimer; }
  int NormalLeft() const { return FNormalLeft; }
  int NormalTop() const { return FNormalTop; }
  uint8_t WinState() const { return FWinState; }
  bool Dragging() const { return FDragging; }

  // The desk surface, the bench window and the page control; null when the desk's
  // creation stopped before them.
  surface::TUIContainer* DeskSurface() const { return FWizard ? FWizard->Container() : nullptr; }
  TFrmBench* Bench() const { return FBench; }
  TTaxPageControl* PageCtrl() const { return FPageCtrl; }
  // The maximise/restore icon of the title band.
  surface::TUIcon* MaxIcon() const { return FMaxIcon; }
  // False when the skinned surface could not be built: the window then has a plain frame.
  bool SkinBuilt() const { return skinBuilt_; }

  void MinimizeTimerTimer();

  // Qt holds back the resize events of hidden widgets, so while its page is hidden the
  // bench would keep an old size: this gives the bench and its surface their page's size
  // at once (the host requests on the bench call it first).
  void FitBench();

  // 0 normal: the minimum size at the normal position; 1 minimised: the application is
  // minimised 150 ms later; 2 maximised: the available area of the window's screen.
  // Any other value is only stored.
  void SetWinState(uint8_t state);
  // The click of the maximise and minimise icons: the state in the icon's Tag; the
  // maximise icon then offers the other state.
  void WinIconClick(surface::TUIAction& icon);
  void CloseIconClick();
  void ToggleMaximize();

  // Handlers of the surface's and the page control's mouse events.
  void SurfaceMouseDown(QMouseEvent& event);
  void SurfaceMouseMove(QMouseEvent& event);
  void DragMouseUp();
  void SurfaceDblClick(QMouseEvent& event);
  void PageCtrlMouseDown(Qt::MouseButton button, int x, int y);
  void PageCtrlMouseMove(int x, int y);
  void PageCtrlClick();
  void PageCtrlDblClick();
  // Asked before a page is closed: closes or frees the form docked in it. Never vetoes.
  void PageClose(TTaxTabSheet* page, bool& allowClose);

 protected:
  // The steps that build the surface and the page control, and the two start-up runs.
  virtual void CreateSurface();
  virtual void CreatePageCtrl();
  virtual void BootTimerTimer();
  virtual void UpgradeTimerTimer();

  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  // Moves the window by the mouse's way from where the drag began (normal state only).
  void DragTo(int x, int y);

  QPointer<TFrmBench> FBench;
  QTimer* FMinimizeTimer = nullptr;
  QTimer* FBootTimer = nullptr;
  QTimer* FUpgradeTimer = nullptr;
  std::unique_ptr<surface::TUIWizard> FWizard;
  uint8_t FWinState = kStateNormal;
  int FNormalLeft = 0;
  int FNormalTop = 0;
  bool FDragging = false;
  QPoint FDragStart;
  QPointer<TTaxPageControl> FPageCtrl;
  std::unique_ptr<TUIPlugin> FHostPlugin;
  surface::TUIcon* FMaxIcon = nullptr;
  bool FStripClicked = false;
  plinth::TdmSkin* skin_ = nullptr;
  bool destroyed_ = false;
  bool skinBuilt_ = false;  // the skinned surface with its window icons stands
};

// The one desk window, set while it exists.
extern TFrmDesk* FrmDesk;

// Minimum size of the desk window.
inline constexpr int kDeskMinWidth = 800;
inline constexpr int kDeskMinHeight = 600;

// Dynamic properties of the windows docked into pages:
// kFormProperty tells whether a control was docked as a form (a window of its own);
// kOnCloseProperty, set true by a form that handles its own closing (it reimplements
// closeEvent), has closing its page send it a close instead of freeing it.
inline constexpr const char* kFormProperty = "corvaneForm";
inline constexpr const char* kOnCloseProperty = "corvaneOnClose";

// Whether the control is a form: a window of its own, a dialog, a main window, a base
// form, or a control docked as one.
bool IsForm(const QWidget* control);

}  // namespace desk
