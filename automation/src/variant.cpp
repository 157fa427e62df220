/*
 * Implements the Variant value type over a std::variant, together with the conversions that calls
 * and member parameters rely on. A by-reference Variant stores a pointer to its target, and every
 * accessor first goes through Deref, so reads and conversions see the target's value. Numbers are
 * parsed from text with std::from_chars and rounded to Int by nearest-even rounding, and overflow
 * raises DISP_E_OVERFLOW. Values that cannot convert raise DISP_E_TYPEMISMATCH, and Null, Missing
 * and Bytes convert to none of the scalar types.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "automation/com.h"
#include "plinth/ascii.h"

namespace automation {

namespace {

[[noreturn]] void Mismatch() { throw Error(DISP_E_TYPEMISMATCH); }

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return plinth::AsciiEqualNoCase(a, b); }

// A number written as text; Error DISP_E_TYPEMISMATCH when it is none.
double ParseNumber(std::string_view text) {
  std::string_view s = Trim(text);
  // from_chars does not accept a leading '+', so it is stripped here. Text such as "0x10" stops
  // after the "0" and is then rejected because the parse did not reach the end.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) Mismatch();
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "1e400" is out of range for double, so it reports overflow rather than a type mismatch.
  if (ec == std::errc::result_out_of_range) throw Error(DISP_E_OVERFLOW);
  if (ec != std::errc() || end != s.data() + s.size()) Mismatch();
  return v;
}

std::int32_t RoundToInt(double d) {
  if (std::isnan(d)) throw Error(DISP_E_OVERFLOW);
  double r = std::nearbyint(d);  // halves go to the even neighbour
  // The bounds test also catches infinities. For example 2147483647.4 rounds to 2147483647 and
  // passes, while 2147483648.0 throws.
  if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    throw Error(DISP_E_OVERFLOW);
  return static_cast<std::int32_t>(r);
}

std::string FormatDouble(double d) {
  char buf[64];
  // With no format argument, to_chars writes the shortest text that reads back to the same value,
  // for example 0.1 as "0.1" and 1e21 as "1e+21".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace

Variant::Variant(const Variant& other) = default;
Variant::Variant(Variant&& other) noexcept = default;
Variant& Variant::operator=(const Variant& other) = default;
Variant& Variant::operator=(Variant&& other) noexcept = default;
Variant::~Variant() = default;

Variant::Variant(IDispatch* object) noexcept : v_(ComPtr<IDispatch>(object)) {}

Variant Variant::Null() noexcept {
  Variant v;
  v.v_ = NullTag{};
  return v;
}

Variant Variant::Missing() noexcept {
  Variant v;
  v.v_ = MissingTag{};
  return v;
}

Variant Variant::Bytes(std::vector<std::uint8_t> bytes) noexcept {
  Variant v;
  v.v_ = ByteArray{std::move(bytes), true};
  return v;
}

Variant Variant::UndimensionedBytes() noexcept {
  Variant v;
  v.v_ = ByteArray{{}, false};
  return v;
}

Variant Variant::Ref(Variant& target) noexcept {
  Variant v;
  // The reference is taken to the target's own target, so a reference never points at another
  // reference and one Deref always reaches a value.
  v.v_ = &target.Deref();
  return v;
}

VarType Variant::Type() const noexcept {
  switch (v_.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Null;
    case 2: return VarType::Bool;
    case 3: return VarType::Int;
    case 4: return VarType::Double;
    case 5: return VarType::Text;
    case 6: return VarType::Object;
    case 7: return VarType::Bytes;
    case 8: return VarType::Missing;
    // The remaining alternative is the Variant* of a reference, which Ref creates.
    default: return VarType::ByRef;
  }
}

const Variant& Variant::Deref() const noexcept {
  if (auto p = std::get_if<Variant*>(&v_)) return **p;
  return *this;
}

Variant& Variant::Deref() noexcept {
  if (auto p = std::get_if<Variant*>(&v_)) return **p;
  return *this;
}

bool Variant::IsNothing() const noexcept {
  // Nothing is an object variant that holds a null pointer. Empty is a different state and is not
  // counted here.
  auto p = std::get_if<ComPtr<IDispatch>>(&Deref().v_);
  return p && !*p;
}

bool Variant::ToBool() const {
  const Storage& s = Deref().v_;
  switch (Deref().Type()) {
    case VarType::Empty: return false;
    case VarType::Bool: return std::get<bool>(s);
    case VarType::Int: return std::get<std::int32_t>(s) != 0;
    case VarType::Double: return std::get<double>(s) != 0;
    case VarType::Text: {
      std::string_view t = Trim(std::get<std::string>(s));
      if (EqualsNoCase(t, "true")) return true;
      if (EqualsNoCase(t, "false")) return false;
      // Text first matches true or false, ignoring case and surrounding whitespace, and otherwise
      // must be a number. " 0 " gives false, "2.5" gives true, and "yes" throws a type mismatch.
      return ParseNumber(t) != 0;
    }
    default: Mismatch();
  }
}

std::int32_t Variant::ToInt() const {
  const Storage& s = Deref().v_;
  switch (Deref().Type()) {
    case VarType::Empty: return 0;
    case VarType::Bool: return std::get<bool>(s) ? -1 : 0;
    case VarType::Int: return std::get<std::int32_t>(s);
    case VarType::Double: return RoundToInt(std::get<double>(s));
    // Text goes through the same rounding as Double, so "2.5" gives 2 and "3.5" gives 4.
    case VarType::Text: return RoundToInt(ParseNumber(std::get<std::string>(s)));
    default: Mismatch();
  }
}

double Variant::ToDouble() const {
  const Storage& s = Deref().v_;
  switch (Deref().Type()) {
    case VarType::Empty: return 0;
    case VarType::Bool: return std::get<bool>(s) ? -1 : 0;
    case VarType::Int: return std::get<std::int32_t>(s);
    case VarType::Double: return std::get<double>(s);
    case VarType::Text: return ParseNumber(std::get<std::string>(s));
    default: Mismatch();
  }
}

std::string Variant::ToText() const {
  const Storage& s = Deref().v_;
  switch (Deref().Type()) {
    case VarType::Empty: return {};
    case VarType::Bool: return std::get<bool>(s) ? "True" : "False";
    case VarType::Int: return std::to_string(std::get<std::int32_t>(s));
    case VarType::Double: return FormatDouble(std::get<double>(s));
    case VarType::Text: return std::get<std::string>(s);
    default: Mismatch();
  }
}

ComPtr<IDispatch> Variant::ToObject() const {
  const Storage& s = Deref().v_;
  switch (Deref().Type()) {
    // Empty converts to a null pointer, which is the Nothing object.
    case VarType::Empty: return {};
    case VarType::Object: return std::get<ComPtr<IDispatch>>(s);
    default: Mismatch();
  }
}

const ByteArray& Variant::ToBytes() const {
  if (auto p = std::get_if<ByteArray>(&Deref().v_)) return *p;
  Mismatch();
}

Variant Variant::ConvertTo(VarType type) const {
  switch (type) {
    case VarType::Empty: return Variant();
    case VarType::Bool: return Variant(ToBool());
    case VarType::Int: return Variant(ToInt());
    case VarType::Double: return Variant(ToDouble());
    case VarType::Text: return Variant(ToText());
    case VarType::Object: return Variant(ToObject());
    // Null, Bytes, Missing and ByRef come back as a copy of the dereferenced value, unchanged.
    default: return Deref();
  }
}

// Both sides are dereferenced and must hold the same alternative to compare equal, so Int 1 and
// Double 1.0 are unequal.
bool operator==(const Variant& a, const Variant& b) { return a.Deref().v_ == b.Deref().v_; }

}  // namespace automation
