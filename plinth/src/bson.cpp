/*
 * Converts BSON item values between their kinds and keeps a document's items as a list searched by
 * name. Text becomes a number through ParseInt first, then ParseFloat, and results are clamped so
 * that no conversion overflows; numbers become text through FloatToText. A document keeps its
 * fields in insertion order, overwriting an existing name in place and adding a new one at the
 * end, and names match exactly.
 */
#include "plinth/bson.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace plinth {
namespace {

// Reads a whole text as a decimal integer (leading and trailing blanks allowed); false when it is none.
bool ParseInt(std::string_view text, int64_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A leading "+" is dropped because from_chars accepts only "-"; "+" alone, or blanks alone, then
  // leave nothing and fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: "12abc" fails, and so does a value outside the int64 range,
  // whose ec is result_out_of_range.
  return ec == std::errc() && p == text.data() + text.size();
}

bool ParseFloat(std::string_view text, double& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Infinite and NaN results are refused, so "inf" and "nan" never yield a value.
  return ec == std::errc() && p == text.data() + text.size() && std::isfinite(out);
}

int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// 9.2e18 lies just under the int64 limit of about 9.22e18, so values at or beyond it saturate
// instead of overflowing the cast; NaN and infinity give 0.
int64_t DoubleToInt64(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Integral values up to 15 digits print as integers, as scripts expect ("3", not "3e+00").
  if (std::trunc(value) == value && std::fabs(value) < 1e15) return std::to_string(static_cast<int64_t>(value));
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string TBSONItem::AsString() const {
  switch (Kind()) {
    case TBSONKind::Empty: return {};
    case TBSONKind::String: return std::get<std::string>(value_);
    case TBSONKind::Int: return std::to_string(std::get<int32_t>(value_));
    case TBSONKind::Double: return FloatToText(std::get<double>(value_));
    case TBSONKind::Boolean: return std::get<bool>(value_) ? "True" : "False";
  }
  return {};
}

int64_t TBSONItem::AsInt64() const {
  switch (Kind()) {
    case TBSONKind::Empty: return 0;
    case TBSONKind::String: {
      const auto& s = std::get<std::string>(value_);
      int64_t i = 0;
      // A string is tried as an integer first so that large values keep every digit; "3.9" then
      // goes through ParseFloat and truncates to 3.
      if (ParseInt(s, i)) return i;
      double d = 0;
      if (ParseFloat(s, d)) return DoubleToInt64(d);
      return 0;
    }
    case TBSONKind::Int: return std::get<int32_t>(value_);
    case TBSONKind::Double: return DoubleToInt64(std::get<double>(value_));
    case TBSONKind::Boolean: return std::get<bool>(value_) ? 1 : 0;
  }
  return 0;
}

// Narrowed with saturation, so the string "5000000000" gives 2147483647.
int32_t TBSONItem::AsInteger() const { return Clamp32(AsInt64()); }

double TBSONItem::AsFloat() const {
  switch (Kind()) {
    case TBSONKind::Empty: return 0;
    case TBSONKind::String: {
      double d = 0;
      return ParseFloat(std::get<std::string>(value_), d) ? d : 0.0;
    }
    case TBSONKind::Int: return std::get<int32_t>(value_);
    case TBSONKind::Double: return std::get<double>(value_);
    case TBSONKind::Boolean: return std::get<bool>(value_) ? 1 : 0;
  }
  return 0;
}

bool TBSONItem::AsBoolean() const {
  switch (Kind()) {
    case TBSONKind::Empty: return false;
    case TBSONKind::String: {
      const auto& s = std::get<std::string>(value_);
      // Only the spellings true, True and TRUE count as words; "yes" or "tRue" fall back to the
      // number test and give false.
      if (s.size() == 4 && (s[0] == 't' || s[0] == 'T') && (s == "true" || s == "True" || s == "TRUE")) return true;
      int64_t i = 0;
      return ParseInt(s, i) && i != 0;
    }
    case TBSONKind::Int: return std::get<int32_t>(value_) != 0;
    case TBSONKind::Double: return std::get<double>(value_) != 0;
    case TBSONKind::Boolean: return std::get<bool>(value_);
  }
  return false;
}

// The item keeps its kind: text written to an Int item is parsed and clamped, so "abc" stores 0
// and "9999999999" stores 2147483647.
void TBSONItem::SetAsString(std::string_view text) {
  switch (Kind()) {
    case TBSONKind::Empty:
    case TBSONKind::String: value_ = std::string(text); break;
    case TBSONKind::Int: {
      int64_t i = 0;
      value_ = ParseInt(text, i) ? Clamp32(i) : 0;
      break;
    }
    case TBSONKind::Double: {
      double d = 0;
      value_ = ParseFloat(text, d) ? d : 0.0;
      break;
    }
    case TBSONKind::Boolean: {
      // A temporary string item applies AsBoolean's rules to the text.
      TBSONItem probe({}, std::string(text));
      value_ = probe.AsBoolean();
      break;
    }
  }
}

namespace {
// A shared empty item, returned by GetValue for a missing name so that callers always get a
// reference.
const TBSONItem& EmptyItem() {
  static const TBSONItem empty;
  return empty;
}
}  // namespace

void TBSONDocument::SetValue(std::string_view name, std::unique_ptr<TBSONItem> item) {
  // A null item stores a default-constructed value under the name.
  SetValue(name, item ? item->TakeValue() : TBSONItem::Value());
}

void TBSONDocument::SetValue(std::string_view name, TBSONItem::Value&& value) {
  // An existing name is overwritten in place, so names stay unique and keep their first position.
  if (TBSONItem* existing = Find(name)) {
    existing->SetValue(std::move(value));
    return;
  }
  if (items_.capacity() == 0) items_.reserve(kSpare * 2);  // requests rarely carry more fields
  items_.emplace_back(name, std::move(value));
}

void TBSONDocument::Assign(const TBSONDocument& source) {
  // Self-assignment returns at once; otherwise the copy is built aside and moved in.
  if (&source == this) return;
  // Room for the fields an answer adds to the copy of its request.
  std::vector<TBSONItem> copy;
  copy.reserve(source.items_.size() + kSpare);
  copy.insert(copy.end(), source.items_.begin(), source.items_.end());
  items_ = std::move(copy);
}

// Linear search in insertion order; the first item with the exact name wins.
TBSONItem* TBSONDocument::Find(std::string_view name) {
  for (auto& item : items_)
    if (item.Name() == name) return &item;
  return nullptr;
}

const TBSONItem* TBSONDocument::Find(std::string_view name) const {
  for (auto& item : items_)
    if (item.Name() == name) return &item;
  return nullptr;
}

const TBSONItem& TBSONDocument::GetValue(std::string_view name) const {
  const TBSONItem* item = Find(name);
  return item ? *item : EmptyItem();
}

bool TBSONDocument::Remove(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->Name() == name) {
      // Only the first item of that name is removed; the erase shifts later items down.
      items_.erase(it);
      return true;
    }
  }
  return false;
}

void TBSONDocument::SetString(std::string_view name, std::string value) {
  SetValue(name, TBSONItem::Value(std::in_place_type<std::string>, std::move(value)));
}
void TBSONDocument::SetInt(std::string_view name, int32_t value) { SetValue(name, TBSONItem::Value(value)); }
void TBSONDocument::SetDouble(std::string_view name, double value) { SetValue(name, TBSONItem::Value(value)); }
void TBSONDocument::SetBool(std::string_view name, bool value) { SetValue(name, TBSONItem::Value(value)); }

std::string TBSONDocument::ToDebugString() const {
  std::string out = "{";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ", ";
    out += '"' + items_[i].Name() + "\": ";
    // Strings are quoted and other kinds appear as AsString gives them, e.g. {"a": 3, "b": True}.
    if (items_[i].Kind() == TBSONKind::String)
      out += '"' + items_[i].AsString() + '"';
    else
      out += items_[i].AsString();
  }
  return out + "}";
}

}  // namespace plinth
