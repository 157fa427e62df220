// The worker thread: batches in queue order, termination, failures, posted events.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "beaconry/chanthrd.h"
#include "beaconry/plugin_beaconry.h"
#include "fixture.h"
#include "plinth/cancel.h"
#include "plinth/errors.h"

using namespace beaconry_test;
using beaconry::TChanThrd;

namespace {

// How long a wait for the worker may take before the test says what it missed.
constexpr std::chrono::seconds kCeiling{60};

plinth::TBSONDocument Numbered(int n) {
  plinth::TBSONDocument d;
  d.SetInt("n", n);
  return d;
}

// A processor that records the numbers it gets and stops at the held ones until they
// are released.
class Recorder {
 public:
  explicit Recorder(std::set<int> held = {}) : held_(std::move(held)) {}

  TChanThrd::TProcessor Processor() {
    return [this](plinth::TBSONDocument& d) {
      const int n = d.GetInt("n");
      std::unique_lock lock(mutex_);
      if (held_.count(n)) {
        waiting_ = n;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_.count(n) != 0; });
        waiting_ = 0;
      }
      seen_.push_back(n);
      changed_.notify_all();
    };
  }
  // Waits until the worker stops at the held number n.
  void WaitHeld(int n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kCeiling, [&] { return waiting_ == n; }))
      ADD_FAILURE() << "the worker never stopped at " << n;
  }
  void Release(int n) {
    std::lock_guard lock(mutex_);
    released_.insert(n);
    changed_.notify_all();
  }
  // Waits until count numbers were processed.
  std::vector<int> WaitSeen(size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kCeiling, [&] { return seen_.size() >= count; }))
      ADD_FAILURE() << "the worker never processed " << count << " reports";
    return seen_;
  }
  std::vector<int> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_, released_;
  int waiting_ = 0;
  std::vector<int> seen_;
};

TEST(Worker, BatchesInQueueOrder) {
  Recorder recorder({1, 4});
  TChanThrd worker(recorder.Processor());
  worker.Enqueue(Numbered(1));
  recorder.WaitHeld(1);
  for (int n = 2; n <= 6; ++n) worker.Enqueue(Numbered(n));  // the next batch, sent while the worker is busy
  recorder.Release(1);
  recorder.WaitHeld(4);
  for (int n = 7; n <= 9; ++n) worker.Enqueue(Numbered(n));
  recorder.Release(4);
  EXPECT_EQ(recorder.WaitSeen(9), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Worker, QueuesIndependentCopies) {
  std::mutex m;
  std::vector<std::string> seen;
  Recorder gate({1});
  auto gated = gate.Processor();
  // The text is taken before the gate records the report, so waiting on the gate
  // also waits for it.
  TChanThrd worker([&](plinth::TBSONDocument& d) {
    {
      std::lock_guard lock(m);
      seen.push_back(d.GetString("text"));
    }
    gated(d);
  });
  plinth::TBSONDocument doc = Numbered(1);
  doc.SetString("text", "sent");
  worker.Enqueue(doc);
  doc.SetString("text", "changed afterwards");
  doc.Clear();
  gate.Release(1);
  gate.WaitSeen(1);
  std::lock_guard lock(m);
  EXPECT_EQ(seen, std::vector<std::string>{"sent"});
}

TEST(Worker, DestructionFinishesTheReportInHandAndDropsTheRest) {
  for (const bool sameBatch : {false, true}) {
    // Report 1 is in hand; 2 to 20 either wait in the next batch or follow it in the
    // batch in hand (queued while report 0 held the worker).
    Recorder recorder({0, 1});
    auto worker = std::make_unique<TChanThrd>(recorder.Processor());
    std::vector<int> expected;
    if (sameBatch) {
      worker->Enqueue(Numbered(0));
      recorder.WaitHeld(0);
      for (int n = 1; n <= 20; ++n) worker->Enqueue(Numbered(n));
      recorder.Release(0);
      expected = {0, 1};
    } else {
      worker->Enqueue(Numbered(1));
      recorder.WaitHeld(1);
      for (int n = 2; n <= 20; ++n) worker->Enqueue(Numbered(n));
      expected = {1};
    }
    recorder.WaitHeld(1);
    TChanThrd* raw = worker.get();
    // The report in hand is released only once termination has been asked for; the
    // destructor waits for it.
    std::thread releaser([&] {
      while (!raw->Terminated()) std::this_thread::yield();
      recorder.Release(1);
    });
    worker.reset();
    releaser.join();
    EXPECT_EQ(recorder.Seen(), expected) << (sameBatch ? "same batch" : "next batch");
  }
}

TEST(Worker, DestructionWithoutReports) {
  Recorder recorder;
  { TChanThrd worker(recorder.Processor()); }
  EXPECT_TRUE(recorder.Seen().empty());
}

TEST(Worker, TheWorkInHandSeesReportsWaitingAndTheEnd) {
  struct Seen {
    bool waiting, cancelled;
  };
  std::mutex m;
  std::condition_variable changed;
  std::vector<Seen> seen;
  Recorder gate({1, 3});
  auto gated = gate.Processor();
  auto worker = std::make_unique<TChanThrd>([&](plinth::TBSONDocument& d) {
    gated(d);  // held for 1 and 3 until released
    const Seen now{TChanThrd::ReportsWaiting(), plinth::CancelRequested()};
    std::lock_guard lock(m);
    seen.push_back(now);
    changed.notify_all();
  });
  EXPECT_FALSE(TChanThrd::ReportsWaiting()) << "only the worker's own thread is told";
  worker->Enqueue(Numbered(1));
  gate.WaitHeld(1);
  worker->Enqueue(Numbered(2));  // waits while 1 is in hand
  gate.Release(1);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, kCeiling, [&] { return seen.size() == 2; }));
  }
  worker->Enqueue(Numbered(3));
  gate.WaitHeld(3);
  TChanThrd* raw = worker.get();
  std::thread releaser([&] {
    const auto until = std::chrono::steady_clock::now() + kCeiling;
    while (!raw->Terminated() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(raw->Terminated()) << "the worker's end was never seen";
    gate.Release(3);
  });
  worker.reset();  // 3 is finished, having seen the end
  releaser.join();
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].waiting) << "2 waited while 1 was in hand";
  EXPECT_FALSE(seen[0].cancelled);
  EXPECT_FALSE(seen[1].waiting);
  EXPECT_FALSE(seen[1].cancelled);
  EXPECT_TRUE(seen[2].cancelled) << "the end of the worker cancels the work in hand";
}

