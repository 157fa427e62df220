// The desk window: the program's one top-level window.
#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "uiplugin.h"

namespace plinth {
class TdmSkin;
}

namespace desk {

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

  void MinimizeTimerTimer();

 protected:
  // The steps that build the surface and the page control, and the two start-up runs.
  // They are filled as the desk surface, the page control and the script bridge arrive.
  virtual void CreateSurface();
  virtual void CreatePageCtrl();
  virtual void BootTimerTimer();
  virtual void UpgradeTimerTimer();

 private:
  void FormCreate();
  void FormDestroy();

  QTimer* FMinimizeTimer = nullptr;
  QTimer* FBootTimer = nullptr;
  QTimer* FUpgradeTimer = nullptr;
  uint8_t FWinState = 0;
  int FNormalLeft = 0;
  int FNormalTop = 0;
  bool FDragging = false;
  QPoint FDragStart;
  std::unique_ptr<TUIPlugin> FHostPlugin;
  bool FStripClicked = false;
  plinth::TdmSkin* FSkin = nullptr;
  bool destroyed_ = false;
};

// The one desk window, set while it exists.
extern TFrmDesk* FrmDesk;

// Minimum size of the desk window.
inline constexpr int kDeskMinWidth = 800;
inline constexpr int kDeskMinHeight = 600;

}  // namespace desk
