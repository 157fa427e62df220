// The server's side: objects with a static member table, class factories, the four entry
// points of an in-process server library and its registration.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"

namespace automation {

// Counts the live objects and locks of one server library (for DllCanUnloadNow).
class AUTOMATION_API Module {
 public:
  void Lock() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }
  long Count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> count_{0};
};

// The declared kind of a parameter; arguments are converted to it before the call.
enum class ParamType { Variant, Text, Int, Double, Bool, Object };

struct Param {
  std::string_view name;
  ParamType type = ParamType::Variant;
  bool byRef = false;
  bool optional = false;
  std::optional<Variant> defaultValue;  // for an optional parameter that has one
};

// Parameter helpers: In("url", ParamType::Text), InOut(...), Optional(...).
inline Param In(std::string_view name, ParamType type = ParamType::Variant) { return {name, type, false, false, {}}; }
inline Param InOut(std::string_view name, ParamType type = ParamType::Variant) { return {name, type, true, false, {}}; }
inline Param Optional(std::string_view name, ParamType type = ParamType::Variant, bool byRef = false,
                      std::optional<Variant> defaultValue = std::nullopt) {
  return {name, type, byRef, true, std::move(defaultValue)};
}

// What a member answers to.
constexpr unsigned kMethod = DISPATCH_METHOD;
constexpr unsigned kGet = DISPATCH_PROPERTYGET;
constexpr unsigned kPut = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;

struct MemberInfo {
  std::string_view name;
  DispId id;
  unsigned kinds;
  std::vector<Param> params;  // a property put takes these and then the new value
};

// The arguments of one call, checked and converted to the declared parameters.
class AUTOMATION_API CallArgs {
 public:
  // Checks args against m for a call of this kind: DISP_E_BADPARAMCOUNT,
  // DISP_E_PARAMNOTOPTIONAL or DISP_E_TYPEMISMATCH when they do not fit.
  HRESULT Prepare(const MemberInfo& m, unsigned flags, std::vector<Variant>& args);

  std::size_t Count() const noexcept { return values_.size(); }
  // The value of parameter i (Missing for an optional one left out without a default).
  const Variant& operator[](std::size_t i) const { return values_.at(i); }
  bool IsMissing(std::size_t i) const { return values_.at(i).IsMissing(); }
  std::string Text(std::size_t i) const { return values_.at(i).ToText(); }
  std::int32_t Int(std::size_t i) const { return values_.at(i).ToInt(); }
  bool Bool(std::size_t i) const { return values_.at(i).ToBool(); }
  // Writes parameter i; a by-reference argument carries it into the caller's variable.
  void Set(std::size_t i, Variant v);
  // A property put, and its new value.
  bool IsPut() const noexcept { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
  const Variant& Value() const noexcept { return value_; }

 private:
  unsigned flags_ = 0;
  std::vector<Variant> values_;
  std::vector<Variant*> targets_;  // the caller's variable for by-reference arguments
  std::vector<ParamType> types_;
  Variant value_;
};

namespace detail {
AUTOMATION_API bool NameEquals(std::string_view a, std::string_view b) noexcept;
// Whether a member of these kinds answers a call with these flags.
constexpr bool Answers(unsigned kinds, unsigned flags) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return (kinds & kPut) != 0;
  return (kinds & flags & (kMethod | kGet)) != 0;
}
AUTOMATION_API HRESULT Report(ExcepInfo* excep, std::exception_ptr error) noexcept;
}  // namespace detail