class WorkerFailures : public BeaconryTest {};

TEST_F(WorkerFailures, AreLoggedAndTheNextReportGoesOn) {
  Recorder recorder;
  auto record = recorder.Processor();
  TChanThrd worker([&](plinth::TBSONDocument& d) {
    switch (d.GetInt("n")) {
      case 1: throw plinth::ETax("record file broken", "TPluginBeaconry.RecordUse(AReport: TBSONDocument)");
      case 2: throw std::runtime_error("plain failure");
      case 3: throw 42;
      default: record(d);
    }
  });
  for (int n = 1; n <= 4; ++n) worker.Enqueue(Numbered(n));
  EXPECT_EQ(recorder.WaitSeen(1), std::vector<int>{4});
  EXPECT_EQ(
      LogCount(plinth::ETax("record file broken", "TPluginBeaconry.RecordUse(AReport: TBSONDocument)").GetLogText()),
      1);
  EXPECT_EQ(LogCount("Class:std::runtime_error\r\nMsg:plain failure"), 1);
  EXPECT_EQ(LogCount("Class:unknown\r\nMsg:unknown exception"), 1);
}

// Counts the user events it receives.
class EventCounter : public QObject {
 public:
  int events = 0;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++events;
    return true;
  }
};

TEST(Worker, DeliversEventsPostedToItsObjectsAfterEachWakeUp) {
  std::mutex m;
  std::vector<int> counts;
  EventCounter* counter = nullptr;  // lives on the worker thread
  Recorder gate;
  auto done = gate.Processor();
  TChanThrd worker([&](plinth::TBSONDocument& d) {
    if (d.GetInt("n") == 1) {
      counter = new EventCounter;
      QCoreApplication::postEvent(counter, new QEvent(QEvent::User));
    }
    {
      std::lock_guard lock(m);
      counts.push_back(counter->events);
    }
    if (d.GetInt("n") == 2) delete counter;
    done(d);
  });
  worker.Enqueue(Numbered(1));
  gate.WaitSeen(1);
  worker.Enqueue(Numbered(2));
  gate.WaitSeen(2);
  std::lock_guard lock(m);
  EXPECT_EQ(counts, (std::vector<int>{0, 1}));
}

}  // namespace
