// Event handlers of the framework's widgets catch whatever their work raises, so that no
// exception unwinds through Qt's event loop, and hand it to the application's handler.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace common {

// Called inside a catch block; the exception being handled is the one to report.
using TEventExceptionHandler = std::function<void()>;

// Installs the handler that receives the exceptions caught in event handlers (the desk
// installs its application-wide handler) and returns the previous one. Without one, the
// exception's log text (an ETax's GetLogText, else "Class:%s\r\nMsg:%s") goes to the
// monthly log and its message to an information box.
TEventExceptionHandler SetEventExceptionHandler(TEventExceptionHandler handler);

// Hands the exception being handled to the handler. Call it only inside a catch block.
// Never throws: a failing handler is logged to the trace channel and dropped.
void HandleEventException() noexcept;

// The text that goes to the log for an exception: an ETax's log text, or
// "Class:<class>\r\nMsg:<message>" for any other.
std::string ExceptionLogText(const std::exception& e);

// Writes the exception's log text to the monthly log and shows its message in an
// information box. Never throws: a log or box that fails is reported to the trace channel.
void ReportException(const std::exception& e) noexcept;
// The same for a thrown value that is no std::exception.
void ReportUnknownException() noexcept;

// Runs the work of an event handler; what it raises goes to HandleEventException.
template <class F>
void GuardEvent(F&& work) noexcept {
  try {
    work();
  } catch (...) {
    HandleEventException();
  }
}

}  // namespace common
