// The field controls of a page for the formula engine, without a window: name -> text.
// Reads are counted; a write to a name the page does not hold fails, as on a real page.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "formula.h"

namespace zazevu_test {

class TFields : public zazevu::IFieldAccess {
 public:
  std::map<std::string, std::string> texts;
  std::map<std::string, int> reads;
  std::optional<std::string> ReadField(const std::string& name) override {
    ++reads[name];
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

}  // namespace zazevu_test
