// A wait a person starts from a window (a login, a version check, a download) is a job: its
// work runs on a worker thread of its own, under a cancel of its own (plinth/cancel.h), and
// its end reaches the window through a queued call on the window's thread. The window's
// thread never waits for it.
//
// Cancel ends that job only: its transfers end at once and nothing more reaches the window.
// Destroying the job cancels it and waits for its worker (at once, since the work's waits
// end on the cancel), so that no work outlives the code and the objects it uses. When the
// process ends (plinth::CancelAll), every job is cancelled.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <thread>

#include "plinth/cancel.h"

namespace common {

class TJob : public QObject {
 public:
  explicit TJob(QObject* parent = nullptr);
  ~TJob() override;
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  // Starts work on a new worker thread (a job that still runs is cancelled and waited for
  // first). done runs on this object's thread after the work has returned, unless the job
  // was cancelled or destroyed meanwhile.
  void Start(std::function<void()> work, std::function<void()> done);
  // Runs fn on this object's thread, queued (progress reports of the work); dropped after a
  // cancel. Any thread.
  void Post(std::function<void()> fn);
  // Cancels the work; nothing more of it reaches this object's thread.
  void Cancel();
  // Started and neither ended nor cancelled.
  bool Running() const { return running_; }
  // The job's cancel, for work that checks it between its steps.
  const plinth::TCancelPtr& CancelToken() const { return cancel_; }

 private:
  void Join();

  plinth::TCancelPtr cancel_;
  std::thread thread_;
  bool running_ = false;
  std::shared_ptr<bool> alive_;  // cleared when the job cancels or goes: queued calls check it
};

}  // namespace common