// Base of a server class T. T declares
//   static const std::vector<Member>& Members();
// and a constructor that passes its library's Module. I is the interface the object
// implements (IDispatch, or a dual interface derived from it).
template <class T, class I = IDispatch>
class ServerObject : public I {
 public:
  struct Member {
    MemberInfo info;
    Variant (T::*call)(CallArgs&);
  };

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIid || iid == IDispatch::kIid || iid == I::kIid || ProvidesDispatch(iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetIDOfName(std::string_view name, DispId* id) override {
    if (!id) return E_POINTER;
    for (const auto& m : T::Members())
      if (detail::NameEquals(m.info.name, name)) {
        *id = m.info.id;
        return S_OK;
      }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(DispId id, unsigned flags, std::vector<Variant>& args, Variant* result, ExcepInfo* excep) override {
    const Member* found = nullptr;
    for (const auto& m : T::Members())
      if (m.info.id == id && detail::Answers(m.info.kinds, flags)) {
        found = &m;
        break;
      }
    if (!found) return DISP_E_MEMBERNOTFOUND;
    try {
      CallArgs call;
      HRESULT hr = call.Prepare(found->info, flags, args);
      if (Failed(hr)) return hr;
      Variant r = (static_cast<T*>(this)->*(found->call))(call);
      if (result) *result = std::move(r);
      return S_OK;
    } catch (...) {
      return detail::Report(excep, std::current_exception());
    }
  }

 protected:
  explicit ServerObject(Module* module) noexcept : module_(module) {
    if (module_) module_->Lock();
  }
  virtual ~ServerObject() {
    if (module_) module_->Unlock();
  }
  ServerObject(const ServerObject&) = delete;
  ServerObject& operator=(const ServerObject&) = delete;

  // Further interface identifiers under which the object answers with its dispatch
  // interface (a class's own default interface).
  virtual bool ProvidesDispatch(const Guid&) const { return false; }

 private:
  std::atomic<std::uint32_t> refs_{1};
  Module* module_;
};

// Makes a server object; the pointer holds its first reference.
template <class T, class... A>
ComPtr<T> MakeObject(A&&... args) {
  return ComPtr<T>::Attach(new T(std::forward<A>(args)...));
}

// One creatable class of a server library.
struct ClassInfo {
  Guid clsid;
  std::string_view progId;
  std::string_view name;
  std::string_view threading = "Apartment";
  // Makes a new object; the returned pointer carries one reference.
  IDispatch* (*create)() = nullptr;
};

struct InterfaceInfo {
  Guid iid;
  std::string_view name;
};

// The type library a server publishes with its interfaces, recorded at registration.
struct TypeLibInfo {
  Guid libid;
  std::string_view name;
  std::string_view version;
  std::span<const InterfaceInfo> interfaces;
};

namespace server {
// The bodies of the four entry points. anchor is any address inside the server library;
// registration records that library's own path.
AUTOMATION_API HRESULT GetClassObject(Module& module, std::span<const ClassInfo> classes, const Guid* clsid,
                                      const Guid* iid, void** out);
AUTOMATION_API HRESULT CanUnloadNow(const Module& module);
AUTOMATION_API HRESULT Register(std::span<const ClassInfo> classes, const TypeLibInfo* typeLib, const void* anchor);
AUTOMATION_API HRESULT Unregister(std::span<const ClassInfo> classes, const TypeLibInfo* typeLib, const void* anchor);
}  // namespace server

// The signatures of the entry points, as the loader finds them.
using DllGetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
using DllServerFn = HRESULT (*)();

}  // namespace automation

// Defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer for
// a server library. module: its Module; classes: a container of ClassInfo; typeLib: a
// pointer to its TypeLibInfo or nullptr.
#define AUTOMATION_SERVER_ENTRY_POINTS(module, classes, typeLib)                                                  \
  AUTOMATION_ENTRY ::automation::HRESULT DllGetClassObject(const ::automation::Guid* clsid,                       \
                                                           const ::automation::Guid* iid, void** out) {           \
    return ::automation::server::GetClassObject(module, classes, clsid, iid, out);                                \
  }                                                                                                               \
  AUTOMATION_ENTRY ::automation::HRESULT DllCanUnloadNow() { return ::automation::server::CanUnloadNow(module); } \
  AUTOMATION_ENTRY ::automation::HRESULT DllRegisterServer() {                                                    \
    return ::automation::server::Register(classes, typeLib, &(module));                                           \
  }                                                                                                               \
  AUTOMATION_ENTRY ::automation::HRESULT DllUnregisterServer() {                                                  \
    return ::automation::server::Unregister(classes, typeLib, &(module));                                         \
  }
