#include "browser.h"

#include <QProcess>
#include <set>

#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/inifile.h"
#include "common/log.h"
#include "common/route.h"
#include "plinth/files.h"

namespace portway {

namespace {

// The openers still running.
std::set<QProcess*>& Openers() {
  static std::set<QProcess*> openers;
  return openers;
}

void TellNoBrowser() {
  common::TTaxLog::LogOrWarn(kNoBrowser);
  common::ShowError(QString::fromUtf8(kNoBrowser));
}

}  // namespace

std::string BrowserSetting() {
  try {
    return common::IniReadString(common::GetConfigPath() + "Webrelay.ini", "Browser", "Path");
  } catch (const common::EIniFileException&) {
    return {};  // a settings file that cannot be read names no browser
  }
}

void OpenInBrowser(const std::string& address) {
  const std::string setting = BrowserSetting();
  if (!setting.empty()) {
    // The browser itself: started on its own, it lives on whatever happens to the desk.
    const std::string program = plinth::ProgramFile(setting);
    if (program.empty() || !QProcess::startDetached(QString::fromStdString(program), {QString::fromStdString(address)}))
      common::GuardEvent([] { TellNoBrowser(); });
    return;
  }
  // The desktop's opener hands the address on and ends: it is watched until then, and an
  // opener that cannot start or ends in failure found no browser.
  auto* opener = new QProcess();
  Openers().insert(opener);
  // A text of its own (not a literal of this library): the opener may outlive the library.
  opener->setProgram(QString::fromLatin1("xdg-open"));
  opener->setArguments({QString::fromStdString(address)});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  auto done = [opener](bool failed) {
    if (!Openers().erase(opener)) return;
    opener->disconnect();
    opener->deleteLater();
    if (failed) common::GuardEvent([] { TellNoBrowser(); });
  };
  QObject::connect(opener, &QProcess::errorOccurred, [done](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) done(true);
  });
  QObject::connect(opener, &QProcess::finished, [done](int code, QProcess::ExitStatus status) {
    done(status != QProcess::NormalExit || code != 0);
  });
  opener->start();
}

void ForgetBrowserStarts() {
  for (QProcess* opener : Openers()) {
    opener->disconnect();
    opener->setParent(nullptr);
    // Ending the opener leaves the browser it started open.
    opener->deleteLater();
  }
  Openers().clear();
}

}  // namespace portway
