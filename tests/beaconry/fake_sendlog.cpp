// A logging component for the channels tests and benchmarks (see fake_sendlog.h).
#include "fake_sendlog.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "automation/larkspanlog.h"
#include "automation/server.h"
#include "plinth/cancel.h"

namespace {

using namespace automation;
using LarkSpanLogLib::ICSendLog;

Module& FakeModule() {
  static Module module;
  return module;
}

// Shared by every FakeSendLog object and the control table; every field except changeFd is guarded
// by mutex.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = true;
  std::deque<std::string> statuses;
  std::string then = "#00";
  std::int32_t failure = 0;
  bool hold = false;
  int holdAt = 0;  // the SendData call that sets the hold (0: none)
  bool holding = false;
  std::vector<std::string> texts;
  int completes = 0;
  int objects = 0;
  // Each Changed adds 1 to the counter, so a single read resets it however many changes happened.
  int changeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // Wakes the threads waiting on the lock's condition and the watchers of changeFd.
  void Changed() {
    changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(changeFd, &one, sizeof one);
  }
};

State& S() {
  static State state;
  return state;
}

// ICSendLog calls and dispatch calls reach the same methods; the dispatch handlers forward to
// them.
class FakeSendLog final : public ServerObject<FakeSendLog, ICSendLog> {
 public:
  FakeSendLog() : ServerObject(&FakeModule()) {
    std::lock_guard lock(S().mutex);
    ++S().objects;
  }

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"SendData", 1, kMethod, {In("Data", ParamType::Text)}}, &FakeSendLog::SendDataCall},
        {{"CanSend", 2, kMethod | kGet, {}}, &FakeSendLog::CanSendCall},
        {{"SetSendComplete", 3, kMethod, {}}, &FakeSendLog::SetSendCompleteCall},
    };
    return members;
  }

  // Records the text, may enter the hold, waits until the hold is cleared or the cancel fires,
  // then answers the failure code, the next queued status or then.
  HRESULT SendData(const std::string& json, std::string* status) override {
    State& s = S();
    // The wake-up is registered before the lock is taken: the cancel runs it under its own lock.
    bool cancelled = false;
    plinth::TCancel* cancel = plinth::CurrentCancel();
    const std::uint64_t wake = cancel ? cancel->OnCancel([&] {
      std::lock_guard lock(s.mutex);
      cancelled = true;
      s.changed.notify_all();
    })
                                      : 0;
    std::unique_lock lock(s.mutex);
    s.texts.push_back(json);
    // holdAt is an absolute count: with 2 texts received, HoldAt(1) sets it to 3, so the third
    // text sets the hold; resetting it makes it fire once.
    if (s.holdAt != 0 && static_cast<int>(s.texts.size()) == s.holdAt) {
      s.hold = true;
      s.holdAt = 0;
    }
    s.holding = s.hold;
    s.Changed();
    // The predicate is checked under the lock, so spurious wake-ups do not end the wait.
    s.changed.wait(lock, [&] { return !s.hold || cancelled; });
    s.holding = false;
    s.Changed();
    // The cancel's callback takes s.mutex under the cancel's own lock, so calling Remove while
    // holding s.mutex could deadlock.
    lock.unlock();
    if (cancel) cancel->Remove(wake);
    lock.lock();
    // The failure is read after the wait, so a code set during a hold applies to the held call.
    if (s.failure != 0) return s.failure;
    if (!s.statuses.empty()) {
      *status = s.statuses.front();
      s.statuses.pop_front();
    } else {
      *status = s.then;
    }
    return S_OK;
  }
  HRESULT CanSend(bool* ready) override {
    std::lock_guard lock(S().mutex);
    *ready = S().ready;
    return S_OK;
  }
  HRESULT SetSendComplete() override {
    std::lock_guard lock(S().mutex);
    ++S().completes;
    S().Changed();
    return S_OK;
  }

 private:
  Variant SendDataCall(CallArgs& a) {
    std::string status;
    // Check turns a failing HRESULT into an error for the dispatch caller.
    Check(SendData(a.Text(0), &status));
    return status;
  }
  Variant CanSendCall(CallArgs&) {
    bool ready = false;
    CanSend(&ready);
    return ready;
  }
  Variant SetSendCompleteCall(CallArgs&) {
    SetSendComplete();
    return {};
  }
};

IDispatch* NewFakeSendLog() { return MakeObject<FakeSendLog>().Detach(); }

const std::array<ClassInfo, 1> kClasses = {{
    {LarkSpanLogLib::CLSID_CSendLog, LarkSpanLogLib::kCSendLogProgId, "CSendLog", "Apartment", &NewFakeSendLog},
}};

template <class F>
auto Locked(F f) {
  std::lock_guard lock(S().mutex);
  return f(S());
}

// Aggregate initialization is positional, so these lambdas must stay in the field order of
// FakeSendLogControl.
const FakeSendLogControl kControl = {
    [] {
      // Clearing hold and calling Changed releases any call waiting in a hold.
      Locked([](State& s) {
        s.ready = true;
        s.statuses.clear();
        s.then = "#00";
        s.failure = 0;
        s.hold = false;
        s.holdAt = 0;
        s.texts.clear();
        s.completes = 0;
        s.objects = 0;
        s.Changed();
        return 0;
      });
    },
    [](bool ready) { Locked([&](State& s) { return s.ready = ready; }); },
    [](const std::vector<std::string>& statuses, const std::string& then) {
      Locked([&](State& s) {
        s.statuses.assign(statuses.begin(), statuses.end());
        s.then = then;
        return 0;
      });
    },
    [](std::int32_t code) { Locked([&](State& s) { return s.failure = code; }); },
    [](bool hold) {
      Locked([&](State& s) {
        s.hold = hold;
        s.Changed();
        return 0;
      });
    },
    [](int n) {
      Locked([&](State& s) {
        // Counts from the texts received so far, so n is relative to now.
        s.holdAt = static_cast<int>(s.texts.size()) + n;
        return 0;
      });
    },
    [] { return Locked([](State& s) { return s.holding; }); },
    [] { return Locked([](State& s) { return s.texts; }); },
    [] { return Locked([](State& s) { return static_cast<int>(s.texts.size()); }); },
    [] { return Locked([](State& s) { return s.completes; }); },
    [] { return Locked([](State& s) { return s.objects; }); },
    [] { return S().changeFd; },
};

}  // namespace

// C linkage and default visibility let dlsym find the table by this plain name.
extern "C" __attribute__((visibility("default"))) const FakeSendLogControl* FakeSendLogControlTable() {
  return &kControl;
}

// No type library is passed for this component.
AUTOMATION_SERVER_ENTRY_POINTS(FakeModule(), kClasses, nullptr)
