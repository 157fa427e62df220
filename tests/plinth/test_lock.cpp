// The one way a lock is taken: a private lock file, one holder at a time, never a wait beyond
// the one asked for, and a typed answer that says what stood in the way.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plinth::TFileLock;
using plinth::TLockResult;
using plinth::TLockState;

namespace {

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A process of this account that holds the lock on the file (flock(1)) until it is freed.
class OwnHolder {
 public:
  explicit OwnHolder(const std::string& path) {
    process_.start("/usr/bin/flock",
                   {"--nonblock", QString::fromStdString(path), "/bin/sh", "-c", "echo held; exec cat"});
    std::string out;
    while (out.find("held\n") == std::string::npos && process_.state() != QProcess::NotRunning &&
           process_.waitForReadyRead(30000))
      out += process_.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("held\n"), std::string::npos) << "the holder did not take the lock";
  }
  ~OwnHolder() { Free(); }
  void Free() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
};

TEST(Lock, ALockFileIsPrivateAndHasOneHolderAtATime) {
  testsupport::AppFolder app;
  const std::string file = app.Path() + "x.lock";
  TFileLock lock;
  const TLockResult taken = lock.Take(file);
  ASSERT_EQ(taken.state, TLockState::Taken) << plinth::LockCause(taken);
  EXPECT_TRUE(lock.Locked());
  EXPECT_EQ(taken.path, file);
  const struct stat st = Stat(file);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(::fcntl(lock.Fd(), F_GETFD) & FD_CLOEXEC, 0) << "no started program inherits the lock";

  // A second holder, in this process or another, finds it held and does not wait.
  TFileLock second;
  const TLockResult held = second.Take(file);
  EXPECT_EQ(held.state, TLockState::Held);
  EXPECT_FALSE(second.Locked());
  EXPECT_EQ(plinth::LockCause(held), "它正被本用户的另一个程序使用");
  QProcess other;
  other.start("/usr/bin/flock", {"--nonblock", QString::fromStdString(file), "true"});
  ASSERT_TRUE(other.waitForFinished(30000));
  EXPECT_EQ(other.exitCode(), 1) << "another process could take it";

  // Released, it is the next holder's; a moved lock moves its hold.
  TFileLock moved = std::move(lock);
  EXPECT_FALSE(lock.Locked());
  EXPECT_EQ(second.Take(file).state, TLockState::Held);
  moved.Release();
  EXPECT_EQ(second.Take(file).state, TLockState::Taken);

  // A lock file of this account's with a wider mode (made before the rule) is narrowed.
  const std::string old = app.Path() + "old.lock";
  testsupport::WriteFile(old, "");
  ::chmod(old.c_str(), 0644);
  TFileLock narrowed;
  EXPECT_EQ(narrowed.Take(old).state, TLockState::Taken);
  EXPECT_EQ(Stat(old).st_mode & 07777, 0600u);
}

// Every path to one folder, links included, meets the one lock file in it.
TEST(Lock, EveryPathToAFolderMeetsOneLock) {
  testsupport::AppFolder app;
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const std::string shared = elsewhere.path().toStdString() + "/shared";
  fs::create_directory(shared);
  fs::create_directory_symlink(shared, app.Path() + "LKLOG");
  fs::create_directory_symlink(app.Path() + "LKLOG", app.Path() + "again");  // a link to the link
  TFileLock first;
  ASSERT_EQ(first.Take(shared + "/.records.lock").state, TLockState::Taken);
  for (const std::string& path : {app.Path() + "LKLOG/.records.lock", app.Path() + "again/.records.lock",
                                  app.Path() + "./LKLOG//.records.lock"}) {
    TFileLock other;
    EXPECT_EQ(other.Take(path).state, TLockState::Held) << path;
  }
}

