#include "frm_desk.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app_exception.h"
#include "common/config.h"
#include "common/route.h"
#include "plinth/plugin.h"
#include "plinth/skin.h"
#include "tax_lua.h"

namespace desk {

TFrmDesk* FrmDesk = nullptr;

TFrmDesk::TFrmDesk(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("FrmDesk");
  setWindowTitle("桌面");
  QFont f("宋体");
  f.setPixelSize(12);
  setFont(f);
  resize(688, 453);
  FrmDesk = this;
  FormCreate();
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

  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
  FNormalLeft = (screen.width() - kDeskMinWidth) / 2;
  FNormalTop = (screen.height() - kDeskMinHeight) / 2;
  setGeometry(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2, width(),
              height());
  // Qt widgets are double-buffered already. The application-wide handler is
  // TCorvaneApplication::notify, installed with the application object.

  try {
    FHostPlugin = std::make_unique<TUIPlugin>();
    plinth::Orvik().HostPlugin = FHostPlugin.get();

    FSkin = new plinth::TdmSkin(this);
    FSkin->SetSkinFile(QString::fromStdString(common::GetConfigPath() + "Skin.Sys"));

    CreateSurface();
    CreatePageCtrl();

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
  } catch (...) {
    // The rest of the set-up is skipped; the desk window is still shown.
    HandleCurrentException();
  }
}

void TFrmDesk::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  delete FMinimizeTimer;
  FMinimizeTimer = nullptr;
  delete FBootTimer;
  FBootTimer = nullptr;
  delete FUpgradeTimer;
  FUpgradeTimer = nullptr;

  if (plinth::Orvik().HostPlugin == FHostPlugin.get()) plinth::Orvik().HostPlugin = nullptr;
  FHostPlugin.reset();
  plinth::Orvik_Free();
  // The surface, the page control and whatever is docked in them go with the window's children.
}

void TFrmDesk::MinimizeTimerTimer() {
  FMinimizeTimer->stop();
  showMinimized();
}

void TFrmDesk::CreateSurface() {}

void TFrmDesk::CreatePageCtrl() {}

void TFrmDesk::BootTimerTimer() {
  FBootTimer->stop();
  // Without boot.xml the upgrade script and the usage report stay out as well.
  if (RunBootList()) FUpgradeTimer->start();
}

void TFrmDesk::UpgradeTimerTimer() {
  FUpgradeTimer->stop();
  RunUpgradeScript();
}

}  // namespace desk
