// The single-instance guard, with real copies of the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "instance_guard.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// A copy of the built program in a folder of its own, with its own settings.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& title) {
    const std::string built = testsupport::BuiltAppDir();
    fs::copy_file(built + "Corvane", folder.Path() + "Corvane");
    fs::copy_file(built + "libplinth.so", folder.Path() + "libplinth.so");
    // The desk's pictures: without them its creation stops with a message.
    fs::create_directories(folder.Path() + "Config");
    fs::create_directories(folder.Path() + "Pictures");
    fs::copy_file(built + "Config/pngs.sys", folder.Path() + "Config/pngs.sys");
    fs::copy_file(built + "Pictures/PgSkin.bmp", folder.Path() + "Pictures/PgSkin.bmp");
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><params>";
    if (!title.empty()) xml += "<app_title>" + title + "</app_title>";
    folder.Write("Config/SysConfig.Xml", xml + "</params>");
  }
  std::unique_ptr<QProcess> Start() const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CORVANE_MODAL_LOG", QString::fromStdString(folder.Path() + "modal.log"));
    p->setProcessEnvironment(env);
    p->setProgram(QString::fromStdString(folder.Path() + "Corvane"));
    p->start();
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
  }
  std::string ModalLog() const {
    return folder.Exists("modal.log") ? folder.Read("modal.log") : std::string();
  }
  testsupport::AppFolder folder;
};

// Whether the process holds a file lock, read from its open descriptors.
bool HoldsLock(qint64 pid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    try {
      if (testsupport::ReadFile(e.path()).find("FLOCK") != std::string::npos) return true;
    } catch (...) {
    }
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    QThread::msleep(20);
  }
  return done();
}

void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.kill();
  p.waitForFinished(5000);
}

}  // namespace

TEST(InstanceGuard, SecondCopyWithTheSameTitleSaysSoAndEnds) {
  const std::string title = "GuardTest-" + std::to_string(QCoreApplication::applicationPid());
  ProgramCopy a(title), b(title);
  auto first = a.Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLock(first->processId()); })) << "the first copy never took its lock";

  auto second = b.Start();
  ASSERT_TRUE(second->waitForFinished(15000)) << "the second copy kept running";
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(b.ModalLog(), "提示\t程序已经运行!\n");
  EXPECT_EQ(first->state(), QProcess::Running) << "the first copy is not disturbed";
  EXPECT_EQ(a.ModalLog(), "");
  Stop(*first);
}

TEST(InstanceGuard, DifferentTitlesRunSideBySide) {
  const std::string pid = std::to_string(QCoreApplication::applicationPid());
  ProgramCopy a("SideA-" + pid), b("SideB-" + pid);
  auto first = a.Start();
  auto second = b.Start();
  EXPECT_TRUE(WaitUntil([&] { return HoldsLock(first->processId()) && HoldsLock(second->processId()); }));
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(second->state(), QProcess::Running);
  Stop(*first);
  Stop(*second);
}

TEST(InstanceGuard, OfCopiesStartedAtOnceExactlyOneRuns) {
  const std::string title = "RaceTest-" + std::to_string(QCoreApplication::applicationPid());
  std::vector<std::unique_ptr<ProgramCopy>> copies;
  std::vector<std::unique_ptr<QProcess>> procs;
  for (int i = 0; i < 4; ++i) copies.push_back(std::make_unique<ProgramCopy>(title));
  for (auto& c : copies) procs.push_back(c->Start());

  auto finished = [&] {
    int n = 0;
    for (auto& p : procs) n += p->state() == QProcess::NotRunning || p->waitForFinished(5);
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return finished() >= 3; }));
  QThread::msleep(300);
  EXPECT_EQ(finished(), 3);
  int running = 0;
  for (auto& p : procs) running += p->state() == QProcess::Running;
  EXPECT_EQ(running, 1);
  for (auto& p : procs) Stop(*p);
}

TEST(InstanceGuard, NameAndLockFile) {
  EXPECT_EQ(desk::InstanceName(""), "CorvaneExe");
  EXPECT_EQ(desk::InstanceName("税务"), "税务");
  EXPECT_EQ(desk::TInstanceGuard::LockFileFor("a"), desk::TInstanceGuard::LockFileFor("a"));
  EXPECT_NE(desk::TInstanceGuard::LockFileFor("a"), desk::TInstanceGuard::LockFileFor("b"));
}
