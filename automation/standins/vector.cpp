// PXR.Vector: a list of values, read back by position from 1.
#include <vector>

#include "module.h"

namespace standins {
namespace {

// Keeps added values in order in items_. Add appends a value, Count gives their number, and Item,
// the default member, reads one back by a position counted from 1.
class Vector final : public ServerObject<Vector> {
 public:
  Vector() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Item", DISPID_VALUE, kMethod | kGet, {In("Index", ParamType::Int)}}, &Vector::Item},
        {{"Add", 1, kMethod, {In("Item")}}, &Vector::Add},
        {{"Count", 2, kMethod | kGet, {}}, &Vector::Count},
    };
    return members;
  }

 private:
  Variant Add(CallArgs& a) {
    items_.push_back(a[0]);
    return {};
  }

  // The size is narrowed to a 32-bit count for the caller.
  Variant Count(CallArgs&) { return static_cast<std::int32_t>(items_.size()); }

  Variant Item(CallArgs& a) {
    std::int32_t i = a.Int(0);
    // Position 1 reads items_[0]. Zero, a negative number or anything above Count raises
    // DISP_E_BADINDEX.
    if (i < 1 || static_cast<std::size_t>(i) > items_.size()) throw Error(DISP_E_BADINDEX, "PXR.Vector");
    return items_[static_cast<std::size_t>(i - 1)];
  }

  std::vector<Variant> items_;
};

}  // namespace

IDispatch* NewVector() { return MakeObject<Vector>().Detach(); }

}  // namespace standins
