// The record folder's lock: one lock for every path to the folder, never a record itself,
// and nothing that stands in its way (another account, a link, a pipe) holds the worker.
#include <fnmatch.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include "accounts.h"
#include "beaconry/handover.h"
#include "beaconry/plugin_beaconry.h"
#include "beaconry/records.h"
#include "common/xmldoc.h"
#include "fixture.h"
#include "plinth/errors.h"

namespace fs = std::filesystem;
using namespace beaconry_test;
using beaconry::TPluginBeaconry;

namespace {

class RecordLock : public BeaconryTest {};

// Two program folders whose LKLOG folders are one folder through links: the record driver
// of each counts its uses there at once, and every use is counted exactly once.
TEST_F(RecordLock, TwoProgramFoldersSharingOneRecordFolderCountEachUseOnce) {
  // The records on the memory file system where there is one: counting is tested, not the disk.
  QTemporaryDir shared(fs::is_directory("/dev/shm") ? "/dev/shm/beaconry-test-XXXXXX" : "");
  QTemporaryDir second;
  ASSERT_TRUE(shared.isValid() && second.isValid());
  const std::string records = shared.path().toStdString() + "/";
  const std::string folders[] = {app.Path(), second.path().toStdString() + "/"};
  for (const std::string& folder : folders) {
    testsupport::WriteFile(folder + "Config/Automation.reg.json", "{}");  // no logging component: every file stays
    fs::create_directory_symlink(records, folder + "LKLOG");
  }
  constexpr int kUses = 1500;
  QProcess drivers[2];
  for (int i = 0; i < 2; ++i)
    drivers[i].start(RECORD_DRIVER, {QString::fromStdString(folders[i]), QString::number(kUses)});
  for (QProcess& d : drivers) {
    ASSERT_TRUE(d.waitForFinished(600000));
    EXPECT_EQ(d.exitCode(), 0);
    EXPECT_TRUE(d.readAllStandardOutput().endsWith("written " + QByteArray::number(kUses) + "\n"));
  }
  EXPECT_EQ(WaitingUses(records), 2 * kUses);
  EXPECT_TRUE(fs::exists(records + beaconry::kRecordLockFile)) << "the lock lives in the folder itself";
}

// The lock file lies among the record files, and no mask of the recording or the hand-over
// takes it: after uses handed over and accepted, it is all that is left, never sent or set
// aside.
TEST_F(RecordLock, TheLockFileIsNeverARecord) {
  for (const std::string& mask :
       {std::string("*.xml"), std::string("*") + beaconry::kSendingEnd, std::string("*") + beaconry::kSentEnd})
    EXPECT_NE(::fnmatch(mask.c_str(), beaconry::kRecordLockFile, FNM_CASEFOLD), 0) << mask;
  TPluginBeaconry plugin;
  for (const char* key : {"A", "B", "A"}) {
    plugin.RecordUse(Use(key));
    std::vector<std::string> listed;
    beaconry::ListFiles(listed, RecordDir() + "*.xml");
    EXPECT_EQ(listed, std::vector<std::string>{RecordDir() + "Behavior.xml"});
    plugin.SendAll();
  }
  EXPECT_EQ(Fake().Sent(), 3);
  EXPECT_TRUE(RecordFiles().empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(RecordDir())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{beaconry::kRecordLockFile});
  struct stat st {};
  ASSERT_EQ(::lstat((RecordDir() + beaconry::kRecordLockFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// What stands in the lock's way refuses the use (which is kept for the next attempt), names
// the cause, waits for nothing and writes nothing through it.
TEST_F(RecordLock, WhatStandsInTheWayRefusesTheUseWithoutWaiting) {
  testsupport::OtherAccount account;
  if (!account.Made()) std::printf("the case of another account's lock file is left out: %s\n", account.Why().c_str());
  const std::string lock = RecordDir() + beaconry::kRecordLockFile;
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string cause;
  };
  std::vector<Case> cases = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "它不是普通文件"},
      {"a link", [&] { fs::create_symlink(app.Path() + "elsewhere.txt", lock); }, "它是一个链接"},
  };
  if (account.Made())
    cases.push_back({"another account's file", [&] { ASSERT_TRUE(account.PlantFile(lock)); },
                     "它属于另一个用户(" + account.Name() + ")"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(RecordDir());
    fs::create_directories(RecordDir());
    app.Write("elsewhere.txt", "precious");
    c.plant();
    const std::string expected = "无法使用记录文件夹的锁文件(" + lock + ")：" + c.cause;
    EXPECT_EQ(testsupport::RunChildWithin(
                  [&] {
                    TPluginBeaconry plugin;
                    try {
                      plugin.RecordUse(Use("A"));
                    } catch (const plinth::ETax& e) {
                      if (e.what() != expected) std::printf("%s\n", e.what());
                      return e.what() == expected;
                    }
                    return false;
                  },
                  20),
              0);
    EXPECT_EQ(app.Read("elsewhere.txt"), "precious");
    EXPECT_TRUE(RecordFiles().empty());
  }
}

// Another account's locks on the record folder, on its lock file and on where the lock file
// used to be (beside the folder) keep no use from being counted at once.
TEST_F(RecordLock, AnotherAccountsLocksHoldNoUse) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  TPluginBeaconry plugin;
  plugin.RecordUse(Use("A"));
  ::chmod(RecordDir().c_str(), 0755);
  testsupport::ForeignLock folder(account, RecordDir());
  EXPECT_TRUE(folder.Held()) << folder.Said();
  testsupport::ForeignLock lockFile(account, RecordDir() + beaconry::kRecordLockFile);
  EXPECT_FALSE(lockFile.Held()) << "another account holds the record folder's lock";
  testsupport::WriteFile(app.Path() + "LKLOG.lock", "");
  ::chmod((app.Path() + "LKLOG.lock").c_str(), 0666);
  testsupport::ForeignLock beside(account, app.Path() + "LKLOG.lock");
  EXPECT_TRUE(beside.Held()) << beside.Said();
  EXPECT_EQ(testsupport::RunChildWithin(
                [&] {
                  TPluginBeaconry inChild;
                  inChild.RecordUse(Use("A"));
                  return true;
                },
                20),
            0);
  EXPECT_EQ(Summary(testsupport::ReadFile(RecordDir() + "Behavior.xml")), "0|20240305:A=2");
}

}  // namespace
