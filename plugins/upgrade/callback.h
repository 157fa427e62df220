// The call-back protocol by which long work reports its end: the caller puts "call_inst"
// (the receiving object) and "reback_method" (its CallBack) into the request, both as
// handles of the process-wide registry; the callee keeps a copy of the request and, when
// the work ends, sets "Result" in the copy and calls the receiver with it.
#pragma once

#include <cstdint>
#include <functional>

#include "plinth/bson.h"

namespace upgrade {

// How long work ended, as its "Result" travels to a receiver (and as request 3 keeps it): the
// numbers are what travels and never change.
enum class TState : int32_t {
  None = 0,          // not finished; never reported
  Done = 3,          // the last package of the run was run or installed
  Failed = 4,        // a download, a check of the package or its install failed
  Cancelled = 98,    // the person cancelled, or the connection delivered nothing
  NothingToDo = 99,  // already up to date, or the server description could not be had
};

// The number that travels.
constexpr int32_t StateCode(TState state) { return static_cast<int32_t>(state); }
// Whether a number that travelled is one of the four ends of work.
bool IsEndState(int32_t code);

// A receiver's published CallBack, registered as the handle that travels as "reback_method".
class TCallBackMethod {
 public:
  using Method = std::function<void(const plinth::TBSONDocument&)>;
  // instance: the handle of the receiving object ("call_inst").
  TCallBackMethod(int32_t instance, Method method);
  ~TCallBackMethod();
  TCallBackMethod(const TCallBackMethod&) = delete;
  TCallBackMethod& operator=(const TCallBackMethod&) = delete;

  int32_t Instance() const { return instance_; }
  int32_t Handle() const { return handle_; }
  // Puts "call_inst" and "reback_method" into the request.
  void AddTo(plinth::TBSONDocument& request) const;

 private:
  friend void CallBack(plinth::TBSONDocument& copy, TState state);
  int32_t instance_;
  int32_t handle_;
  Method method_;
};

// Whether the request names a receiver ("reback_method" above 0).
bool HasReceiver(const plinth::TBSONDocument& request);

// Sets "Result" in the copy to the state and calls the receiver it names, when it names
// one. A receiver that is gone (or a handle that names something else) is skipped.
void CallBack(plinth::TBSONDocument& copy, TState state);

}  // namespace upgrade
