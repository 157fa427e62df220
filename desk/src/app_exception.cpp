#include "app_exception.h"

#include <QFont>
#include <QStyleFactory>

#include "common/eventguard.h"
#include "common/fonts.h"

namespace desk {

std::string ExceptionLogText(const std::exception& e) { return common::ExceptionLogText(e); }

void AppException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  common::ReportException(e);
}

void AppExceptionUnknown() { common::ReportUnknownException(); }

void Abort() { throw EAbort(); }

void HandleCurrentException() {
  try {
    throw;
  } catch (const EAbort&) {
    // silent by design
  } catch (const std::exception& e) {
    AppException(e);
  } catch (...) {
    AppExceptionUnknown();
  }
}

TCorvaneApplication::TCorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The framework's widgets hand what their event handlers raise to the same handler.
  common::SetEventExceptionHandler(HandleCurrentException);
}

bool TCorvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleCurrentException();
    return false;
  }
}

void InitApplication(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  common::InstallFontStandIns();
  // The default font of the Chinese desktops the desk was made for. Widgets and pictures
  // without a font of their own (the tab captions among them) draw Chinese text in the
  // simplified-Chinese face, the same face the desk's own texts use, rather than in a
  // fallback chosen by the system locale.
  // Fonts derived from it (a bold label) keep to 宋体's single face.
  QFont font = common::DeskFont(QStringLiteral("宋体"));
  font.setPointSize(9);
  app.setFont(font);
}

}  // namespace desk
