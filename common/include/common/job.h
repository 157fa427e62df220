// A wait a person starts from a window (a login, a version check, a download) is a job: its
// work runs on a worker thread of its own, under a cancel of its own (plinth/cancel.h), and
// its end reaches the window through a queued call on the window's thread. The window's
// thread never waits for it.
//
// A job reports on the thread it belongs to: progress while the work runs, then result at
// its end. Work fails by raising: what it raises is written to the monthly log, and its
// message is the job's error text (the person's words) when result comes.
//
// Cancel (kill) ends that job only: its transfers end at once and nothing more reaches the
// window, neither done nor a signal. Destroying the job cancels it and waits for its worker
// (at once, since the work's waits end on the cancel), so that no work outlives the code and
// the objects it uses. When the process ends (plinth::CancelAll), every job is cancelled.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "plinth/cancel.h"

namespace common {

class TJob : public QObject {
  Q_OBJECT

 public:
  explicit TJob(QObject* parent = nullptr);
  ~TJob() override;
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  // Starts work on a new worker thread (a job that still runs is cancelled and waited for
  // first). done runs on this object's thread after the work has returned (or failed),
  // unless the job was cancelled or destroyed meanwhile; result follows it.
  void Start(std::function<void()> work, std::function<void()> done = {});
  // Runs fn on this object's thread, queued (reports of the work); dropped after a cancel.
  // Any thread.
  void Post(std::function<void()> fn);
  // Reports progress from the work: progress(processed, total) on this object's thread.
  void SetProgress(qint64 processed, qint64 total);
  // Cancels the work; nothing more of it reaches this object's thread.
  void Cancel();
  // Started and neither ended nor cancelled.
  bool Running() const { return running_; }
  // The job's cancel, for work that checks it between its steps.
  const plinth::TCancelPtr& CancelToken() const { return cancel_; }
  // The person's text of the last run's failure (the message of what the work raised);
  // empty when it did not fail. Set when done runs.
  const QString& ErrorText() const { return errorText_; }

 signals:
  void progress(qint64 processed, qint64 total);
  // The end of a run that was not cancelled, after done; ErrorText says whether it failed.
  void result();

 private:
  void Join();

  plinth::TCancelPtr cancel_;
  std::thread thread_;
  bool running_ = false;
  QString errorText_;
  std::shared_ptr<bool> alive_;  // cleared when the job cancels or goes: queued calls check it
};

}  // namespace common
