/*
 * Implements the call-back protocol. A TCallBackMethod registers itself in the process-wide handle
 * registry under its own type name when made and releases that handle when destroyed, and AddTo
 * writes its receiver's instance and that handle into a request. CallBack later sets "Result",
 * looks the handle up by that type name, and calls the stored method only when the handle still
 * names a method of the same instance and that instance is still a valid handle.
 */
#include "callback.h"

#include <QLoggingCategory>

#include "plinth/errors.h"
#include "plinth/handles.h"
#include "upgrade.h"

Q_LOGGING_CATEGORY(lcUpgradeCallBack, "corvane.upgrade", QtInfoMsg)

namespace upgrade {
namespace {
// The type name under which methods are registered; GetRaw checks it, so a handle of another kind
// of object is refused rather than cast.
constexpr const char* kMethodType = "Upgrade.TCallBackMethod";
}

TCallBackMethod::TCallBackMethod(int32_t instance, Method method) : instance_(instance), method_(std::move(method)) {
  handle_ = plinth::Handles().Register(this, kMethodType);
}

TCallBackMethod::~TCallBackMethod() { plinth::Handles().Release(handle_); }

void TCallBackMethod::AddTo(plinth::TBSONDocument& request) const {
  request.SetInt(keys::kCallInst, instance_);
  request.SetInt(keys::kRebackMethod, handle_);
}

bool IsEndState(int32_t code) {
  for (const TState s : {TState::Done, TState::Failed, TState::Cancelled, TState::NothingToDo})
    if (code == StateCode(s)) return true;
  return false;
}

bool HasReceiver(const plinth::TBSONDocument& request) { return request.GetInt(keys::kRebackMethod) > 0; }

void CallBack(plinth::TBSONDocument& copy, TState state) {
  // Result is set before the receiver check, so the copy carries the state even when nobody is
  // called.
  copy.SetInt(keys::kResult, StateCode(state));
  const int32_t method = copy.GetInt(keys::kRebackMethod);
  if (method <= 0) return;
  const int32_t instance = copy.GetInt(keys::kCallInst);
  TCallBackMethod* m = nullptr;
  try {
    // The lookup raises ETax for an unknown handle or one of another type; the call is then logged
    // and dropped.
    m = static_cast<TCallBackMethod*>(plinth::Handles().GetRaw(method, kMethodType, "回调方法"));
  } catch (const plinth::ETax& e) {
    qCWarning(lcUpgradeCallBack) << "call-back dropped:" << QString::fromStdString(e.Message());
    return;
  }
  // The instance travels apart from the method: both must agree, and the instance must still be
  // registered.
  if (m->instance_ != instance || !plinth::Handles().IsValid(instance)) {
    qCWarning(lcUpgradeCallBack) << "call-back dropped: receiver" << instance << "is gone";
    return;
  }
  m->method_(copy);
}

}  // namespace upgrade
