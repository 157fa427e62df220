// Request documents: an ordered map from field name to a typed item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plinth/export.h"

namespace plinth {

enum class TBSONKind { Empty, String, Int, Double, Boolean };

// One named value. Every kind reads as text, integer and float; reading never fails:
// a text that is no number reads as 0.
class PLINTH_API TBSONItem {
 public:
  using Value = std::variant<std::monostate, std::string, int32_t, double, bool>;

  TBSONItem() = default;
  TBSONItem(std::string_view name, Value value) : name_(name), value_(std::move(value)) {}
  TBSONItem(const TBSONItem&) = default;
  TBSONItem(TBSONItem&&) noexcept = default;
  TBSONItem& operator=(const TBSONItem&) = default;
  TBSONItem& operator=(TBSONItem&&) noexcept = default;
  virtual ~TBSONItem() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TBSONKind Kind() const { return static_cast<TBSONKind>(value_.index()); }
  const Value& Raw() const { return value_; }

  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  bool IsEmpty() const { return Kind() == TBSONKind::Empty; }

  // Sets the value from text, keeping the item's kind (an empty item becomes a text).
  void SetAsString(std::string_view text);
  void SetValue(Value value) { value_ = std::move(value); }
  Value TakeValue() { return std::move(value_); }

  std::unique_ptr<TBSONItem> Clone() const { return std::make_unique<TBSONItem>(name_, value_); }

 private:
  std::string name_;
  Value value_;
};

// The typed items of the request documents; they only fix the kind at construction.
class PLINTH_API TBSONStringItem : public TBSONItem {
 public:
  explicit TBSONStringItem(std::string value = {}) : TBSONItem({}, std::move(value)) {}
};
class PLINTH_API TBSONIntItem : public TBSONItem {
 public:
  explicit TBSONIntItem(int32_t value = 0) : TBSONItem({}, value) {}
};
class PLINTH_API TBSONDoubleItem : public TBSONItem {
 public:
  explicit TBSONDoubleItem(double value = 0) : TBSONItem({}, value) {}
};
class PLINTH_API TBSONBooleanItem : public TBSONItem {
 public:
  explicit TBSONBooleanItem(bool value = false) : TBSONItem({}, value) {}
};

class PLINTH_API TBSONDocument {
 public:
  // Items are kept by value, in the order they were first set: a request of a few fields
  // costs one allocation for its items, and copying a document copies one array. Item
  // references stay valid until an item is added or removed.
  TBSONDocument() = default;
  TBSONDocument(const TBSONDocument& other) { Assign(other); }
  TBSONDocument& operator=(const TBSONDocument& other) {
    Assign(other);
    return *this;
  }
  TBSONDocument(TBSONDocument&&) noexcept = default;
  TBSONDocument& operator=(TBSONDocument&&) noexcept = default;

  // Takes the item's value; a name already present has its item replaced in place.
  void SetValue(std::string_view name, std::unique_ptr<TBSONItem> item);
  void SetValue(std::string_view name, TBSONItem::Value&& value);
  // The document's own item; an absent name gives an empty item (text "", number 0).
  const TBSONItem& GetValue(std::string_view name) const;
  TBSONItem* Find(std::string_view name);
  const TBSONItem* Find(std::string_view name) const;
  bool HasItem(std::string_view name) const { return Find(name) != nullptr; }
  int GetCount() const { return static_cast<int>(items_.size()); }
  const TBSONItem& GetItem(int index) const { return items_.at(static_cast<size_t>(index)); }
  bool Remove(std::string_view name);
  void Clear() { items_.clear(); }
  // Fills the document with independent copies of the source's items.
  void Assign(const TBSONDocument& source);

  // Shorthands for the typed items.
  void SetString(std::string_view name, std::string value);
  void SetInt(std::string_view name, int32_t value);
  void SetDouble(std::string_view name, double value);
  void SetBool(std::string_view name, bool value);
  std::string GetString(std::string_view name) const { return GetValue(name).AsString(); }
  int32_t GetInt(std::string_view name) const { return GetValue(name).AsInteger(); }
  double GetFloat(std::string_view name) const { return GetValue(name).AsFloat(); }
  bool GetBool(std::string_view name) const { return GetValue(name).AsBoolean(); }

  // A readable one-line form for traces: {"a": 1, "b": "x"}.
  std::string ToDebugString() const;

 private:
  static constexpr size_t kSpare = 4;
  std::vector<TBSONItem> items_;
};

// Formats a double as the shortest text that reads back to the same value ("2.5", "3").
PLINTH_API std::string FloatToText(double value);

}  // namespace plinth
