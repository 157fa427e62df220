// The logging component of the LarkSpanLogLib type library: class CSendLog with its dual
// interface ICSendLog. Status texts of SendData carry the codes "#00" (accepted), "#01"
// (SetSendComplete was already called), "#02" (network failure), "#03" (data refused) and
// "#06" (the server could not be reached).
#pragma once

#include <string>

#include "automation/com.h"

namespace LarkSpanLogLib {

inline constexpr automation::Guid CLSID_CSendLog = automation::GuidOf("{A9543333-921A-4EE7-80ED-F89FFF553BFB}");
inline constexpr const char* kCSendLogProgId = "LarkSpanLogLib.CSendLog";

struct ICSendLog : automation::IDispatch {
  static constexpr automation::Guid kIid = automation::GuidOf("{ADF2BABA-F853-4194-ADC5-01DDE4B8BC37}");
  // Hands over one JSON text; status receives the status text.
  virtual automation::HRESULT SendData(const std::string& json, std::string* status) = 0;
  // Whether the component takes data now.
  virtual automation::HRESULT CanSend(bool* ready) = 0;
  // Ends the hand-over after an accepted text.
  virtual automation::HRESULT SetSendComplete() = 0;

 protected:
  ~ICSendLog() = default;
};

}  // namespace LarkSpanLogLib
