// The Webrelay server library: its module, the identities of its type library, classes
// and interfaces, and the error convention its methods share.
#pragma once

#include <string>
#include <utility>

#include "automation/server.h"
#include "webrelay/hooks.h"

namespace webrelay {

automation::Module& WebrelayModule();

inline constexpr automation::Guid kLibId = automation::GuidOf("{E4D6C780-94CB-4055-BC83-2E630134DA30}");

inline constexpr automation::Guid kClsidLarkspanApi = automation::GuidOf(kLarkspanApiClsid);
inline constexpr automation::Guid kIidLarkspanApi = automation::GuidOf("{16F99AAF-23C3-47AE-8024-B3FA3345501E}");
inline constexpr automation::Guid kClsidWebRequest = automation::GuidOf("{389DE9FF-77FD-401D-9F43-4110A3FE3E43}");
inline constexpr automation::Guid kIidWebRequest = automation::GuidOf("{3F3ACCD3-3A56-4F54-AD57-24FC9803E603}");
inline constexpr automation::Guid kClsidBase64 = automation::GuidOf("{1215961A-0C9F-47DE-A307-D4602CA599A7}");
inline constexpr automation::Guid kIidBase64 = automation::GuidOf("{474BF855-E852-44CC-93AF-2527A0D166FD}");
inline constexpr automation::Guid kClsidMD5 = automation::GuidOf("{3DA8A61E-B9D6-46D2-ACFF-7DE51A9F01C7}");
inline constexpr automation::Guid kIidMD5 = automation::GuidOf("{2C6CC774-60BF-4ACB-879E-6C29829B06E4}");
inline constexpr automation::Guid kClsidHttpUpload = automation::GuidOf("{CEE768B7-B6AD-4A18-8B38-9BAABB67232D}");
inline constexpr automation::Guid kIidHttpUpload = automation::GuidOf("{71604E9B-69E2-401F-95BF-2EC335400D3D}");

// A failure of the library's own: automation error 5 with this description. The public
// method that is running fills in the source.
[[noreturn]] inline void Fail(std::string description) {
  throw automation::Error::Raise(5, {}, std::move(description));
}

// Runs the body of a public method. A failure that carries no source yet (the library's
// own, raised in the method or in any private step it called, and the platform's) leaves
// with the source text of that method, e.g. "Webrelay.LarkspanApi.loginIDP".
template <class F>
automation::Variant Guard(const std::string& source, F&& body) {
  try {
    return body();
  } catch (const automation::Error& e) {
    if (!e.Source().empty()) throw;
    throw automation::Error(e.Code(), source, e.Description());
  }
}

}  // namespace webrelay
