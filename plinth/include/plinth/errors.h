// The exception family that the desk and the plug-ins raise.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/export.h"

namespace plinth {

// Fills "%s", "%d", "%u", "%x" and "%%" in order with the given texts (Delphi Format style,
// every argument already a text). Missing arguments leave the placeholder as it is.
PLINTH_API std::string FormatText(std::string_view format, const std::vector<std::string>& args);

class PLINTH_API ETax : public std::runtime_error {
 public:
  ETax(const std::string& message, std::string location);
  ETax(std::string_view format, const std::vector<std::string>& args, std::string location);

  // The raising method's signature as text, e.g. "TPngPack.LoadFile(AFile: string)".
  const std::string& Location() const { return location_; }
  std::string Message() const { return what(); }
  virtual const char* ClassName() const { return "ETax"; }
  // The text that goes to the log: class, message and location, lines ended by CR LF.
  std::string GetLogText() const;

 private:
  std::string location_;
};

#define PLINTH_DECLARE_ETAX(Name)                            \
  class PLINTH_API Name : public ETax {                      \
   public:                                                   \
    using ETax::ETax;                                        \
    const char* ClassName() const override { return #Name; } \
  };

PLINTH_DECLARE_ETAX(EUI)
PLINTH_DECLARE_ETAX(EPlugin)
PLINTH_DECLARE_ETAX(ELua)

#undef PLINTH_DECLARE_ETAX

// Integer and text conversions used when filling messages.
inline std::string ToText(long long v) { return std::to_string(v); }

}  // namespace plinth
