// A small in-process server for the tests: one class that exercises the calling
// conventions (optional and defaulted parameters, by-reference write-back, errors,
// properties, the default member) and a type library entry.
#include <array>
#include <map>

#include "automation/server.h"

namespace {

using namespace automation;

constexpr Guid kEchoClsid = GuidOf("{CC24F449-C1CB-4647-A379-53FF3175B53E}");
constexpr Guid kEchoIid = GuidOf("{BD30F79D-138B-4612-B0EA-DEAE7713B131}");
constexpr Guid kLibId = GuidOf("{FC47682C-874A-47CE-BB78-B52CD1627529}");

// A function-local static is built on first use, whether an object constructor or the entry points
// reach it first.
Module& TestModule() {
  static Module module;
  return module;
}

class Echo final : public ServerObject<Echo> {
 public:
  Echo() : ServerObject(&TestModule()) {}

  // Each entry pairs a name, a dispatch id, call kinds and parameters with its handler; the table
  // is built once on first call.
  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Item", DISPID_VALUE, kMethod | kGet | kPut, {In("Key", ParamType::Text)}}, &Echo::Item},
        {{"Echo", 1, kMethod, {In("Value")}}, &Echo::EchoValue},
        {{"Concat",
          2,
          kMethod,
          {In("First", ParamType::Text), Optional("Separator", ParamType::Text, false, Variant("-")),
           Optional("Last", ParamType::Text)}},
         &Echo::Concat},
        {{"Swap", 3, kMethod, {InOut("A", ParamType::Text), InOut("B", ParamType::Text)}}, &Echo::Swap},
        {{"Fail", 4, kMethod, {In("Number", ParamType::Int), In("Description", ParamType::Text)}}, &Echo::Fail},
        {{"Title", 5, kGet | kPut, {}}, &Echo::Title},
        {{"Twice", 6, kMethod, {In("Value", ParamType::Int)}}, &Echo::Twice},
        {{"Add", 7, kMethod, {InOut("Total", ParamType::Int), Optional("Step", ParamType::Int, false, Variant(1))}},
         &Echo::Add},
        {{"Throw", 8, kMethod, {}}, &Echo::Throw},
    };
    return members;
  }

 private:
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kEchoIid; }

  // A put stores the value under the text key; a get of an unknown key returns an empty Variant
  // rather than failing.
  Variant Item(CallArgs& a) {
    if (a.IsPut()) {
      items_[a.Text(0)] = a.Value();
      return {};
    }
    auto it = items_.find(a.Text(0));
    return it == items_.end() ? Variant() : it->second;
  }
  Variant EchoValue(CallArgs& a) { return a[0]; }
  // Last has no declared default, so when it is omitted IsMissing(2) holds and "<missing>" takes
  // its place.
  Variant Concat(CallArgs& a) { return a.Text(0) + a.Text(1) + (a.IsMissing(2) ? "<missing>" : a.Text(2)); }
  // The first argument is copied before slot 0 is overwritten; both by-reference arguments are
  // written back.
  Variant Swap(CallArgs& a) {
    Variant first = a[0];
    a.Set(0, a[1]);
    a.Set(1, first);
    return true;
  }
  // Raises an error with the caller's number and description; nothing is ever returned.
  Variant Fail(CallArgs& a) { throw Error::Raise(a.Int(0), "AutomationTest.Echo.Fail", a.Text(1)); }
  Variant Title(CallArgs& a) {
    if (a.IsPut()) {
      title_ = a.Value().ToText();
      return {};
    }
    return title_;
  }
  Variant Twice(CallArgs& a) { return a.Int(0) * 2; }
  // With Step left at its declared default 1, a Total of 5 is written back as 6.
  Variant Add(CallArgs& a) {
    a.Set(0, a.Int(0) + a.Int(1));
    return {};
  }
  // A standard exception rather than an automation Error, so the framework's handling of foreign
  // exceptions is exercised.
  Variant Throw(CallArgs&) { throw std::runtime_error("plain failure"); }

  std::map<std::string, Variant> items_;
  std::string title_;
};

IDispatch* NewEcho() { return MakeObject<Echo>().Detach(); }

const std::array<ClassInfo, 1> kClasses = {{
    {kEchoClsid, "AutomationTest.Echo", "Echo", "Apartment", &NewEcho},
}};

const std::array<InterfaceInfo, 1> kInterfaces = {{{kEchoIid, "_Echo"}}};
const TypeLibInfo kTypeLib{kLibId, "AutomationTest", "1.0", kInterfaces};

}  // namespace

// Binds the module, the class table and the type library to the library's exported entry points.
AUTOMATION_SERVER_ENTRY_POINTS(TestModule(), kClasses, &kTypeLib)
