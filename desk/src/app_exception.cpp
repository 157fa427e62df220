#include "app_exception.h"

#include <cxxabi.h>

#include <QFont>
#include <QLoggingCategory>
#include <QStyleFactory>
#include <memory>
#include <typeinfo>

#include "common/consts.h"
#include "common/dialogs.h"
#include "common/log.h"
#include "plinth/errors.h"

Q_LOGGING_CATEGORY(lcDesk, "corvane.desk")

namespace desk {

namespace {

std::string ClassNameOf(const std::exception& e) {
  const char* raw = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : raw;
}

void Report(const std::string& logText, const std::string& message) {
  try {
    common::TTaxLog::Log(logText);
  } catch (const std::exception& e) {
    // The log is out of reach; the user still sees the message.
    qCWarning(lcDesk) << "cannot write the log:" << e.what();
  }
  try {
    common::ShowInfo(QString::fromStdString(message));
  } catch (const std::exception& e) {
    qCWarning(lcDesk) << "cannot show the message:" << e.what();
  }
}

}  // namespace

std::string ExceptionLogText(const std::exception& e) {
  if (auto* tax = dynamic_cast<const plinth::ETax*>(&e)) return tax->GetLogText();
  return plinth::FormatText(common::SExceptionLogText, {ClassNameOf(e), e.what()});
}

void AppException(const std::exception& e) { Report(ExceptionLogText(e), e.what()); }

void AppExceptionUnknown() {
  const std::string message = "未知异常";
  Report(plinth::FormatText(common::SExceptionLogText, {"unknown", message}), message);
}

void HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    AppException(e);
  } catch (...) {
    AppExceptionUnknown();
  }
}

TCorvaneApplication::TCorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
}

}  // namespace desk
