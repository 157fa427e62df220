/*
 * Implements the server side that a library uses to expose its classes. GetClassObject hands out a
 * ClassFactory for a listed class. Each factory holds a lock on the Module for its lifetime, so
 * CanUnloadNow reports S_FALSE while any factory or LockServer hold remains. Register finds the
 * library's own file through an address inside it, and through UpdateRegistry replaces the JSON
 * entries for each class and the optional type library. Unregister removes the same entries. Both
 * first erase old entries by GUID, so running either twice leaves one consistent state.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>

#include "automation/server.h"
#include "internal.h"

namespace automation {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  // The module lock taken here is released in the destructor, pairing one Lock with one Unlock per
  // factory.
  ClassFactory(const ClassInfo& info, Module& module) : info_(info), module_(module) { module_.Lock(); }

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::kIid && iid != IClassFactory::kIid) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    // The destructor is private, so reaching zero here is the only way a factory is destroyed.
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* object = nullptr;
    try {
      // Exceptions from the class's create function must not cross the interface, so they become
      // codes.
      object = info_.create();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
    if (!object) return E_FAIL;
    HRESULT hr = object->QueryInterface(iid, out);
    // The object's own Release runs after QueryInterface whether or not that call succeeded. The
    // result passed back in out is only the one QueryInterface produced.
    object->Release();
    return hr;
  }

  HRESULT LockServer(bool lock) override {
    if (lock)
      module_.Lock();
    else
      module_.Unlock();
    return S_OK;
  }

 private:
  ~ClassFactory() { module_.Unlock(); }

  std::atomic<std::uint32_t> refs_{1};
  const ClassInfo& info_;
  Module& module_;
};

// The real path of the library that holds this address.
bool LibraryPath(const void* anchor, std::string* path) {
  Dl_info info{};
  // dladdr names the file that maps the anchor address, which lets a library find its own path
  // with no outside input.
  if (!::dladdr(anchor, &info) || !info.dli_fname) return false;
  char real[PATH_MAX];
  if (!::realpath(info.dli_fname, real)) return false;
  *path = real;
  return true;
}

bool SameGuid(const internal::Json& value, const Guid& g) {
  if (!value.is_string()) return false;
  auto parsed = Guid::Parse(value.get<std::string>());
  return parsed && *parsed == g;
}

bool SameNameNoCase(const std::string& a, std::string_view b) { return detail::NameEquals(a, b); }

void EraseClass(internal::Json& reg, const ClassInfo& c) {
  // Entries are matched by parsed GUID, so a key written in another case or form is removed too.
  // erase returns the next iterator, which keeps the loop valid.
  if (auto it = reg.find("classes"); it != reg.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end();) {
      auto g = Guid::Parse(e.key());
      if (g && *g == c.clsid)
        e = it->erase(e);
      else
        ++e;
    }
  }
  if (auto it = reg.find("progids"); it != reg.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end();) {
      // ProgIDs are removed by the class they point to, whatever their name, so a ProgID renamed
      // since the last registration does not linger.
      if (SameGuid(*e, c.clsid))
        e = it->erase(e);
      else
        ++e;
    }
  }
}

void EraseTypeLib(internal::Json& reg, const TypeLibInfo& t) {
  if (auto it = reg.find("typelibs"); it != reg.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end();) {
      auto g = Guid::Parse(e.key());
      if (g && *g == t.libid)
        e = it->erase(e);
      else
        ++e;
    }
  }
  if (auto it = reg.find("interfaces"); it != reg.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end();) {
      auto g = Guid::Parse(e.key());
      // An interface belongs to this library if its typelib field names the library, or if its key
      // is one of the library's interfaces.
      bool ours = (e->is_object() && SameGuid(e->value("typelib", internal::Json()), t.libid));
      for (const auto& i : t.interfaces) ours = ours || (g && *g == i.iid);
      if (ours)
        e = it->erase(e);
      else
        ++e;
    }
  }
}

internal::Json& SectionOf(internal::Json& reg, const char* name) {
  internal::Json& s = reg[name];
  // A member of the wrong type is replaced by an empty object, so later writes always have an
  // object to go into.
  if (!s.is_object()) s = internal::Json::object();
  return s;
}

}  // namespace

namespace server {

HRESULT GetClassObject(Module& module, std::span<const ClassInfo> classes, const Guid* clsid, const Guid* iid,
                       void** out) {
  if (!out || !clsid || !iid) return E_POINTER;
  *out = nullptr;
  for (const ClassInfo& c : classes) {
    if (c.clsid != *clsid) continue;
    ClassFactory* factory = nullptr;
    try {
      factory = new ClassFactory(c, module);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The factory starts with one reference. QueryInterface adds one on success, and Release drops
    // the starting one, so a failed query destroys the factory at once.
    HRESULT hr = factory->QueryInterface(*iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow(const Module& module) { return module.Count() == 0 ? S_OK : S_FALSE; }

HRESULT Register(std::span<const ClassInfo> classes, const TypeLibInfo* typeLib, const void* anchor) {
  std::string library;
  // The registry records the library's resolved real path, so RecordedPath can compare it with the
  // canonical base folder.
  if (!LibraryPath(anchor, &library)) return SELFREG_E_CLASS;
  return internal::UpdateRegistry([&](internal::Json& reg, const std::string& baseDir) {
    const std::string recorded = internal::RecordedPath(library, baseDir);
    for (const ClassInfo& c : classes) {
      // Erasing before writing drops this class's old ProgIDs and any spelling of its key.
      // Re-registering then leaves exactly one entry.
      EraseClass(reg, c);
      const std::string key = c.clsid.ToString();
      internal::Json entry = internal::Json::object();
      entry["name"] = std::string(c.name);
      entry["progid"] = std::string(c.progId);
      entry["server"] = recorded;
      entry["threading"] = std::string(c.threading);
      SectionOf(reg, "classes")[key] = std::move(entry);
      if (c.progId.empty()) continue;
      internal::Json& ids = SectionOf(reg, "progids");
      // Removing every case variant before inserting keeps lookups, which ignore case, from
      // finding a stale GUID.
      for (auto e = ids.begin(); e != ids.end();) {  // one entry per ProgID, whatever its case
        if (SameNameNoCase(e.key(), c.progId))
          e = ids.erase(e);
        else
          ++e;
      }
      ids[std::string(c.progId)] = key;
    }
    if (typeLib) {
      EraseTypeLib(reg, *typeLib);
      internal::Json lib = internal::Json::object();
      lib["name"] = std::string(typeLib->name);
      lib["version"] = std::string(typeLib->version);
      lib["server"] = recorded;
      SectionOf(reg, "typelibs")[typeLib->libid.ToString()] = std::move(lib);
      for (const InterfaceInfo& i : typeLib->interfaces) {
        internal::Json itf = internal::Json::object();
        itf["name"] = std::string(i.name);
        // Each interface points back to its library, which is how EraseTypeLib finds it again
        // later.
        itf["typelib"] = typeLib->libid.ToString();
        SectionOf(reg, "interfaces")[i.iid.ToString()] = std::move(itf);
      }
    }
  });
}

HRESULT Unregister(std::span<const ClassInfo> classes, const TypeLibInfo* typeLib, const void*) {
  return internal::UpdateRegistry([&](internal::Json& reg, const std::string&) {
    for (const ClassInfo& c : classes) EraseClass(reg, c);
    if (typeLib) EraseTypeLib(reg, *typeLib);
  });
}

}  // namespace server
}  // namespace automation