// What stands in the way of a lock is named, nothing is written through it, and nothing
// makes the taker wait (each case runs in a child with a ceiling).
TEST(Lock, WhatStandsInTheWayIsNamedAndNeverWaitedFor) {
  testsupport::OtherAccount account;
  if (!account.Made()) std::printf("cases of another account's files are left out: %s\n", account.Why().c_str());
  const std::string other = account.Made() ? account.Name() : std::string();
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& file)> plant;
    TLockState state;
    std::string cause;
    bool needsAccount = false;
  };
  const std::vector<Case> cases = {
      {"a link to a file",
       [](const std::string& folder, const std::string& file) { fs::create_symlink(folder + "target", file); },
       TLockState::Foreign, "它是一个链接"},
      {"a link to nowhere",
       [](const std::string& folder, const std::string& file) { fs::create_symlink(folder + "nowhere", file); },
       TLockState::Foreign, "它是一个链接"},
      {"a named pipe", [](const std::string&, const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); },
       TLockState::Foreign, "它不是普通文件"},
      {"a folder", [](const std::string&, const std::string& file) { fs::create_directory(file); }, TLockState::Foreign,
       "它不是普通文件"},
      {"a missing folder", [](const std::string& folder, const std::string&) { fs::remove_all(folder + "Log"); },
       TLockState::Failed, "文件夹不存在"},
      {"another account's file",
       [&](const std::string&, const std::string& file) { ASSERT_TRUE(account.PlantFile(file)); }, TLockState::Foreign,
       "它属于另一个用户(" + other + ")", true},
      {"another account's folder",
       [&](const std::string& folder, const std::string&) {
         ::chmod((folder + "Log").c_str(), 0777);
         ASSERT_TRUE(account.Give(folder + "Log"));
       },
       TLockState::Foreign, "它所在的文件夹属于另一个用户(" + other + ")", true},
      {"a folder link another account planted",
       [&](const std::string& folder, const std::string&) {
         fs::remove_all(folder + "Log");
         fs::create_directory(folder + "elsewhere");
         fs::create_directory_symlink(folder + "elsewhere", folder + "Log");
         ASSERT_TRUE(account.Give(folder + "Log"));
       },
       TLockState::Foreign, "它所在的文件夹是一个链接", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsAccount && !account.Made()) continue;
    testsupport::AppFolder app;
    fs::create_directories(app.Path() + "Log");
    testsupport::WriteFile(app.Path() + "target", "precious");
    const std::string file = app.Path() + "Log/x.lock";
    c.plant(app.Path(), file);
    EXPECT_EQ(testsupport::RunChildWithin(
                  [&] {
                    TFileLock lock;
                    const TLockResult result = lock.Take(file, {.waitMs = 100});
                    const bool right = result.state == c.state && plinth::LockCause(result) == c.cause &&
                                       result.path == file && !lock.Locked() && lock.Fd() < 0;
                    if (!right)
                      std::printf("%s: state %d, \"%s\"\n", c.what, static_cast<int>(result.state),
                                  plinth::LockCause(result).c_str());
                    return right;
                  },
                  20),
              0);
    EXPECT_EQ(testsupport::ReadFile(app.Path() + "target"), "precious");
    EXPECT_FALSE(fs::exists(app.Path() + "nowhere"));
    if (fs::exists(app.Path() + "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(app.Path() + "elsewhere"));
    }
  }
}

// Another account can neither hold a lock file of ours nor plant one in a folder of ours; a
// file from before the rule that it opened while it could is held by it, and the answer says
// so without waiting.
TEST(Lock, AnotherAccountCannotHoldOurLock) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  testsupport::AppFolder app;
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  const std::string file = app.Path() + "x.lock";
  {
    TFileLock made;
    ASSERT_EQ(made.Take(file).state, TLockState::Taken);
  }
  testsupport::ForeignLock refused(account, file);
  EXPECT_FALSE(refused.Held()) << "another account holds a lock file of ours";
  EXPECT_NE(refused.Said().find("Permission denied"), std::string::npos) << refused.Said();
  testsupport::ForeignLock planted(account, app.Path() + "planted.lock");
  EXPECT_FALSE(planted.Held());
  EXPECT_FALSE(fs::exists(app.Path() + "planted.lock"));
  TFileLock lock;
  EXPECT_EQ(lock.Take(file).state, TLockState::Taken);
}

