/*
 * Finds StandinsNet.so in the folder of the library holding this code and opens it on the first
 * call to NetCalls. Its two C entry points are resolved into a static table. call_once makes the
 * load happen once for all threads. A failure is logged and stays null, so later calls get null
 * without another try.
 */
#include "netload.h"

#include <dlfcn.h>

#include <QLoggingCategory>
#include <mutex>
#include <string>

namespace standins {
namespace {

Q_LOGGING_CATEGORY(lcNet, "corvane.standins.net", QtInfoMsg)

constexpr const char* kLibrary = "StandinsNet.so";

// The transfer library beside this one, found through this library's own file name (never a
// search path).
std::string LibraryPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<const void*>(&NetCalls), &info) || !info.dli_fname) return kLibrary;
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  // For example, "/opt/app/lib/Standins.so" gives "/opt/app/lib/StandinsNet.so".
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kLibrary;
}

const TNetCalls* Load() {
  const std::string path = LibraryPath();
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not in the
  // middle of a transfer. RTLD_LOCAL keeps its libcurl symbols private.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    qCWarning(lcNet).noquote() << QStringLiteral("无法加载网络传输库 %1（%2），无法进行传输")
                                      .arg(QString::fromStdString(path), QString::fromLocal8Bit(::dlerror()));
    return nullptr;
  }
  // On success the handle is never closed, so these pointers stay valid for the life of the
  // process.
  static TNetCalls calls;
  calls.check = reinterpret_cast<decltype(calls.check)>(::dlsym(library, "StandinsNetCheck"));
  calls.post = reinterpret_cast<decltype(calls.post)>(::dlsym(library, "StandinsNetPost"));
  if (!calls.check || !calls.post) {
    qCWarning(lcNet).noquote() << QStringLiteral("网络传输库 %1 缺少传输函数，无法进行传输")
                                      .arg(QString::fromStdString(path));
    ::dlclose(library);
    return nullptr;
  }
  return &calls;
}

}  // namespace

const TNetCalls* NetCalls() {
  static std::once_flag once;
  static const TNetCalls* calls = nullptr;
  std::call_once(once, [] { calls = Load(); });
  return calls;
}

}  // namespace standins
