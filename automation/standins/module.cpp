#include "module.h"

#include <dlfcn.h>

#include <QLoggingCategory>
#include <array>
#include <mutex>

#include "automation/larkspanlog.h"

namespace standins {

Module& StandinsModule() {
  static Module module;
  return module;
}

namespace {

Q_LOGGING_CATEGORY(lcCurl, "corvane.standins.curl", QtInfoMsg)

template <class F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function) return true;
  qCWarning(lcCurl).noquote() << QStringLiteral("libcurl has no function %1; no transfer can be set up").arg(name);
  return false;
}

// The table of libcurl's functions, or null when libcurl or one of them is missing.
const Curl* LoadCurl() {
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    qCWarning(lcCurl).noquote() << QStringLiteral("cannot load libcurl (%1); no transfer can be set up")
                                       .arg(QString::fromLocal8Bit(::dlerror()));
    return nullptr;
  }
  static Curl curl;
  const bool complete =
      Bind(library, "curl_global_init", curl.global_init) && Bind(library, "curl_easy_init", curl.easy_init) &&
      Bind(library, "curl_easy_setopt", curl.easy_setopt) && Bind(library, "curl_easy_perform", curl.easy_perform) &&
      Bind(library, "curl_easy_getinfo", curl.easy_getinfo) && Bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
      Bind(library, "curl_slist_append", curl.slist_append) &&
      Bind(library, "curl_slist_free_all", curl.slist_free_all);
  if (!complete) {
    ::dlclose(library);
    return nullptr;
  }
  return &curl;
}

}  // namespace

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

const Curl* EnsureCurl() {
  static std::once_flag once;
  static const Curl* curl = nullptr;
  std::call_once(once, [] {
    curl = LoadCurl();
    if (curl) curl->global_init(CURL_GLOBAL_DEFAULT);
  });
  return curl;
}

namespace {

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
