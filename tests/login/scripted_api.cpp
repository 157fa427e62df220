// The scripted stand-in for "Webrelay.LarkspanApi" (see scripted_api.h).
#include "scripted_api.h"

#include <array>

#include "automation/server.h"
#include "plinth/ascii.h"

namespace {

using namespace automation;

// kClsid identifies the class in the table below; kIid is the one interface ProvidesDispatch
// accepts.
constexpr Guid kClsid = GuidOf("{5B8E0C61-3C0E-4F2A-9C51-6D2A4E1F7A10}");
constexpr Guid kIid = GuidOf("{5B8E0C61-3C0E-4F2A-9C51-6D2A4E1F7A11}");

Module& ScriptedModule() {
  static Module module;
  return module;
}

// There is one state per loaded library, handed to tests through LoginScripted_State.
logintest::TScriptedState& State() {
  static logintest::TScriptedState state;
  return state;
}

// Queues are keyed by lowered name, so "LoginAPI" reads answers["loginapi"].
std::string Lower(const std::string& s) { return plinth::AsciiLowered(s); }

class ScriptedApi final : public ServerObject<ScriptedApi> {
 public:
  ScriptedApi() : ServerObject(&ScriptedModule()) { ++State().objects; }

  static const std::vector<Member>& Members() {
    using P = ParamType;
    // Each entry gives the member's name, dispatch id, kind and parameters, then the handler
    // called for it.
    static const std::vector<Member> members = {
        {{"Register",
          1,
          kMethod,
          {InOut("UserName", P::Text), InOut("Pwd", P::Text), Optional("sSrc", P::Text, true),
           Optional("sEMail", P::Text, true)}},
         &ScriptedApi::Register},
        {{"loginIDP", 2, kMethod, {InOut("UserName", P::Text), InOut("Pwd", P::Text), Optional("entityId", P::Text)}},
         &ScriptedApi::loginIDP},
        {{"NewToken", 3, kMethod, {}}, &ScriptedApi::NewToken},
        {{"LoginAPI", 4, kMethod, {In("token", P::Text), In("UserName", P::Text)}}, &ScriptedApi::LoginAPI},
        {{"UrlEncodeStr", 5, kMethod, {In("url", P::Text)}}, &ScriptedApi::UrlEncodeStr},
        {{"BuildTokenLoginUrl", 6, kMethod, {In("targetUrl", P::Text)}}, &ScriptedApi::BuildTokenLoginUrl},
    };
    return members;
  }

 private:
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIid; }

  // Records the call; the queued answer, if any.
  static const logintest::TScriptedAnswer* Answer(const std::string& method, CallArgs& a, std::size_t count) {
    logintest::TScriptedCall call{method, {}};
    // Only the first count arguments are recorded, each as text, or as "<missing>" for an omitted
    // optional.
    for (std::size_t i = 0; i < count && i < a.Count(); ++i)
      call.args.push_back(a.IsMissing(i) ? "<missing>" : a.Text(i));
    State().calls.push_back(call);
    auto& queue = State().answers[Lower(method)];
    if (queue.empty()) return nullptr;
    // The answer is copied out before it is popped, and the pointer returned refers to that copy.
    static logintest::TScriptedAnswer current;
    current = queue.front();
    queue.pop_front();
    // A failing answer throws an automation error with code 5, source
    // "Webrelay.LarkspanApi.<method>" and the answer's value as its description. The call is
    // recorded before the throw.
    if (current.fails) throw Error::Raise(5, "Webrelay.LarkspanApi." + method, current.value);
    return &current;
  }

  Variant Register(CallArgs& a) {
    const auto* answer = Answer("Register", a, 4);
    // A queued answer gives true only for the value "true".
    return answer ? Variant(answer->value == "true") : Variant(true);
  }
  Variant loginIDP(CallArgs& a) {
    // loginIDP records UserName and Pwd but not entityId. A queued answer's value is unused,
    // though a failing one still throws.
    Answer("loginIDP", a, 2);
    if (!State().renameUser.empty()) a.Set(0, Variant(State().renameUser));
    return {};
  }
  Variant NewToken(CallArgs& a) {
    const auto* answer = Answer("NewToken", a, 0);
    return Variant(answer ? answer->value : std::string("tok-1"));
  }
  Variant LoginAPI(CallArgs& a) {
    const auto* answer = Answer("LoginAPI", a, 2);
    return answer ? Variant(answer->value == "true") : Variant(true);
  }
  Variant UrlEncodeStr(CallArgs& a) {
    const auto* answer = Answer("UrlEncodeStr", a, 1);
    if (answer) return Variant(answer->value);
    std::string out;
    for (char c : a.Text(0)) {
      // A '%' goes in front of the character, not in its place: "a/b?c=d" becomes "a%/b%?c%=d".
      if (c == '/' || c == ':' || c == '?' || c == '&' || c == '=') out += '%';
      out += c;
    }
    return Variant(out);
  }
  Variant BuildTokenLoginUrl(CallArgs& a) {
    const auto* answer = Answer("BuildTokenLoginUrl", a, 1);
    return Variant(answer ? answer->value : "https://sso.scripted.test/login?to=" + a.Text(0));
  }
};

// Detach hands the new object's reference to the caller.
IDispatch* NewScriptedApi() { return MakeObject<ScriptedApi>().Detach(); }

const std::array<ClassInfo, 1> kClasses = {{
    {kClsid, "Webrelay.LarkspanApi", "LarkspanApi", "Apartment", &NewScriptedApi},
}};

}  // namespace

// The function is exported under its plain C name with default visibility so that dlsym can find
// it.
extern "C" __attribute__((visibility("default"))) logintest::TScriptedState* LoginScripted_State() { return &State(); }

AUTOMATION_SERVER_ENTRY_POINTS(ScriptedModule(), kClasses, nullptr)
