// Result codes, class and interface identifiers of the automation layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/export.h"

namespace automation {

// A 32-bit result code: negative means failure.
using HRESULT = std::int32_t;
using DispId = std::int32_t;

constexpr HRESULT Code(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = Code(0x80004001);
constexpr HRESULT E_NOINTERFACE = Code(0x80004002);
constexpr HRESULT E_POINTER = Code(0x80004003);
constexpr HRESULT E_FAIL = Code(0x80004005);
constexpr HRESULT E_UNEXPECTED = Code(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = Code(0x8007000E);
constexpr HRESULT E_INVALIDARG = Code(0x80070057);
constexpr HRESULT E_MOD_NOT_FOUND = Code(0x8007007E);  // the library file cannot be loaded
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Code(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = Code(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = Code(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = Code(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = Code(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = Code(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = Code(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = Code(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = Code(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = Code(0x8002000F);
constexpr HRESULT CLASS_E_NOAGGREGATION = Code(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = Code(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = Code(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154);
constexpr HRESULT CO_E_ERRORINDLL = Code(0x800401F9);
constexpr HRESULT SELFREG_E_CLASS = Code(0x80040201);

// Automation errors raised by servers: error number n travels as 0x800A0000 | n.
constexpr HRESULT AutomationCode(int number) {
  return static_cast<HRESULT>(0x800A0000u | (static_cast<std::uint32_t>(number) & 0xFFFFu));
}
constexpr bool IsAutomationCode(HRESULT hr) { return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u; }

// The caller-facing text of a result code (the platform's wording).
AUTOMATION_API std::string MessageOf(HRESULT hr);

// Dispatch identifiers and call kinds.
constexpr DispId DISPID_VALUE = 0;  // the default member
constexpr DispId DISPID_UNKNOWN = -1;
constexpr unsigned DISPATCH_METHOD = 1;
constexpr unsigned DISPATCH_PROPERTYGET = 2;
constexpr unsigned DISPATCH_PROPERTYPUT = 4;
constexpr unsigned DISPATCH_PROPERTYPUTREF = 8;

// A class or interface identifier, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;

  // Upper-case hexadecimal digits between braces.
  AUTOMATION_API std::string ToString() const;
  // Accepts the text with or without braces, in any letter case.
  static constexpr std::optional<Guid> Parse(std::string_view text);
};

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr std::optional<std::uint64_t> HexRun(std::string_view text, std::size_t pos, std::size_t count) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int d = HexDigit(text[pos + i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}
}  // namespace detail

constexpr std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Guid g;
  auto d1 = detail::HexRun(text, 0, 8);
  auto d2 = detail::HexRun(text, 9, 4);
  auto d3 = detail::HexRun(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.data1 = static_cast<std::uint32_t>(*d1);
  g.data2 = static_cast<std::uint16_t>(*d2);
  g.data3 = static_cast<std::uint16_t>(*d3);
  constexpr std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < 8; ++i) {
    auto b = detail::HexRun(text, kBytePos[i], 2);
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

// An identifier written in the source, checked while compiling.
consteval Guid GuidOf(std::string_view text) {
  auto g = Guid::Parse(text);
  if (!g) throw "malformed class or interface identifier";
  return *g;
}

}  // namespace automation
