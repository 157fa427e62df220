// The cancel of one piece of long work (a job): set once, and seen by everything the work
// does on its thread. A wait that sleeps (a transfer on its sockets) registers a wake-up that
// the cancel runs, so that the wait ends at once.
//
// A job installs its cancel on its worker thread with TCancelScope; the transport and the
// other waits below read it with CurrentCancel. One process-wide switch, CancelAll, cancels
// every cancel that is alive: the process is ending.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "plinth/export.h"

namespace plinth {

class PLINTH_API TCancel {
 public:
  TCancel();
  ~TCancel();
  TCancel(const TCancel&) = delete;
  TCancel& operator=(const TCancel&) = delete;

  // Cancels the work (again: nothing more) and runs every registered wake-up.
  void Cancel();
  bool Cancelled() const;

  // Registers a wake-up, run once when the work is cancelled (at once when it already is).
  // It runs on the cancelling thread while the cancel's lock is held: it must only wake
  // (never register or remove). Answers the id that Remove takes.
  std::uint64_t OnCancel(std::function<void()> wake);
  // Removes a wake-up; when it is running on another thread, waits until it has run.
  void Remove(std::uint64_t id);

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakes_;
};

using TCancelPtr = std::shared_ptr<TCancel>;

// The cancel of the work running on the calling thread; null when none is installed.
PLINTH_API TCancel* CurrentCancel();
// Whether the work on the calling thread is cancelled.
PLINTH_API bool CancelRequested();

// Installs a cancel as the calling thread's for its lifetime.
class PLINTH_API TCancelScope {
 public:
  explicit TCancelScope(TCancel* cancel);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  TCancel* previous_;
};

// The process is ending: cancels every cancel alive now.
PLINTH_API void CancelAll();

}  // namespace plinth
