// A stand-in for the online-service client's class "Webrelay.LarkspanApi" whose answers a
// test decides and whose calls it reads back. It lives in its own server library; the
// test reaches the library's state through ScriptedApi().
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace logintest {

struct TScriptedCall {
  std::string method;
  std::vector<std::string> args;  // as text, in order
};

// What one call answers: a value, or an automation error with this description.
struct TScriptedAnswer {
  std::string value;
  bool fails = false;
};

struct TScriptedState {
  std::vector<TScriptedCall> calls;
  // Answers by method name (lower case), used one per call; the method's usual answer
  // when none is queued: loginIDP nothing, NewToken "tok-1", LoginAPI and Register
  // true, UrlEncodeStr the text with "%" before every "/", ":", "?", "&" and "=",
  // BuildTokenLoginUrl "https://sso.scripted.test/login?to=" + the address.
  std::map<std::string, std::deque<TScriptedAnswer>> answers;
  // When not empty, loginIDP writes this into its by-reference user name.
  std::string renameUser;
  int objects = 0;  // objects made

  void Reset() { *this = TScriptedState(); }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }
};

}  // namespace logintest

// The state inside the loaded library (found with dlsym).
extern "C" logintest::TScriptedState* LoginScripted_State();
using LoginScriptedStateFn = logintest::TScriptedState* (*)();
