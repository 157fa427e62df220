/*
 * Registers the library's creatable classes with the automation server. Each entry ties a class id
 * and ProgId to a short class name, the threading model and a maker declared in module.h. The
 * entry points at the end export them all with the one shared module.
 */
#include "module.h"

#include <array>

#include "automation/larkspanlog.h"

namespace standins {

// A function-local static, so every object of the library counts against the same module, which is
// built on first use.
Module& StandinsModule() {
  static Module module;
  return module;
}

namespace {

// The array holds exactly eight entries. A ninth initializer does not compile, so adding a class
// means raising the count.
const std::array<ClassInfo, 8> kClasses = {{
    {GuidOf("{F1F0A289-3ABB-4004-8F51-3B314840B008}"), "PXR.Dictionary", "Dictionary", "Apartment", &NewDictionary},
    {GuidOf("{7C0E8896-5637-4F37-9205-CBEF6258BDDA}"), "PXR.Vector", "Vector", "Apartment", &NewVector},
    {GuidOf("{7F919C25-360E-4C7A-903C-84F9E0FB159C}"), "pxr.Reg", "Reg", "Apartment", &NewReg},
    {GuidOf("{58049FB0-B71D-4D44-82EF-B9BED41A0BD9}"), "MEMFILE.MemFileCtrl.1", "MemFileCtrl", "Apartment",
     &NewMemFile},
    {GuidOf("{54667FF2-410B-47F5-B6DF-E1D749671F73}"), "ZAMJsonToolkit.CStaticTransformer", "CStaticTransformer",
     "Apartment", &NewJsonTransformer},
    {GuidOf("{0E7D1965-02EC-44AC-82F7-E173BA940E79}"), "DUZizuraZeduvid.DUZizuraZeduvid.1", "DUZizuraZeduvid",
     "Apartment", &NewNetCheck},
    {GuidOf("{DBDC6DAD-05B0-434B-A8BB-0656AB58DACC}"), "Microsoft.XMLDOM", "DOMDocument", "Apartment", &NewXmlDom},
    {LarkSpanLogLib::CLSID_CSendLog, LarkSpanLogLib::kCSendLogProgId, "CSendLog", "Apartment", &NewSendLog},
}};

}  // namespace
}  // namespace standins

AUTOMATION_SERVER_ENTRY_POINTS(standins::StandinsModule(), standins::kClasses, nullptr)
