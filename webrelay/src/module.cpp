/*
 * Defines the library's single module and the tables that the entry-point macro publishes. There
 * are five classes, each with its ProgID, name, the "Apartment" threading model and a factory.
 * There are five matching interfaces and a type library named "Webrelay", version 1.0.
 */
#include "module.h"

#include <array>

#include "codecs.h"
#include "larkspan.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

Module& WebrelayModule() {
  // A function-local static, so it exists before the first object registers with it.
  static Module module;
  return module;
}

namespace {

// HttpUpload is published without members.
class HttpUpload final : public ServerObject<HttpUpload> {
 public:
  HttpUpload() : ServerObject(&WebrelayModule()) {}
  static const std::vector<Member>& Members() {
    // An empty table, so the object has no callable member.
    static const std::vector<Member> members;
    return members;
  }

 private:
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIidHttpUpload; }
};

IDispatch* NewHttpUpload() { return MakeObject<HttpUpload>().Detach(); }

// The array size must equal the number of entries; kInterfaces follows the same rule.
const std::array<ClassInfo, 5> kClasses = {{
    {kClsidLarkspanApi, "Webrelay.LarkspanApi", "LarkspanApi", "Apartment", &NewLarkspanApi},
    {kClsidWebRequest, "Webrelay.WebRequest", "WebRequest", "Apartment", &NewWebRequest},
    {kClsidBase64, "Webrelay.Base64", "Base64", "Apartment", &NewBase64},
    {kClsidMD5, "Webrelay.MD5", "MD5", "Apartment", &NewMD5},
    {kClsidHttpUpload, "Webrelay.HttpUpload", "HttpUpload", "Apartment", &NewHttpUpload},
}};

const std::array<InterfaceInfo, 5> kInterfaces = {{
    {kIidLarkspanApi, "_LarkspanApi"},
    {kIidWebRequest, "_WebRequest"},
    {kIidBase64, "_Base64"},
    {kIidMD5, "_MD5"},
    {kIidHttpUpload, "_HttpUpload"},
}};

const TypeLibInfo kTypeLib{kLibId, "Webrelay", "1.0", kInterfaces};

}  // namespace
}  // namespace webrelay

// Exports the server's entry points, which create classes and register them from these tables.
AUTOMATION_SERVER_ENTRY_POINTS(webrelay::WebrelayModule(), webrelay::kClasses, &webrelay::kTypeLib)
