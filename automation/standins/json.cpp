// ZAMJsonToolkit.CStaticTransformer: parses a JSON object and reads its members.
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "automation/jsonlimits.h"
#include "module.h"

namespace standins {
namespace {

using Json = nlohmann::json;

class JsonObject final : public ServerObject<JsonObject> {
 public:
  explicit JsonObject(Json value) : ServerObject(&StandinsModule()), value_(std::move(value)) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"item", DISPID_VALUE, kMethod | kGet, {In("Name", ParamType::Text)}}, &JsonObject::Item},
    };
    return members;
  }

 private:
  // Texts, numbers, Booleans and null as values, an object as an object, an array as its
  // JSON text; Empty for a member that is not there.
  Variant Item(CallArgs& a) {
    auto it = value_.find(a.Text(0));
    if (it == value_.end()) return {};
    const Json& v = *it;
    switch (v.type()) {
      case Json::value_t::string: return v.get<std::string>();
      case Json::value_t::boolean: return v.get<bool>();
      case Json::value_t::number_integer: return v.get<std::int64_t>();
      case Json::value_t::number_unsigned: return v.get<std::uint64_t>();
      case Json::value_t::number_float: return v.get<double>();
      case Json::value_t::null: return Variant::Null();
      case Json::value_t::object: return Variant(MakeObject<JsonObject>(v));
      default: return v.dump();
    }
  }

  Json value_;
};

class Transformer final : public ServerObject<Transformer> {
 public:
  Transformer() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"parse", 1, kMethod, {InOut("Text", ParamType::Text), Optional("Error", ParamType::Text, true)}},
         &Transformer::Parse},
    };
    return members;
  }

 private:
  // An object for a well-formed JSON object of sane depth; no object for anything else.
  Variant Parse(CallArgs& a) {
    const std::string text = a.Text(0);
    // Too deep a document would overflow the stack when a member holding it is copied out.
    if (text.size() > kMaxParseSize || !automation::JsonDepthWithin(text)) return Variant::Nothing();
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Variant::Nothing();
    return Variant(MakeObject<JsonObject>(std::move(j)));
  }
};

}  // namespace

IDispatch* NewJsonTransformer() { return MakeObject<Transformer>().Detach(); }

}  // namespace standins
