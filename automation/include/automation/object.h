// The caller's side: creating objects by ProgID or class identifier and calling their
// members late-bound by name. Failures arrive as automation::Error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"

namespace automation {

// Low-level creation: loads the registered in-process library, asks its class factory.
// REGDB_E_CLASSNOTREG when the class is not registered.
AUTOMATION_API HRESULT ClsidFromProgId(std::string_view progId, Guid* clsid);
AUTOMATION_API HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** out);

// A by-reference argument bound to a caller's text variable: whatever the callee writes
// into it is converted back to text when the call returns.
struct TextRef {
  std::string* target;
};

// A by-reference argument: the callee reads and may change the caller's variable.
inline Variant Ref(Variant& v) noexcept { return Variant::Ref(v); }
inline TextRef Ref(std::string& v) noexcept { return TextRef{&v}; }

// A late-bound object reference, as a caller holds one.
class AUTOMATION_API Object {
 public:
  Object() noexcept = default;
  explicit Object(ComPtr<IDispatch> p) noexcept : p_(std::move(p)) {}
  // The object a variant holds; Error DISP_E_TYPEMISMATCH when it holds something else.
  explicit Object(const Variant& v) : p_(v.ToObject()) {}

  explicit operator bool() const noexcept { return static_cast<bool>(p_); }
  IDispatch* Get() const noexcept { return p_.Get(); }
  const ComPtr<IDispatch>& Ptr() const noexcept { return p_; }
  operator Variant() const { return Variant(p_); }

  // A method call (or a property read with arguments), as late-bound callers make it.
  template <class... A>
  Variant Call(std::string_view name, A&&... args) const {
    return Marshal(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::forward<A>(args)...);
  }
  // A property read.
  template <class... A>
  Variant Get(std::string_view name, A&&... index) const {
    return Marshal(name, DISPATCH_PROPERTYGET, std::forward<A>(index)...);
  }
  // A property write; with index arguments for an indexed property.
  void Put(std::string_view name, Variant value) const;
  void Put(std::string_view name, std::vector<Variant> index, Variant value) const;
  // The default member: obj(key) and obj(key) = value.
  Variant Item(Variant key) const;
  void SetItem(Variant key, Variant value) const;

  // The core of all of the above; name empty means the default member.
  Variant Invoke(std::string_view name, unsigned flags, std::vector<Variant>& args) const;

 private:
  template <class... A>
  Variant Marshal(std::string_view name, unsigned flags, A&&... args) const {
    std::vector<Variant> values;
    std::vector<Variant> temps;  // stand-ins for by-reference texts
    std::vector<std::pair<std::string*, std::size_t>> back;
    values.reserve(sizeof...(A));
    temps.reserve(sizeof...(A));
    (Add(values, temps, back, std::forward<A>(args)), ...);
    struct WriteBack {
      std::vector<Variant>& temps;
      std::vector<std::pair<std::string*, std::size_t>>& back;
      ~WriteBack() { CopyBack(temps, back); }
    } writeBack{temps, back};
    return Invoke(name, flags, values);
  }
  static void Add(std::vector<Variant>& values, std::vector<Variant>&,
                  std::vector<std::pair<std::string*, std::size_t>>&, Variant v) {
    values.push_back(std::move(v));
  }
  static void Add(std::vector<Variant>& values, std::vector<Variant>& temps,
                  std::vector<std::pair<std::string*, std::size_t>>& back, TextRef r) {
    temps.emplace_back(*r.target);
    back.emplace_back(r.target, temps.size() - 1);
    values.push_back(Variant::Ref(temps.back()));
  }
  static void CopyBack(std::vector<Variant>& temps, std::vector<std::pair<std::string*, std::size_t>>& back) noexcept;

  ComPtr<IDispatch> p_;
};

// Creation that throws automation::Error (REGDB_E_CLASSNOTREG for an unregistered class).
AUTOMATION_API Object CreateObject(std::string_view progId);
AUTOMATION_API Object CreateObject(const Guid& clsid);

// Creation by class identifier asking for interface I.
template <class I>
ComPtr<I> CreateInterface(const Guid& clsid) {
  ComPtr<I> out;
  Check(CreateInstance(clsid, I::kIid, out.PutVoid()));
  return out;
}

}  // namespace automation
