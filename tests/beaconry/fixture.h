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
#include <utility>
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

// A record file of user "0" that counts the functions on 5 March 2024.
std::string RecordFileOf(const std::vector<std::pair<std::string, int>>& functions);
// The uses counted in a record file.
long UsesInFile(const std::string& path);
// The uses in the files of the folder that still wait for the hand-over: the record files and
// the files a hand-over took but did not finish.
long WaitingUses(const std::string& dir);
// The uses the logging component's stand-in took (one JSON text a line in its outbox), by
// function key, summed over days and texts.
std::map<std::string, long> DeliveredKeys(const std::string& outbox);
long DeliveredUses(const std::string& outbox);

// ---- the record driver: a process that reports and hands over as the worker does ----------
// How it runs: as the account "nobody" (65534) or as this one; under strace with these
// arguments before it ("-e", "inject=openat:error=EACCES:when=3"), or not traced.
struct DriverRun {
  bool asNobody = false;
  std::vector<std::string> strace;
};
// Why the driver cannot run as the account nobody here ("" when it can): the tests do not
// run as root, or the build folder is closed to other accounts (a checkout in a private folder).
std::string WhyNobodyCannotRunTheDriver();
// Runs the record driver in the program folder with that many reports, to its end or its
// injected kill: the last use it said it wrote.
long RunDriver(const std::string& folder, int reports, const DriverRun& how = {}, bool* killed = nullptr);
// The calls of the named system calls ("openat", "renameat2,unlinkat") that the driver makes
// in a run that is only watched, one line each, with the file behind every descriptor:
// openat(5</…/LKLOG>, "Behavior.xml", …) = 6</…/LKLOG/Behavior.xml>.
std::vector<std::string> TraceDriver(const std::string& folder, int reports, const std::string& calls,
                                     const DriverRun& how = {});
// The number (from 1) among the lines of the call named call ("openat") of the nth line of
// that call holding all the texts; 0 when there is none.
int CallNumber(const std::vector<std::string>& lines, const std::string& call, const std::vector<std::string>& texts,
               int nth = 1);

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
