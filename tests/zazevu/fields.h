// The field controls of a page for the formula engine, without a window: name -> text.
// A write to a name the page does not hold fails, as on a real page. Shared by the tests,
// the benchmark and the fuzz target.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "formula.h"

namespace zazevu_test {

class TFields : public zazevu::IFieldAccess {
 public:
  TFields() = default;
  explicit TFields(std::map<std::string, std::string> t) : texts(std::move(t)) {}
  std::map<std::string, std::string> texts;
  std::optional<std::string> ReadField(const std::string& name) override {
    auto it = texts.find(name);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  bool WriteField(const std::string& name, const std::string& text) override {
    auto it = texts.find(name);
    if (it == texts.end()) return false;
    it->second = text;
    return true;
  }
};

// The same page that counts the reads of each name.
class TCountedFields : public TFields {
 public:
  std::map<std::string, int> reads;
  std::optional<std::string> ReadField(const std::string& name) override {
    ++reads[name];
    return TFields::ReadField(name);
  }
};

}  // namespace zazevu_test
