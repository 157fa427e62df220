#include "app_exception.h"

#include <QFont>
#include <QStyleFactory>

#include "common/eventguard.h"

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
  // The forms ask for "宋体"; Noto CJK stands in for it.
  QFont::insertSubstitutions("宋体", {"Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Zen Hei"});
  QFont::insertSubstitutions("SimSun", {"Noto Sans CJK SC", "Noto Serif CJK SC"});
  // The default font of the Chinese desktops the desk was made for. Widgets and pictures
  // without a font of their own (the tab captions among them) draw Chinese text in the
  // simplified-Chinese face, the same face the desk's own texts use, rather than in a
  // fallback chosen by the system locale.
  app.setFont(QFont(QStringLiteral("宋体"), 9));
}

}  // namespace desk
