#include "common/job.h"

namespace common {

TJob::TJob(QObject* parent) : QObject(parent) {}

TJob::~TJob() { Cancel(); }

void TJob::Join() {
  if (thread_.joinable()) thread_.join();
}

void TJob::Cancel() {
  if (cancel_) cancel_->Cancel();
  if (alive_) *alive_ = false;
  running_ = false;
  Join();
}

void TJob::Start(std::function<void()> work, std::function<void()> done) {
  Cancel();
  cancel_ = std::make_shared<plinth::TCancel>();
  alive_ = std::make_shared<bool>(true);
  running_ = true;
  thread_ = std::thread([this, cancel = cancel_, alive = alive_, work = std::move(work), done = std::move(done)]() {
    {
      plinth::TCancelScope scope(cancel.get());
      try {
        work();
      } catch (...) {
        // The work says its own failures through what it hands to done.
      }
    }
    // The end is delivered on the job's thread; there the job may already be gone or
    // cancelled, which alive tells (it is only read and written there).
    QMetaObject::invokeMethod(
        this,
        [this, alive, done] {
          if (!*alive) return;
          *alive = false;
          running_ = false;
          Join();
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

void TJob::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      this,
      [alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
      },
      Qt::QueuedConnection);
}

}  // namespace common
