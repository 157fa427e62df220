// The job: work on a worker thread of its own, its reports and its end on the job's thread as
// signals, what the work raises in the log and in the job's error text, and a cancel after which
// nothing more arrives.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>

#include "common/job.h"
#include "common/log.h"
#include "plinth/cancel.h"
#include "plinth/errors.h"
#include "testsupport.h"

namespace {

using common::TJob;

// This month's log, read from the application folder; empty when there is none.
std::string MonthlyLog(const testsupport::AppFolder& app) {
  const std::string relative = common::TTaxLog::GetLogFileName().substr(app.Path().size());
  return app.Exists(relative) ? app.Read(relative) : std::string();
}

// Each way the work can end: the job's error text and what the monthly log keeps.
TEST(Job, TheEndOfTheWorkArrivesOnTheJobsThreadWithWhatItRaised) {
  struct Case {
    const char* what;
    std::function<void()> work;
    QString error;       // empty: not failed
    std::string logged;  // empty: nothing in the log
  };
  const Case cases[] = {
      {"returns", [] {}, {}, {}},
      {"raises a program error", [] { throw plinth::ETax("无法下载升级描述", "TUpthrd.Execute"); },
       QStringLiteral("无法下载升级描述"), plinth::ETax("无法下载升级描述", "TUpthrd.Execute").GetLogText()},
      {"raises another exception", [] { throw std::runtime_error("disk gone"); }, QStringLiteral("disk gone"),
       "Class:std::runtime_error\r\nMsg:disk gone"},
      {"raises something else", [] { throw 7; }, QStringLiteral("未知异常"), "Class:unknown\r\nMsg:未知异常"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::AppFolder app;
    TJob job;
    QSignalSpy results(&job, &TJob::result);
    Qt::HANDLE doneOn = nullptr;
    QString errorInDone = QStringLiteral("not run");
    job.Start(c.work, [&] {
      doneOn = QThread::currentThreadId();
      errorInDone = job.ErrorText();
    });
    EXPECT_TRUE(job.Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.count() == 1; }, 10000));
    EXPECT_EQ(doneOn, QThread::currentThreadId()) << "done runs on the job's thread";
    EXPECT_FALSE(job.Running());
    EXPECT_EQ(errorInDone, c.error) << "done reads it";
    EXPECT_EQ(job.ErrorText(), c.error);
    const std::string log = MonthlyLog(app);
    if (c.logged.empty())
      EXPECT_EQ(log, "");
    else
      EXPECT_NE(log.find("\r\n" + c.logged + "\r\n\r\n"), std::string::npos) << log;
  }
}

// Progress reports arrive in order on the job's thread; after a cancel neither they nor the
// end arrive, and the work's waits see the cancel.
TEST(Job, ProgressArrivesInOrderAndNothingArrivesAfterACancel) {
  TJob job;
  QSignalSpy progress(&job, &TJob::progress);
  QSignalSpy results(&job, &TJob::result);
  job.Start([&] {
    for (qint64 i = 1; i <= 3; ++i) job.SetProgress(i, 3);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return results.count() == 1; }, 10000));
  ASSERT_EQ(progress.count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i][0].toLongLong(), i + 1);
    EXPECT_EQ(progress[i][1].toLongLong(), 3);
  }

  progress.clear();
  results.clear();
  std::atomic<bool> reported{false}, sawCancel{false};
  bool done = false;
  job.Start(
      [&] {
        job.SetProgress(1, 2);
        reported = true;
        while (!plinth::CancelRequested()) QThread::yieldCurrentThread();
        sawCancel = true;
        job.SetProgress(2, 2);
      },
      [&] { done = true; });
  // Waited for without taking events, so that the report stays queued until the cancel.
  QDeadlineTimer ceiling(10000);
  while (!reported && !ceiling.hasExpired()) QThread::yieldCurrentThread();
  ASSERT_TRUE(reported);
  job.Cancel();  // returns once the work has
  EXPECT_TRUE(sawCancel);
  EXPECT_FALSE(job.Running());
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(progress.count(), 0) << "reports queued before the cancel are dropped too";
  EXPECT_EQ(results.count(), 0);
  EXPECT_FALSE(done);
}

}  // namespace
