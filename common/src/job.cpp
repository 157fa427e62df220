#include "common/job.h"

#include <QPointer>
#include <exception>
#include <string>

#include "common/consts.h"
#include "common/eventguard.h"
#include "common/log.h"
#include "plinth/errors.h"

namespace common {
namespace {

// Runs the work; what it raises goes to the log, and its message (the person's text) is
// answered. Empty when the work returned.
std::string RunLogged(const std::function<void()>& work) noexcept {
  try {
    work();
    return {};
  } catch (const std::exception& e) {
    try {
      TTaxLog::LogOrWarn(ExceptionLogText(e));
      return e.what();
    } catch (...) {
      return "未知异常";  // no memory for the texts
    }
  } catch (...) {
    try {
      TTaxLog::LogOrWarn(plinth::FormatText(SExceptionLogText, {"unknown", "未知异常"}));
    } catch (...) {
    }
    return "未知异常";
  }
}

}  // namespace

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
  errorText_.clear();
  thread_ = std::thread([this, cancel = cancel_, alive = alive_, work = std::move(work), done = std::move(done)]() {
    std::string failure;
    {
      plinth::TCancelScope scope(cancel.get());
      failure = RunLogged(work);
    }
    // The end is delivered on the job's thread; there the job may already be gone or
    // cancelled, which alive tells (it is only read and written there).
    QMetaObject::invokeMethod(
        this,
        [this, alive, done, failure = QString::fromStdString(failure)] {
          if (!*alive) return;
          *alive = false;
          running_ = false;
          Join();
          errorText_ = failure;
          // done may free the job (its owner ends with the work).
          const QPointer<TJob> self(this);
          if (done) done();
          if (self) emit result();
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

void TJob::SetProgress(qint64 processed, qint64 total) {
  Post([this, processed, total] { emit progress(processed, total); });
}

}  // namespace common
