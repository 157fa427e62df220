// The channels plug-in's worker thread. The user-interface thread hands it copies of the
// usage reports; the worker takes them in batches and processes them one by one, in the
// order they were queued, outside the lock, so a sender never waits for file or
// component work.
//
// A service thread rather than a job (common/job.h): nobody waits for its work and nothing is
// reported back, and the one thread lives as long as the plug-in, with the automation
// apartment the report's components are made in. It is a plain thread, joined when it goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plinth/bson.h"
#include "plinth/cancel.h"

namespace beaconry {

class TChanThrd {
 public:
  // What the worker does with each queued report. What it raises is written to the
  // monthly log and goes no further.
  using TProcessor = std::function<void(plinth::TBSONDocument& report)>;

  // Creates the lock, the wake-up event and both lists, and starts the thread at once.
  explicit TChanThrd(TProcessor processor);
  // Asks for termination, wakes the thread and waits until it has ended: a report being
  // processed at that moment is finished (the long work in it stops where it looks for the
  // cancel), the reports still queued are dropped. Not to be called from the processor.
  ~TChanThrd();
  TChanThrd(const TChanThrd&) = delete;
  TChanThrd& operator=(const TChanThrd&) = delete;

  // Queues an independent copy of the document and wakes the worker. Returns at once;
  // the caller keeps its own document.
  void Enqueue(const plinth::TBSONDocument& document);
  // Asks the thread to end and wakes it; does not wait. The work in hand sees it as the
  // cancel of its thread (plinth::CancelRequested), and so does it when the process ends
  // (plinth::CancelAll).
  void Terminate() noexcept;
  bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
  // Delivers what was posted to objects of the calling thread (at most what is waiting
  // now). The worker calls it after every wake-up.
  static void PumpMessage();
  // On the worker thread, inside the processor: whether reports wait to be taken, so that
  // long work can give way to them. False on any other thread.
  static bool ReportsWaiting();

 private:
  using TReportList = std::vector<std::unique_ptr<plinth::TBSONDocument>>;

  void Execute();
  void Process(plinth::TBSONDocument& report) noexcept;

  mutable std::mutex lock_;
  // The wake-up event: signalled_ is set under the lock by Enqueue and Terminate and
  // reset by the worker under the same lock before it takes the pending list, so a
  // signal given after the swap is never lost.
  std::condition_variable event_;
  bool signalled_ = false;
  std::atomic<bool> terminated_{false};
  TReportList pending_;    // queued by the user-interface thread, not yet taken
  TReportList inProcess_;  // the batch the worker is working through (worker only)
  TProcessor processor_;
  plinth::TCancel cancel_;  // the cancel of the processing on the worker thread
  std::thread thread_;      // last: starts once everything above exists
};

}  // namespace beaconry
