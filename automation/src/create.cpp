/*
 * Creates automation objects from registered classes and carries out calls on them by name.
 * CreateInstance looks the class up in the registry, loads its server library once per process,
 * and asks that library's exported DllGetClassObject for a class factory that makes the instance.
 * CreateObject wraps this for IDispatch and throws Error instead of returning codes. Object's
 * members resolve a name to a dispatch id and call Invoke, turning a DISP_E_EXCEPTION result into
 * an Error that carries the server's source and description.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <QLoggingCategory>
#include <map>
#include <mutex>

#include "automation/object.h"
#include "automation/registry.h"
#include "automation/server.h"
#include "internal.h"

// Defines the category that registry.cpp declares; messages below Info level are off unless
// enabled.
Q_LOGGING_CATEGORY(lcAutomation, "corvane.trace", QtInfoMsg)

namespace automation {

namespace internal {

void* LoadServerLibrary(const std::string& path, HRESULT* hr) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;  // real path -> handle, for the whole run

  // Resolving the real path first means two spellings of the same file, or a symbolic link to it,
  // share one handle. A path that does not resolve fails here without taking the lock.
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) {
    *hr = E_MOD_NOT_FOUND;
    return nullptr;
  }
  std::lock_guard lock(mutex);
  auto it = loaded.find(real);
  if (it != loaded.end()) return it->second;
  // RTLD_NOW resolves every symbol while loading, so a library with unresolved imports fails here
  // rather than at its first call. RTLD_LOCAL keeps its symbols out of the way of later loads.
  void* handle = ::dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    qCWarning(lcAutomation, "cannot load server library %s: %s", real, why ? why : "");
    *hr = E_MOD_NOT_FOUND;
    return nullptr;
  }
  // Never unloaded: objects of the library may be alive anywhere in the process.
  loaded.emplace(real, handle);
  return handle;
}

}  // namespace internal

// The chain is registry lookup, then library load, then DllGetClassObject, then the factory's
// CreateInstance with no outer object. Each step's failure code is returned as is, and *out stays
// null on every failure path above the last call.
HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ClassEntry entry;
  HRESULT hr = LookupClass(clsid, &entry);
  if (Failed(hr)) return hr;
  void* lib = internal::LoadServerLibrary(entry.library, &hr);
  if (!lib) return hr;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(lib, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  ComPtr<IClassFactory> factory;
  hr = getClassObject(&clsid, &IClassFactory::kIid, factory.PutVoid());
  if (Failed(hr)) return hr;
  // A library that reports success yet hands back no factory is treated as faulty.
  if (!factory) return CO_E_ERRORINDLL;
  return factory->CreateInstance(nullptr, iid, out);
}

Object CreateObject(std::string_view progId) {
  Guid clsid;
  HRESULT hr = ClsidFromProgId(progId, &clsid);
  if (Failed(hr)) throw Error(hr, std::string(progId));
  return CreateObject(clsid);
}

Object CreateObject(const Guid& clsid) {
  ComPtr<IDispatch> p;
  HRESULT hr = CreateInstance(clsid, IDispatch::kIid, p.PutVoid());
  if (Failed(hr)) throw Error(hr);
  return Object(std::move(p));
}

Variant Object::Invoke(std::string_view name, unsigned flags, std::vector<Variant>& args) const {
  // Calling through an empty Object raises automation error 91, the same condition that MessageOf
  // describes for that number.
  if (!p_) throw Error::Raise(91, {}, {});
  // An empty name addresses the default member, which Item and SetItem rely on.
  DispId id = DISPID_VALUE;
  if (!name.empty()) {
    HRESULT hr = p_->GetIDOfName(name, &id);
    if (Failed(hr)) throw Error(hr);
  }
  ExcepInfo excep;
  Variant result;
  HRESULT hr = p_->Invoke(id, flags, args, &result, &excep);
  // A server may report an exception with a non-failure code; E_FAIL then stands in, so the thrown
  // Error always carries a failure code.
  if (hr == DISP_E_EXCEPTION)
    throw Error(Failed(excep.code) ? excep.code : E_FAIL, std::move(excep.source), std::move(excep.description));
  if (Failed(hr)) throw Error(hr);
  return result;
}

void Object::Put(std::string_view name, Variant value) const { Put(name, {}, std::move(value)); }

void Object::Put(std::string_view name, std::vector<Variant> index, Variant value) const {
  // The value goes last because CallArgs::Prepare takes the final argument of a put as the
  // assigned value.
  index.push_back(std::move(value));
  Invoke(name, DISPATCH_PROPERTYPUT, index);
}

Variant Object::Item(Variant key) const {
  std::vector<Variant> args{std::move(key)};
  return Invoke({}, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

void Object::SetItem(Variant key, Variant value) const { Put({}, {std::move(key)}, std::move(value)); }

// Each pair names a caller string and the temporary it was passed through. After the call the
// temporary's current value is copied back as text.
void Object::CopyBack(std::vector<Variant>& temps, std::vector<std::pair<std::string*, std::size_t>>& back) noexcept {
  for (auto& [target, index] : back) {
    try {
      *target = temps[index].ToText();
    } catch (...) {
      // a value that is no text leaves the caller's variable as it was
    }
  }
}

}  // namespace automation
