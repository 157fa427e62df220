/*
 * Binds the arguments of a dispatch call to a member's declared parameters, and turns any
 * exception thrown inside a member into a dispatch exception result. Prepare converts each
 * positional argument to its parameter's type and fills omitted optional ones with their default
 * or Missing. For by-reference arguments it keeps a pointer to the caller's variable, so that Set
 * can later update both its own copy and that variable. Report is the catch-all counterpart: it
 * classifies the exception in flight and fills the caller's ExcepInfo.
 */
#include <new>

#include "automation/server.h"
#include "plinth/ascii.h"

namespace automation {

namespace {

Variant Convert(const Variant& v, ParamType type) {
  switch (type) {
    case ParamType::Text: return Variant(v.ToText());
    case ParamType::Int: return Variant(v.ToInt());
    case ParamType::Double: return Variant(v.ToDouble());
    case ParamType::Bool: return Variant(v.ToBool());
    case ParamType::Object: return Variant(v.ToObject());
    // An untyped parameter takes the argument's value, so a by-reference argument arrives as a
    // copy of the variable it points to, not as the reference.
    case ParamType::Variant: break;
  }
  return v.Deref();
}

}  // namespace

HRESULT CallArgs::Prepare(const MemberInfo& m, unsigned flags, std::vector<Variant>& args) {
  flags_ = flags;
  values_.clear();
  targets_.clear();
  types_.clear();
  std::size_t given = args.size();
  // For a property put the last argument is the value being assigned, not a parameter. With ["a",
  // 5] against one Text parameter, value_ becomes 5 and only "a" is bound.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (given == 0) return DISP_E_BADPARAMCOUNT;
    --given;
    value_ = args[given].Deref();
  }
  if (given > m.params.size()) return DISP_E_BADPARAMCOUNT;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    types_.push_back(p.type);
    if (i < given && !args[i].IsMissing()) {
      try {
        values_.push_back(Convert(args[i], p.type));
      } catch (const Error& e) {
        return e.Code();
      }
      // Only by-reference arguments get a target, so Set can write a new value back into the
      // caller's variable.
      targets_.push_back(args[i].IsByRef() ? &args[i].Deref() : nullptr);
    } else if (p.optional) {
      values_.push_back(p.defaultValue ? *p.defaultValue : Variant::Missing());
      targets_.push_back(nullptr);
    } else {
      return DISP_E_PARAMNOTOPTIONAL;
    }
  }
  return S_OK;
}

void CallArgs::Set(std::size_t i, Variant v) {
  // The value is converted before either store, so a conversion that throws leaves both the copy
  // and the caller's variable untouched. at() rejects an index past the member's parameters.
  Variant converted = Convert(v, types_.at(i));
  if (Variant* target = targets_.at(i)) *target = converted;
  values_[i] = std::move(converted);
}

namespace detail {

bool NameEquals(std::string_view a, std::string_view b) noexcept { return plinth::AsciiEqualNoCase(a, b); }

HRESULT Report(ExcepInfo* excep, std::exception_ptr error) noexcept {
  ExcepInfo info;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    info = {e.Code(), e.Source(), e.Description()};
  } catch (const std::bad_alloc&) {
    info = {E_OUTOFMEMORY, {}, MessageOf(E_OUTOFMEMORY)};
  } catch (const std::exception& e) {
    info = {E_FAIL, {}, e.what()};
  } catch (...) {
    info = {E_UNEXPECTED, {}, MessageOf(E_UNEXPECTED)};
  }
  if (excep) {
    try {
      *excep = std::move(info);
    } catch (...) {
      // If copying the texts runs out of memory, the caller still learns the cause through the
      // code alone.
      excep->code = E_OUTOFMEMORY;
    }
  }
  return DISP_E_EXCEPTION;
}

}  // namespace detail
}  // namespace automation
