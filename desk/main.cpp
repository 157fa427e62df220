// Corvane: the desk program. Refuses a second copy, then shows the desk until it closes.
#include "app_exception.h"
#include "common/config.h"
#include "common/dialogs.h"
#include "common/route.h"
#include "common/startup.h"
#include "common/utf8locale.h"
#include "font_warmup.h"
#include "frm_desk.h"
#include "install_recovery.h"
#include "instance_guard.h"
#include "surface/pngpack.h"

#include <cstdio>

int main(int argc, char** argv) {
  common::UseUtf8Locale();
  common::StartupMark("libraries loaded");
  desk::TCorvaneApplication app(argc, argv);
  desk::InitApplication(app);
  common::StartupMark("application ready");
  // The skin pictures are decoded while the settings are read and the desk is built; the
  // decoding is over before the application object goes, however the program ends.
  const common::TPngPackPreload pictures;
  // Works out the fonts while the settings are read and the desk is built; waited for
  // before the application object goes.
  desk::TFontWarmUp fonts;

  // A settings file that cannot be read ends the program here, before any window.
  std::string name;
  try {
    name = desk::InstanceName(common::SysConfig().ReadString("app_title"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Corvane: %s\n", e.what());
    common::ShowInfo(QString::fromUtf8(e.what()));
    return 1;
  }
  static desk::TInstanceGuard guard;
  if (!guard.Acquire(name) || !guard.AcquireFolder(common::GetAppPath())) {
    // A lock that cannot be taken safely refuses the start as well, saying why.
    if (!guard.Failure().empty()) {
      std::fprintf(stderr, "Corvane: %s\n", guard.Failure().c_str());
      common::ShowInfo(QString::fromStdString(guard.Failure()));
      return 1;
    }
    common::ShowInfo(QStringLiteral("程序已经运行!"));
    return 0;
  }
  // Before the desk uses the program folder's files: an install that ended halfway.
  desk::RecoverInterruptedInstall(argv);
  desk::TellUndoneInstall();

  auto* deskWindow = new desk::TFrmDesk();
  common::StartupMark("desk built");
  deskWindow->show();
  const int code = app.exec();
  delete deskWindow;
  return code;
}
