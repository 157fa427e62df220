/*
 * Turns an exception caught during event handling into a log entry and an on-screen message,
 * through a handler that SetEventExceptionHandler can replace. HandleEventException calls the
 * installed handler, or the default when none is set; the default rethrows the current exception
 * to tell a std::exception from anything else. Every reporting path catches its own failures and
 * writes a warning instead, so nothing escapes the noexcept functions.
 */
#include "common/eventguard.h"

#include <cxxabi.h>

#include <QLoggingCategory>
#include <QString>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/consts.h"
#include "common/dialogs.h"
#include "common/log.h"
#include "plinth/errors.h"

Q_LOGGING_CATEGORY(lcEventGuard, "corvane.ui", QtInfoMsg)

namespace common {

namespace {

TEventExceptionHandler& Handler() {
  static TEventExceptionHandler handler;
  return handler;
}

std::string Demangled(const char* raw) {
  int status = 0;
  // The buffer from __cxa_demangle is freed with std::free; when demangling fails, the raw name is
  // returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(raw);
}

void Report(const std::string& logText, const std::string& message) {
  TTaxLog::LogOrWarn(logText);
  try {
    ShowInfo(QString::fromStdString(message));
  } catch (const std::exception& e) {
    qCWarning(lcEventGuard) << "cannot show the message:" << e.what();
  }
}

// The default: log and show, as the desk's application-wide handler does.
void DefaultHandler() {
  try {
    // Rethrows the exception being handled, so this must run inside a catch block.
    throw;
  } catch (const std::exception& e) {
    ReportException(e);
  } catch (...) {
    ReportUnknownException();
  }
}

}  // namespace

std::string ExceptionLogText(const std::exception& e) {
  if (auto* tax = dynamic_cast<const plinth::ETax*>(&e)) return tax->GetLogText();
  return plinth::FormatText(SExceptionLogText, {Demangled(typeid(e).name()), e.what()});
}

void ReportException(const std::exception& e) noexcept {
  try {
    Report(ExceptionLogText(e), e.what());
  } catch (...) {
    qCWarning(lcEventGuard) << "cannot report an exception";
  }
}

void ReportUnknownException() noexcept {
  try {
    Report(plinth::FormatText(SExceptionLogText, {"unknown", "未知异常"}), "未知异常");
  } catch (...) {
    qCWarning(lcEventGuard) << "cannot report an exception";
  }
}

TEventExceptionHandler SetEventExceptionHandler(TEventExceptionHandler handler) {
  // The previous handler is returned so a caller can put it back later.
  TEventExceptionHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void HandleEventException() noexcept {
  try {
    if (Handler())
      Handler()();
    else
      DefaultHandler();
  } catch (const std::exception& e) {
    qCWarning(lcEventGuard) << "the exception handler failed:" << e.what();
  } catch (...) {
    qCWarning(lcEventGuard) << "the exception handler failed";
  }
}

}  // namespace common
