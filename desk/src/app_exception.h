// The application-wide exception handler and the application object that feeds it.
#pragma once

#include <QApplication>
#include <exception>
#include <string>

namespace desk {

// The silent abort: ends the handling of an event without a message. The application's
// handler drops it unseen (the desk ends its double-click handlers with it, so that the
// second press of a double-click does nothing more).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Raises EAbort.
[[noreturn]] void Abort();

// The text that goes to the log for an exception: an ETax's log text, or
// "Class:<class>\r\nMsg:<message>" for any other.
std::string ExceptionLogText(const std::exception& e);

// Logs the exception and shows its message in an information box.
void AppException(const std::exception& e);
// The same for something thrown that is no std::exception.
void AppExceptionUnknown();

// Runs the handler for whatever the current catch block holds (an EAbort is dropped);
// use inside catch (...).
void HandleCurrentException();

// Event handlers that throw never unwind through Qt's event loop: the exception is
// handed to AppException here.
class TCorvaneApplication : public QApplication {
 public:
  TCorvaneApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Application-wide settings every run of the desk makes: style, font substitution.
void InitApplication(QApplication& app);

}  // namespace desk
