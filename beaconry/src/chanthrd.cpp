#include "beaconry/chanthrd.h"

#include <QCoreApplication>
#include <exception>
#include <utility>

#include "automation/com.h"
#include "beaconry/records.h"
#include "common/consts.h"
#include "common/eventguard.h"
#include "plinth/errors.h"

namespace beaconry {
namespace {

// The worker whose thread this is; null on any other thread.
thread_local const TChanThrd* t_worker = nullptr;

}  // namespace

TChanThrd::TChanThrd(TProcessor processor) : processor_(std::move(processor)) {
  thread_ = std::thread(&TChanThrd::Execute, this);
}

TChanThrd::~TChanThrd() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TChanThrd::Enqueue(const plinth::TBSONDocument& document) {
  auto copy = std::make_unique<plinth::TBSONDocument>();
  copy->Assign(document);
  {
    std::lock_guard lock(lock_);
    pending_.push_back(std::move(copy));
    signalled_ = true;
  }
  event_.notify_one();
}

void TChanThrd::Terminate() noexcept {
  // The cancel first: whoever sees the end (Terminated) sees the work in hand cancelled too.
  try {
    cancel_.Cancel();
  } catch (...) {
    // The flag below ends the worker all the same, after the work in hand.
  }
  {
    std::lock_guard lock(lock_);
    terminated_.store(true, std::memory_order_release);
    signalled_ = true;
  }
  event_.notify_one();
}

void TChanThrd::PumpMessage() {
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
}

bool TChanThrd::ReportsWaiting() {
  if (!t_worker) return false;
  std::lock_guard lock(t_worker->lock_);
  return !t_worker->pending_.empty();
}

void TChanThrd::Execute() {
  automation::ThreadScope com;
  t_worker = this;
  const plinth::TCancelScope cancel(&cancel_);
  while (!Terminated()) {
    {
      std::unique_lock lock(lock_);
      event_.wait(lock, [this] { return signalled_; });
      signalled_ = false;
      if (Terminated()) break;
      std::swap(pending_, inProcess_);
      pending_.clear();
    }
    for (auto& report : inProcess_) {
      if (Terminated()) break;  // the rest of the batch is dropped
      Process(*report);
      report.reset();
    }
    inProcess_.clear();
    PumpMessage();
  }
  inProcess_.clear();
}

namespace {

// The log text of the exception being handled.
std::string FailureText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return common::ExceptionLogText(e);
  } catch (...) {
    return plinth::FormatText(common::SExceptionLogText, {"unknown", "unknown exception"});
  }
}

}  // namespace

void TChanThrd::Process(plinth::TBSONDocument& report) noexcept {
  try {
    processor_(report);
  } catch (...) {
    try {
      LogText(FailureText());
    } catch (...) {
      // Out of memory while building the text: the failure is dropped.
    }
  }
}

}  // namespace beaconry
