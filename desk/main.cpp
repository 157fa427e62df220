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
#include <optional>

#include "common/consts.h"
#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/files.h"

namespace {

// Says a missing or damaged start-up file once, naming it, and keeps it in the log.
void TellStartUpFile(const char* format, const std::string& file) {
  const std::string text = plinth::FormatText(format, {plinth::NativePath(file)});
  std::fprintf(stderr, "Corvane: %s\n", text.c_str());
  common::TTaxLog::LogOrWarn(text);
  common::ShowInfo(QString::fromStdString(text));
}

// The files the desk starts from, read before any window. Without the Config folder there
// is neither skin nor picture to show a desk with, and system settings that cannot be
// parsed end the start: said once, the start ends with 1.
std::optional<int> CheckStartUpFiles() {
  const std::string config = common::GetConfigPath();
  if (!plinth::DirExists(config)) {
    TellStartUpFile(common::SFileNotExists, config);
    return 1;
  }
  const std::string settings = common::GetSysConfigFile();
  if (!plinth::FileExists(settings)) return std::nullopt;
  try {
    common::SysConfig();
  } catch (const std::exception& e) {
    common::LogFormatError(settings, e);
    TellStartUpFile(common::SFileFormatError, settings);
    return 1;
  }
  return std::nullopt;
}

// Missing system settings are said by the copy that starts the desk, which then starts with
// their defaults. (A start-up list that cannot be read is said when the desk reads it.)
void TellMissingSettings() {
  const std::string settings = common::GetSysConfigFile();
  if (!plinth::FileExists(settings)) TellStartUpFile(common::SFileNotExists, settings);
}

}  // namespace

int main(int argc, char** argv) {
  common::UseUtf8Locale();
  common::StartupMark("libraries loaded");
  desk::TCorvaneApplication app(argc, argv);
  desk::InitApplication(app);
  common::StartupMark("application ready");
  // The skin pictures are decoded while the settings are read and the desk is built; the
  // decoding is over before the application object goes, however the program ends.
  const surface::TPngPackPreload pictures;
  // Works out the fonts while the settings are read and the desk is built; waited for
  // before the application object goes.
  desk::TFontWarmUp fonts;

  // A settings file that cannot be read ends the program here, before any window.
  if (const std::optional<int> failed = CheckStartUpFiles()) return *failed;
  const std::string name = desk::InstanceName(common::SysConfig().ReadString("app_title"));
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

  TellMissingSettings();
  auto* deskWindow = new desk::TFrmDesk();
  common::StartupMark("desk built");
  deskWindow->show();
  const int code = app.exec();
  delete deskWindow;
  return code;
}
