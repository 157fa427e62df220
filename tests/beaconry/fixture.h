// What the channels tests share: a fresh application folder with the fake logging
// component registered in its registry, a settable clock, usage reports and readers for
// record files and the monthly log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "automation/com.h"
#include "fake_sendlog.h"
#include "plinth/bson.h"
#include "testsupport.h"

namespace beaconry_test {

using namespace std::chrono;

// 5 March 2024, 14:30:00.
inline local_seconds StartTime() { return local_days{2024y / March / 5} + 14h + 30min; }

// The fake logging component of this test program.
const FakeSendLogControl& Fake();

// A usage report (request 301) as the desk sends it.
plinth::TBSONDocument Report(const std::string& key, const std::string& version = "2.1.0");

// A report as the worker records it: the account fields already set to "0".
plinth::TBSONDocument Use(const std::string& key);

// The uses counted in a record file.
long UsesIn(const std::string& file);
// The uses in the files of the folder that still wait for the hand-over: the record files and
// the files a hand-over took but did not finish.
long WaitingUses(const std::string& dir);

// Waits until the condition holds: it is checked at once and again whenever an entry of
// one of the folders changes (a folder that does not exist yet is watched once it does) or
// extraFd (when given) turns readable; false when the limit passes first.
bool WaitForChange(const std::function<bool()>& condition, const std::vector<std::string>& folders, seconds limit = 60s,
                   int extraFd = -1);

// Runs the call on another thread and waits for it to return, a generous ceiling at most.
// A call still blocked then (in open() on the named pipe at pipe) is freed by opening the
// pipe's other end, and the answer is false.
bool ReturnsWithoutBlocking(const std::function<void()>& call, const std::string& pipe, seconds limit = 20s);

// A record file in short form: per user record "user|day:key=count,key=count;day:..."
// and records joined by " / ".
std::string Summary(const std::string& xmlBytes);

class BeaconryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // LKLOG/ of the application folder.
  std::string RecordDir() const { return app.Path() + "LKLOG/"; }
  // The names of the files in LKLOG/ but its lock file, sorted.
  std::vector<std::string> RecordFiles() const;
  // The contents of this month's log, "" when there is none.
  std::string MonthlyLog() const;
  // How often text occurs in this month's log.
  int LogCount(const std::string& text) const;
  // Waits for the condition (a minute unless told), checking it whenever the application
  // folder, LKLOG/, the log folder or the fake logging component changes.
  bool WaitFor(const std::function<bool()>& condition, seconds limit = 60s) const;
  // Puts LKLOG/ on the memory file system (/dev/shm) when there is one. For tests that
  // write thousands of record files to check counting, not durability: there the flush to
  // disk that ends every record write would take nearly all of the time.
  void RecordsInMemory();

  testsupport::AppFolder app;
  automation::ThreadScope com;
  std::atomic<local_seconds> now{StartTime()};

 private:
  std::unique_ptr<QTemporaryDir> memoryRecords_;
};

}  // namespace beaconry_test
