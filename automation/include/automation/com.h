// The object model of the automation layer: reference-counted objects, the variant that
// carries every value across a late-bound call, the dispatch interface and the error that
// a failed call turns into.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "automation/types.h"

namespace automation {

// Base of every interface: identity, lifetime by reference count.
struct IUnknown {
  static constexpr Guid kIid = GuidOf("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;

 protected:
  ~IUnknown() = default;
};

// An owning interface pointer: adds a reference when it takes a pointer, releases its own.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // clang-format off
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
  // clang-format on
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a pointer that already carries a reference for us.
  static ComPtr Attach(T* p) noexcept {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Detach() noexcept { return std::exchange(p_, nullptr); }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases what is held and hands out the slot for an out parameter.
  void** PutVoid() noexcept {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }

  // The object's interface I, or empty when it does not provide it.
  template <class I>
  ComPtr<I> As() const noexcept {
    ComPtr<I> out;
    if (p_ && Succeeded(p_->QueryInterface(I::kIid, out.PutVoid()))) return out;
    return {};
  }

 private:
  T* p_ = nullptr;
};

// A failed automation call: result code, the source that raised it and its description.
class AUTOMATION_API Error : public std::runtime_error {
 public:
  // An empty description takes the platform's text for the code.
  explicit Error(HRESULT code, std::string source = {}, std::string description = {});
  // Automation error number n (code 0x800A0000 | n), as servers raise it.
  static Error Raise(int number, std::string source, std::string description);

  HRESULT Code() const noexcept { return code_; }
  // The error number as automation callers see it: n for 0x800A000n, else the code.
  std::int32_t Number() const noexcept;
  const std::string& Source() const noexcept { return source_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  HRESULT code_;
  std::string source_;
  std::string description_;
};

// Throws an Error for a failed code.
inline void Check(HRESULT hr) {
  if (Failed(hr)) throw Error(hr);
}

class Variant;

// What a server reports about a failed call.
struct ExcepInfo {
  HRESULT code = S_OK;
  std::string source;
  std::string description;
};

// Late-bound calls by member name.
struct IDispatch : IUnknown {
  static constexpr Guid kIid = GuidOf("{00020400-0000-0000-C000-000000000046}");
  // The identifier of a member; names match without regard to case.
  // DISP_E_UNKNOWNNAME when the object has no member of that name.
  virtual HRESULT GetIDOfName(std::string_view name, DispId* id) = 0;
  // Calls member id. args are in the order of the parameters (a property put passes the
  // new value last); by-reference arguments are written through. On DISP_E_EXCEPTION the
  // server's error is in excep.
  virtual HRESULT Invoke(DispId id, unsigned flags, std::vector<Variant>& args, Variant* result, ExcepInfo* excep) = 0;

 protected:
  ~IDispatch() = default;
};

// Makes the objects of one class.
struct IClassFactory : IUnknown {
  static constexpr Guid kIid = GuidOf("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

enum class VarType { Empty, Null, Bool, Int, Double, Text, Object, Bytes, Missing, ByRef };

// A byte array; "never dimensioned" is the state of an array nobody has sized yet.
struct ByteArray {
  std::vector<std::uint8_t> bytes;
  bool dimensioned = false;
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};

// One value of a late-bound call. Texts are UTF-8. Booleans read as numbers give -1 and 0.
// A by-reference variant points at the caller's own variant, and writing through it
// changes that variable.
class AUTOMATION_API Variant {
 public:
  Variant() noexcept = default;
  // Out of line: keeps the storage's copies in one place (and out of every caller).
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();
  Variant(bool v) noexcept : v_(v) {}
  Variant(int v) noexcept : v_(static_cast<std::int32_t>(v)) {}
  Variant(double v) noexcept : v_(v) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string v) noexcept : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  // Integers of other widths: 32-bit when they fit, else a double.
  // clang-format off
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int> &&
             !std::is_same_v<T, char>)
  Variant(T v) noexcept {
    if (std::in_range<std::int32_t>(v))
      v_ = static_cast<std::int32_t>(v);
    else
      v_ = static_cast<double>(v);
  }
  Variant(IDispatch* object) noexcept;
  // Any other pointer would silently become a Boolean.
  template <class T>
    requires(!std::is_convertible_v<T*, IDispatch*> && !std::is_same_v<std::remove_cv_t<T>, char>)
  Variant(T*) = delete;
  Variant(ComPtr<IDispatch> object) noexcept : v_(std::move(object)) {}
  template <class T>
    requires(std::is_convertible_v<T*, IDispatch*> && !std::is_same_v<T, IDispatch>)
  Variant(const ComPtr<T>& object) noexcept : Variant(ComPtr<IDispatch>(object)) {}
  // clang-format on

  static Variant Null() noexcept;
  // The object reference that refers to no object.
  static Variant Nothing() noexcept { return Variant(ComPtr<IDispatch>()); }
  // An optional argument left out.
  static Variant Missing() noexcept;
  static Variant Bytes(std::vector<std::uint8_t> bytes) noexcept;
  static Variant UndimensionedBytes() noexcept;
  // Refers to the caller's variable: the callee reads and writes it.
  static Variant Ref(Variant& target) noexcept;

  // The kind of the value itself; ByRef only for a reference.
  VarType Type() const noexcept;
  bool IsByRef() const noexcept { return Type() == VarType::ByRef; }
  // The referred variable for a reference, else this variant.
  const Variant& Deref() const noexcept;
  Variant& Deref() noexcept;

  // Kinds, seen through a reference.
  VarType ValueType() const noexcept { return Deref().Type(); }
  bool IsEmpty() const noexcept { return ValueType() == VarType::Empty; }
  bool IsNull() const noexcept { return ValueType() == VarType::Null; }
  bool IsMissing() const noexcept { return ValueType() == VarType::Missing; }
  bool IsObject() const noexcept { return ValueType() == VarType::Object; }
  // An object reference to no object.
  bool IsNothing() const noexcept;
  bool IsBytes() const noexcept { return ValueType() == VarType::Bytes; }

  // Conversions as automation performs them; Error DISP_E_TYPEMISMATCH when the value
  // cannot be converted, DISP_E_OVERFLOW when a number does not fit.
  bool ToBool() const;
  std::int32_t ToInt() const;
  double ToDouble() const;
  std::string ToText() const;
  ComPtr<IDispatch> ToObject() const;  // an object (possibly none); Empty gives none
  const ByteArray& ToBytes() const;

  // This value converted to the given kind (Empty, Bool, Int, Double, Text, Object);
  // other kinds are returned unchanged.
  Variant ConvertTo(VarType type) const;

  friend AUTOMATION_API bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  struct MissingTag {
    friend bool operator==(MissingTag, MissingTag) { return true; }
  };
  using Storage = std::variant<std::monostate, NullTag, bool, std::int32_t, double, std::string, ComPtr<IDispatch>,
                               ByteArray, MissingTag, Variant*>;
  Storage v_;
};

// Per-thread start and end of automation use. Objects need no message loop here, so these
// only count; they are kept so that every thread that uses automation says so.
AUTOMATION_API HRESULT Initialize();
AUTOMATION_API void Uninitialize();

// Initialize for the lifetime of a scope.
class ThreadScope {
 public:
  ThreadScope() : hr_(Initialize()) {}
  ~ThreadScope() {
    if (Succeeded(hr_)) Uninitialize();
  }
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  HRESULT hr_;
};

}  // namespace automation
