// The install lock: one lock file beside the work folder that the unpacking tool, the desk's
// recovery and the upgrade plug-in all take; no other account can hold it or plant something
// in its place, and what stands there refuses the install, saying why, without waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <functional>
#include <memory>

#include "accounts.h"
#include "archives.h"
#include "install/exitcodes.h"
#include "install/journal.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using upgradetest::MakeArchive;
using upgradetest::TEntry;

namespace {

struct TToolRun {
  bool ended = false;
  int code = -1;
  std::string said;  // its standard error
};

// Runs the unpacking tool on the package in the folder, a minute at most.
TToolRun RunTool(const std::string& folder) {
  QProcess tool;
  tool.setWorkingDirectory(QString::fromStdString(folder));
  tool.start(UNPACK_TOOL, {"X", "-Y", QString::fromStdString(folder + "Download/main.zip")});
  TToolRun run;
  run.ended = tool.waitForStarted(10000) && tool.waitForFinished(60000);
  if (!run.ended) {
    tool.kill();
    tool.waitForFinished(10000);
  }
  run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  run.said = tool.readAllStandardError().toStdString();
  return run;
}

// A program folder of version 1 with the package of version 2 in Download/.
void LayOut(const std::string& folder) {
  testsupport::WriteFile(folder + "Upgrade.txt", "[upgrade]\r\nver=1\r\n");
  testsupport::WriteFile(
      folder + "Download/main.zip",
      MakeArchive({TEntry::File("Upgrade.txt", "[upgrade]\r\nver=2\r\n"), TEntry::File("a.txt", "a")}));
}

bool Installed(const testsupport::AppFolder& app) {
  return app.Read("Upgrade.txt") == "[upgrade]\r\nver=2\r\n" && app.Exists("a.txt") && !app.Exists(".Install");
}
bool Untouched(const testsupport::AppFolder& app) {
  return app.Read("Upgrade.txt") == "[upgrade]\r\nver=1\r\n" && !app.Exists("a.txt") && !app.Exists(".Install");
}

// Another account's locks on the program folder and on the install lock's file hold no install.
TEST(InstallLock, AnotherAccountsLocksHoldNoInstall) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  testsupport::AppFolder app;
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  LayOut(app.Path());
  {
    const int lock = unpack::LockInstall(app.Path(), 0);  // the lock file is made
    ASSERT_GE(lock, 0);
    ::close(lock);
  }
  const std::string lockFile = app.Path() + unpack::kInstallLockFile;
  struct stat st {};
  ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  testsupport::ForeignLock folder(account, app.Path());
  EXPECT_TRUE(folder.Held()) << "any account may lock the folder itself: " << folder.Said();
  testsupport::ForeignLock file(account, lockFile);
  EXPECT_FALSE(file.Held()) << "another account holds the install lock";

  const TToolRun run = RunTool(app.Path());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.code, unpack::kOk) << run.said;
  EXPECT_TRUE(Installed(app));
}

// A process of this account that holds the lock file (an install that runs) keeps the tool, the
// recovery and every other taker out.
TEST(InstallLock, TheLockFileIsTheOneLockOfEveryInstall) {
  testsupport::AppFolder app;
  LayOut(app.Path());
  QProcess holder;
  holder.start("/usr/bin/flock", {"--nonblock", QString::fromStdString(app.Path() + unpack::kInstallLockFile),
                                  "/bin/sh", "-c", "echo held; exec cat"});
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readAllStandardOutput(), "held\n");

  EXPECT_EQ(unpack::LockInstall(app.Path(), 0), -1);
  const TToolRun run = RunTool(app.Path());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.code, unpack::kBusy) << run.said;
  EXPECT_TRUE(Untouched(app));
  app.Write(".Install/Journal", "Corvane install journal 1\nstate staging\n");
  EXPECT_EQ(unpack::RecoverInstall(app.Path(), 0).what, unpack::TRecovered::Busy);
  EXPECT_FALSE(unpack::TakeInstallNote(app.Path()).has_value());
  fs::remove_all(app.Path() + ".Install");

  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(30000));
  const int lock = unpack::LockInstall(app.Path(), 0);
  EXPECT_GE(lock, 0);
  ::close(lock);
}

// What stands in place of the lock file refuses the install at once, saying why, and neither
// it nor the folder is touched.
TEST(InstallLock, WhatStandsInPlaceOfTheLockFileRefusesTheInstall) {
  testsupport::OtherAccount account;
  if (!account.Made()) std::printf("the case of another account's file is left out: %s\n", account.Why().c_str());
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& lock)> plant;
    std::string cause;
  };
  std::vector<Case> cases = {
      {"a link",
       [](const std::string& folder, const std::string& lock) { fs::create_symlink(folder + "target", lock); },
       "它是一个链接"},
      {"a named pipe", [](const std::string&, const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); },
       "它不是普通文件"},
      {"a folder", [](const std::string&, const std::string& lock) { fs::create_directory(lock); }, "它不是普通文件"},
  };
  if (account.Made())
    cases.push_back({"another account's file",
                     [&](const std::string&, const std::string& lock) { ASSERT_TRUE(account.PlantFile(lock)); },
                     "它属于另一个用户(" + account.Name() + ")"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::AppFolder app;
    LayOut(app.Path());
    app.Write("target", "precious");
    const std::string lock = app.Path() + unpack::kInstallLockFile;
    c.plant(app.Path(), lock);
    const TToolRun run = RunTool(app.Path());
    ASSERT_TRUE(run.ended) << "the tool waited";
    EXPECT_EQ(run.code, unpack::kWriteFailed);
    EXPECT_NE(run.said.find("升级锁文件(" + lock + ")无法使用：" + c.cause), std::string::npos) << run.said;
    EXPECT_TRUE(Untouched(app));
    EXPECT_EQ(app.Read("target"), "precious");
  }
}

// A package cannot put a file of its own in place of the lock file, under any spelling.
TEST(InstallLock, APackageCannotReplaceTheLockFile) {
  for (const char* name : {".Install.lock", ".install.LOCK", "./.Install.lock", ".Install.lock/x"}) {
    SCOPED_TRACE(name);
    testsupport::AppFolder app;
    LayOut(app.Path());
    app.Write("Download/main.zip",
              MakeArchive({TEntry::File("Upgrade.txt", "[upgrade]\r\nver=2\r\n"), TEntry::File(name, "planted")}));
    const TToolRun run = RunTool(app.Path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, unpack::kRefused) << run.said;
    EXPECT_TRUE(Untouched(app));
  }
}

}  // namespace