// A lock file from before the rule (open to every account) that another account opened then
// and sits on: without content it is replaced by a fresh private one and taken; a file with
// content (the log) is never replaced and answers held. A holder of this account is waited
// for, never replaced.
TEST(Lock, AStaleHoldOfAnotherAccountIsLeftBehind) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  testsupport::AppFolder app;
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  struct Case {
    const char* what;
    std::string content;
    bool ours;
    TLockState state;
    bool replaced;
  } cases[] = {
      {"an empty lock file held by another account", "", false, TLockState::Taken, true},
      {"a log held by another account", "entries", false, TLockState::Held, false},
      {"an empty lock file held by this account", "", true, TLockState::Held, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = app.Path() + "x.lock";
    fs::remove(file);
    testsupport::WriteFile(file, c.content);
    ::chmod(file.c_str(), 0644);
    const ino_t before = Stat(file).st_ino;
    std::unique_ptr<testsupport::ForeignLock> theirs;
    std::unique_ptr<OwnHolder> ours;
    if (c.ours) {
      ours = std::make_unique<OwnHolder>(file);
    } else {
      theirs = std::make_unique<testsupport::ForeignLock>(account, file);
      ASSERT_TRUE(theirs->Held()) << theirs->Said();
    }
    TFileLock lock;
    EXPECT_EQ(lock.Take(file).state, c.state);
    const struct stat after = Stat(file);
    EXPECT_EQ(after.st_ino != before, c.replaced);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::ReadFile(file), c.content);
  }
}

// A bounded wait ends when the holder lets go, and ends after its time when it does not.
TEST(Lock, ABoundedWaitEndsWithTheHolderOrItsTime) {
  testsupport::AppFolder app;
  const std::string file = app.Path() + "x.lock";
  OwnHolder holder(file);
  TFileLock lock;
  EXPECT_EQ(lock.Take(file, {.waitMs = 0}).state, TLockState::Held);
  EXPECT_EQ(lock.Take(file, {.waitMs = 30}).state, TLockState::Held);
  EXPECT_GE(lock.Fd(), 0) << "a held lock file stays open (the log writes to it all the same)";

  auto waited = std::async(std::launch::async, [&] { return lock.Take(file, {.waitMs = 120000}).state; });
  holder.Free();
  ASSERT_EQ(waited.wait_for(60s), std::future_status::ready) << "the wait did not end with the holder";
  EXPECT_EQ(waited.get(), TLockState::Taken);
}

// Without the right to write the folder or to enter it, the answer says so.
TEST(Lock, AFolderThatRefusesSaysItsCause) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  struct Case {
    mode_t mode;
    const char* cause;
  } cases[] = {{0500, "文件夹不可写"}, {0000, "没有写入的权限"}};
  for (const Case& c : cases) {
    testsupport::AppFolder app;
    ::chmod(app.Path().c_str(), 0755);
    const std::string folder = app.Path() + "Log";
    fs::create_directory(folder);
    ASSERT_TRUE(account.Give(folder));
    ::chmod(folder.c_str(), c.mode);
    const uid_t uid = account.Uid();
    const gid_t gid = account.Gid();
    // Taken as that account, in a child of its own.
    EXPECT_EQ(
        testsupport::RunChildWithin(
            [&] {
              if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                return false;
              TFileLock lock;
              const TLockResult result = lock.Take(folder + "/x.lock");
              return result.state == TLockState::Failed && plinth::LockCause(result) == c.cause;
            },
            20),
        0)
        << c.cause;
  }
}

TEST(Lock, TheStateFolderIsTheAccountsOwn) {
  {
    testsupport::ScopedEnv state("XDG_STATE_HOME", "/srv/state/"), home("HOME", "/home/a");
    EXPECT_EQ(plinth::StateFolder(), "/srv/state/Corvane/");
  }
  {
    testsupport::ScopedEnv state("XDG_STATE_HOME", "relative"), home("HOME", "/home/a");
    EXPECT_EQ(plinth::StateFolder(), "/home/a/.local/state/Corvane/") << "a relative folder is not taken";
  }
  {
    testsupport::ScopedEnv state("XDG_STATE_HOME", ""), home("HOME", "");
    const std::string folder = plinth::StateFolder();
    EXPECT_TRUE(folder.empty() || folder.ends_with("/.local/state/Corvane/")) << folder;
  }
}

}  // namespace
