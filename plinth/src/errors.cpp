/*
 * Formats error messages and builds the logged text of ETax.
 */
#include "plinth/errors.h"

namespace plinth {

std::string FormatText(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A "%" at the very end is copied as it is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char k = format[i + 1];
    if (k == '%') {
      out += '%';
      ++i;
    } else if ((k == 's' || k == 'd' || k == 'u' || k == 'x') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

ETax::ETax(const std::string& message, std::string location)
    : std::runtime_error(message), location_(std::move(location)) {}

ETax::ETax(std::string_view format, const std::vector<std::string>& args, std::string location)
    : std::runtime_error(FormatText(format, args)), location_(std::move(location)) {}

std::string ETax::GetLogText() const {
  std::string text = std::string("Class:") + ClassName() + "\r\nMsg:" + what();
  // The location line appears only when a location was given.
  if (!location_.empty()) text += "\r\nLocation:" + location_;
  return text;
}

}  // namespace plinth
