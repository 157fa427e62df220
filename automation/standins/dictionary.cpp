// PXR.Dictionary: text keys to values, in the order the keys were first set.
#include <utility>
#include <vector>

#include "module.h"

namespace standins {
namespace {

class Dictionary final : public ServerObject<Dictionary> {
 public:
  Dictionary() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Item", DISPID_VALUE, kMethod | kGet | kPut, {In("Key", ParamType::Text)}}, &Dictionary::Item},
        {{"Count", 1, kMethod | kGet, {}}, &Dictionary::Count},
        {{"Name", 2, kMethod | kGet, {In("Index", ParamType::Int)}}, &Dictionary::Name},
    };
    return members;
  }

 private:
  // Reading a key that is not there gives Empty; writing one that is replaces its value
  // in place.
  Variant Item(CallArgs& a) {
    const std::string key = a.Text(0);
    for (auto& [k, v] : entries_) {
      if (k != key) continue;
      if (!a.IsPut()) return v;
      v = a.Value();
      return {};
    }
    if (a.IsPut()) entries_.emplace_back(key, a.Value());
    return {};
  }

  Variant Count(CallArgs&) { return static_cast<std::int32_t>(entries_.size()); }

  // The key at position i, counted from 1.
  Variant Name(CallArgs& a) {
    std::int32_t i = a.Int(0);
    if (i < 1 || static_cast<std::size_t>(i) > entries_.size()) throw Error(DISP_E_BADINDEX, "PXR.Dictionary");
    return entries_[static_cast<std::size_t>(i - 1)].first;
  }

  std::vector<std::pair<std::string, Variant>> entries_;
};

}  // namespace

IDispatch* NewDictionary() { return MakeObject<Dictionary>().Detach(); }

}  // namespace standins
