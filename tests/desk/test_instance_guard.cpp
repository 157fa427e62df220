// The start of real copies of the program: the single-instance guard, and an install that
// ended halfway.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "accounts.h"
#include "install/journal.h"
#include "instance_guard.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// The state folder of the copies this test program starts (their title locks live there when
// no runtime folder is given): one for the whole run, so that copies with one title meet.
const std::string& StateHome() {
  static QTemporaryDir home;
  static const std::string path = home.path().toStdString();
  return path;
}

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
  // Starts the copy; changes maps variables to values ("" removes the variable).
  std::unique_ptr<QProcess> Start(const std::map<QString, QString>& changes = {}) const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", QString::fromStdString(StateHome()));
    for (const auto& [name, value] : changes) {
      if (value.isEmpty())
        env.remove(name);
      else
        env.insert(name, value);
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CORVANE_MODAL_LOG", QString::fromStdString(folder.Path() + "modal.log"));
    p->setProcessEnvironment(env);
    p->setProgram(QString::fromStdString(folder.Path() + "Corvane"));
    p->start();
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
  }
  std::string ModalLog() const { return folder.Exists("modal.log") ? folder.Read("modal.log") : std::string(); }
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

// Kills the desk and waits until it has ended, so that its locks are gone before the next
// start: a loaded machine may take seconds for that.
void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.kill();
  EXPECT_TRUE(p.waitForFinished(60000)) << "the killed desk never ended";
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

// The desk meets an install that ended halfway (the journal says files were moving): it puts
// the old files back before it uses them, starts itself again (the program that runs may be
// the new one), and tells the person once.
TEST(InstallRecovery, TheDeskUndoesAHalfInstallStartsAgainAndSaysSoOnce) {
  ProgramCopy copy("RecoverTest-" + std::to_string(QCoreApplication::applicationPid()));
  const std::string oldSettings = copy.folder.Read("Config/SysConfig.Xml");
  // Half an install: the settings came in (the old ones kept), a new file came in, the
  // description had not yet.
  copy.folder.Write(".Install/Old/Config/SysConfig.Xml", oldSettings);
  copy.folder.Write("Config/SysConfig.Xml", "<params><app_title>New</app_title></params>");
  copy.folder.Write("Help/read.txt", "new");
  copy.folder.Write("Upgrade.txt", "[upgrade]\r\nver=1\r\n");
  copy.folder.Write(".Install/Old/Upgrade.txt", "[upgrade]\r\nver=1\r\n");
  copy.folder.Write(".Install/New/Upgrade.txt", "[upgrade]\r\nver=2\r\n");
  unpack::TJournal journal;
  journal.state = "moving";
  journal.folders = {"Help"};
  journal.files = {{"Config/SysConfig.Xml", true}, {"Help/read.txt", false}, {"Upgrade.txt", true}};
  ASSERT_EQ(unpack::WriteJournal(copy.folder.Path(), journal), 0);

  auto desk = copy.Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLock(desk->processId()) && !copy.ModalLog().empty(); }));
  EXPECT_EQ(copy.ModalLog(), "提示\t上次升级没有完成（安装被中断），程序已恢复为原来的版本。\n");
  EXPECT_EQ(copy.folder.Read("Config/SysConfig.Xml"), oldSettings);
  EXPECT_EQ(copy.folder.Read("Upgrade.txt"), "[upgrade]\r\nver=1\r\n");
  EXPECT_FALSE(copy.folder.Exists("Help"));
  EXPECT_FALSE(copy.folder.Exists(".Install"));
  // The same process, started again over its new self.
  const std::string environment = testsupport::ReadFile("/proc/" + std::to_string(desk->processId()) + "/environ");
  EXPECT_NE(environment.find(std::string("CORVANE_RESTARTED_AFTER_INSTALL=1") + '\0'), std::string::npos);
  EXPECT_EQ(desk->state(), QProcess::Running);
  Stop(*desk);

  // Told once.
  auto again = copy.Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLock(again->processId()); }));
  EXPECT_EQ(copy.ModalLog(), "提示\t上次升级没有完成（安装被中断），程序已恢复为原来的版本。\n");
  Stop(*again);
}

// The desk meets install journals it cannot act on: one that names a file outside the program
// folder, and one whose undo stopped short and still cannot go on (the folder of a kept file
// is gone). It changes nothing, and at every start it says
// what it found: the damaged journal with where it lies, the files that are not back.
TEST(InstallRecovery, TheDeskSaysWhatItCannotUndoAndChangesNothing) {
  struct Case {
    const char* name;
    std::string journal;
    std::string planted;  // a file that must stay as it is
    std::string said;     // "@" stands for the program folder
  };
  const std::vector<Case> cases = {
      {"a name outside the program folder",
       "Corvane install journal 1\nstate moving\nnew Corvane.txt\nnew ../victim.txt\n", "Corvane.txt",
       "提示\t安装记录(@.Install/Journal)已损坏，程序没有按它改动任何文件。请检查程序目录后删除这个记录。\n"},
      {"an undo that cannot go on",
       "Corvane install journal 1\nstate rolling-back\nreason 磁盘读写错误\nreplace Gone/Settings.ini\n",
       ".Install/Old/Gone/Settings.ini",
       "提示\t上次升级没有完成（磁盘读写错误），恢复原来的版本时出错，这些文件可能还没有恢复：Gone/Settings.ini。"
       "下次启动时会再次尝试恢复。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramCopy copy("JournalTest-" + std::to_string(QCoreApplication::applicationPid()));
    copy.folder.Write(".Install/Journal", c.journal);
    copy.folder.Write(c.planted, "stays");
    std::string said = c.said;
    if (const size_t at = said.find('@'); at != std::string::npos) said.replace(at, 1, copy.folder.Path());
    for (int start = 1; start <= 2; ++start) {
      auto desk = copy.Start();
      ASSERT_TRUE(WaitUntil([&] { return HoldsLock(desk->processId()) && !copy.ModalLog().empty(); }));
      EXPECT_EQ(copy.ModalLog(), said) << "start " << start;
      Stop(*desk);
      fs::remove(copy.folder.Path() + "modal.log");
    }
    EXPECT_EQ(copy.folder.Read(".Install/Journal"), c.journal) << "left for the person";
    EXPECT_EQ(copy.folder.Read(c.planted), "stays");
  }
}

// How many file locks the process holds.
int LockCount(qint64 pid) {
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    try {
      count += testsupport::ReadFile(e.path()).find("FLOCK") != std::string::npos;
    } catch (...) {
    }
  }
  return count;
}

// Two desks from one program folder, whatever their runtime folders or users: the second says
// the program runs already and ends, and the first is not disturbed.
TEST(InstanceGuard, OneDeskAProgramFolder) {
  const std::string title = "FolderTest-" + std::to_string(QCoreApplication::applicationPid());
  ProgramCopy copy(title);
  QTemporaryDir runtimeA, runtimeB;
  ::chmod(runtimeA.path().toUtf8().constData(), 0700);
  ::chmod(runtimeB.path().toUtf8().constData(), 0700);
  auto first = copy.Start({{"XDG_RUNTIME_DIR", runtimeA.path()}});
  // Its title's lock and its folder's.
  ASSERT_TRUE(WaitUntil([&] { return LockCount(first->processId()) >= 2; })) << "the first desk never took its locks";

  // Another runtime folder: another session of the same user.
  auto second = copy.Start({{"XDG_RUNTIME_DIR", runtimeB.path()}});
  ASSERT_TRUE(second->waitForFinished(15000)) << "a second desk runs from the same folder";
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(copy.ModalLog(), "提示\t程序已经运行!\n");

  // Another account, which may only read the folder (so its desk changes nothing there), runs
  // its own desk beside this one: neither stops the other.
  testsupport::OtherAccount account;
  if (account.Made()) {
    ::chmod(copy.folder.Path().c_str(), 0755);
    QTemporaryDir itsState;
    ASSERT_TRUE(account.Give(itsState.path().toStdString()));
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Its runtime folder (where its title lock lives) and its state folder are its own.
    const std::string runtime = itsState.path().toStdString() + "/runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ASSERT_TRUE(account.Give(runtime));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    env.insert("XDG_STATE_HOME", itsState.path());
    const std::string log = itsState.path().toStdString() + "/modal.log";
    env.insert("CORVANE_MODAL_LOG", QString::fromStdString(log));
    other.setProcessEnvironment(env);
    const QStringList command = account.As({QString::fromStdString(copy.folder.Path() + "Corvane")});
    other.start(command.first(), command.mid(1));
    ASSERT_TRUE(other.waitForStarted(5000));
    EXPECT_TRUE(WaitUntil([&] { return HoldsLock(other.processId()) || other.state() == QProcess::NotRunning; }));
    EXPECT_EQ(other.state(), QProcess::Running) << "another account's desk was stopped";
    EXPECT_FALSE(fs::exists(log)) << testsupport::ReadFile(log);
    Stop(other);
  } else {
    std::printf("the case of another account is left out: %s\n", account.Why().c_str());
  }
  EXPECT_EQ(first->state(), QProcess::Running);
  Stop(*first);
}

TEST(InstanceGuard, NameAndLockFile) {
  EXPECT_EQ(desk::InstanceName(""), "CorvaneExe");
  EXPECT_EQ(desk::InstanceName("税务"), "税务");
  EXPECT_EQ(desk::TInstanceGuard::LockFileFor("a"), desk::TInstanceGuard::LockFileFor("a"));
  EXPECT_NE(desk::TInstanceGuard::LockFileFor("a"), desk::TInstanceGuard::LockFileFor("b"));
}

namespace {

// Starts two copies with the same title and expects both to refuse to run, naming what
// they could not use.
void ExpectEveryCopyRefuses(const std::string& title, const std::map<QString, QString>& env, const std::string& what,
                            const std::string& context) {
  ProgramCopy a(title), b(title);
  auto first = a.Start(env);
  auto second = b.Start(env);
  for (auto* copy : {&a, &b}) {
    QProcess& p = copy == &a ? *first : *second;
    EXPECT_TRUE(p.waitForFinished(15000)) << context << ": a copy runs without a safe lock";
    EXPECT_EQ(p.exitCode(), 1) << context;
    const std::string log = copy->ModalLog();
    EXPECT_NE(log.find("提示\t无法确认程序是否已经运行"), std::string::npos) << context << ": " << log;
    EXPECT_NE(log.find(what), std::string::npos) << context << ": " << log;
    Stop(p);
  }
}

}  // namespace

TEST(InstanceGuard, ASquattedLockFileRefusesEveryCopy) {
  const std::string title = "SquatTest-" + std::to_string(QCoreApplication::applicationPid());
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const std::string dir = runtime.path().toStdString();
  ::chmod(dir.c_str(), 0700);
  std::string lock;
  {
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", dir);
    lock = desk::TInstanceGuard::LockFileFor(title);
  }
  ASSERT_EQ(lock.rfind(dir + "/", 0), 0u) << lock;
  const std::string target = dir + "/target";
  testsupport::WriteFile(target, "");
  struct Case {
    const char* what;
    std::function<void()> squat;
  };
  testsupport::OtherAccount account;
  if (!account.Made()) std::printf("the case of another account's file is left out: %s\n", account.Why().c_str());
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(lock); }},
      {"a link to a file", [&] { fs::create_symlink(target, lock); }},
      {"a link to nowhere", [&] { fs::create_symlink(dir + "/nowhere", lock); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }},
      {"another account's file",
       [&] {
         if (!account.PlantFile(lock)) fs::remove(lock);
       }},
  };
  const std::map<std::string, std::string> causes = {
      {"a folder", "它不是普通文件"},
      {"a link to a file", "它是一个链接"},
      {"a link to nowhere", "它是一个链接"},
      {"a named pipe", "它不是普通文件"},
      {"another account's file", "它属于另一个用户(" + account.Name() + ")"}};
  for (const Case& c : cases) {
    c.squat();
    if (!fs::exists(fs::symlink_status(lock))) continue;  // another account's file needs an account to give it to
    ExpectEveryCopyRefuses(title, {{"XDG_RUNTIME_DIR", QString::fromStdString(dir)}}, lock + ")：" + causes.at(c.what),
                           c.what);
    fs::remove_all(lock);
  }
  EXPECT_EQ(testsupport::ReadFile(target), "") << "nothing was written through the link";
}

TEST(InstanceGuard, WithoutARuntimeFolderTheLocksSitInTheAccountsStateFolder) {
  const std::string title = "PrivateTest-" + std::to_string(QCoreApplication::applicationPid());
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string base = tmp.path().toStdString();
  // The state folder, named by XDG_STATE_HOME or found under the home folder.
  {
    testsupport::ScopedEnv noRuntime("XDG_RUNTIME_DIR", ""), state("XDG_STATE_HOME", base + "/state"),
        home("HOME", "/nowhere");
    EXPECT_EQ(desk::TInstanceGuard::LockFolder(), base + "/state/Corvane");
  }
  {
    testsupport::ScopedEnv noRuntime("XDG_RUNTIME_DIR", ""), state("XDG_STATE_HOME", ""), home("HOME", base + "/home");
    EXPECT_EQ(desk::TInstanceGuard::LockFolder(), base + "/home/.local/state/Corvane");
  }
  const std::string folder = base + "/home/.local/state/Corvane";
  const std::map<QString, QString> env = {
      {"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}, {"HOME", QString::fromStdString(base + "/home")}};

  // The folders are made private to this account, and still one copy runs.
  ProgramCopy a(title), b(title);
  auto first = a.Start(env);
  ASSERT_TRUE(WaitUntil([&] { return HoldsLock(first->processId()); })) << "the first copy never took its lock";
  auto second = b.Start(env);
  ASSERT_TRUE(second->waitForFinished(15000)) << "the second copy kept running";
  EXPECT_EQ(b.ModalLog(), "提示\t程序已经运行!\n");
  for (const std::string& made : {base + "/home", base + "/home/.local", base + "/home/.local/state", folder}) {
    struct stat st;
    ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(st.st_uid, ::geteuid()) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  Stop(*first);
  fs::remove_all(folder);

  // A folder of that name that is a link, or another account's, is not used.
  fs::create_directory(base + "/elsewhere");
  fs::create_directory_symlink(base + "/elsewhere", folder);
  ExpectEveryCopyRefuses(title, env, folder + ")：它是一个链接", "a link");
  EXPECT_TRUE(fs::is_empty(base + "/elsewhere")) << "no lock file was made through the link";
  fs::remove(folder);
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(account.Give(folder));
  ExpectEveryCopyRefuses(title, env, folder + ")：它属于另一个用户(" + account.Name() + ")",
                         "another account's folder");
}

// The folder shared by every account where the title locks used to live (/tmp/corvane-<uid>),
// made first by another account, does not keep the desk from starting: it is not used.
TEST(InstanceGuard, AnotherAccountCannotTakeTheLockFolderFirst) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string shared = tmp.path().toStdString();
  ::chmod(shared.c_str(), 01777);
  const std::string squatted = shared + "/corvane-" + std::to_string(::geteuid());
  fs::create_directory(squatted);
  ::chmod(squatted.c_str(), 0700);
  ASSERT_TRUE(account.Give(squatted));
  ProgramCopy copy("SquattedFolder-" + std::to_string(QCoreApplication::applicationPid()));
  auto desk = copy.Start({{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", QString::fromStdString(shared)}});
  EXPECT_TRUE(WaitUntil([&] { return HoldsLock(desk->processId()) || desk->state() == QProcess::NotRunning; }));
  EXPECT_EQ(desk->state(), QProcess::Running) << copy.ModalLog();
  EXPECT_EQ(copy.ModalLog(), "");
  Stop(*desk);
}

// The month's log name of a program folder, by the system clock.
std::string MonthlyLog(const std::string& folder) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[32];
  std::snprintf(name, sizeof name, "LOG%04d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1);
  return folder + "Log/" + name;
}

// Another account's locks on the desk's files and on its program folder: the desk starts as if
// they were not there, writes its log, and says nothing of another copy running.
TEST(InstanceGuard, AnotherAccountsLocksNeitherFreezeNorStopTheDesk) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  ProgramCopy copy("ForeignLocks-" + std::to_string(QCoreApplication::applicationPid()));
  // Without its settings the desk writes an entry into the log at its start.
  fs::remove(copy.folder.Path() + "Config/SysConfig.Xml");
  ::chmod(copy.folder.Path().c_str(), 0755);
  const std::string missing = "提示\t文件(" + copy.folder.Path() + "Config/SysConfig.Xml)不存在！\n";
  {
    auto desk = copy.Start();
    ASSERT_TRUE(WaitUntil([&] { return LockCount(desk->processId()) >= 2 && copy.ModalLog() == missing; }))
        << copy.ModalLog();
    Stop(*desk);
  }
  const std::string log = MonthlyLog(copy.folder.Path());
  ASSERT_TRUE(fs::exists(log));
  ::chmod((copy.folder.Path() + "Log").c_str(), 0755);
  const std::string folderLock = copy.folder.Path() + ".Corvane.lock";

  // Its locks on the files as the desk makes them, and the same files as they were before they
  // became private (open to every account, so that it could open them and sit on them).
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "files from before" : "files as made");
    if (before) {
      ::chmod(folderLock.c_str(), 0644);
      ::chmod(log.c_str(), 0644);
    }
    std::vector<std::unique_ptr<testsupport::ForeignLock>> locks;
    for (const std::string& path : {copy.folder.Path(), copy.folder.Path() + "Log", folderLock, log})
      locks.push_back(std::make_unique<testsupport::ForeignLock>(account, path));
    EXPECT_TRUE(locks[0]->Held()) << "any account may lock the program folder itself: " << locks[0]->Said();
    EXPECT_EQ(locks[2]->Held(), before) << "the program folder's lock file: " << locks[2]->Said();
    EXPECT_EQ(locks[3]->Held(), before) << "the log: " << locks[3]->Said();

    const std::string shown = copy.ModalLog() + missing;
    auto desk = copy.Start();
    EXPECT_TRUE(WaitUntil([&] { return copy.ModalLog() == shown || desk->state() == QProcess::NotRunning; }))
        << copy.ModalLog();
    EXPECT_EQ(copy.ModalLog(), shown) << "the desk wrote its log and showed it, and nothing else";
    EXPECT_TRUE(WaitUntil([&] { return LockCount(desk->processId()) >= 2; }));
    EXPECT_EQ(desk->state(), QProcess::Running);
    Stop(*desk);
  }
  const std::string entries = testsupport::ReadFile(log);
  size_t count = 0;
  for (size_t at = entries.find("SysConfig.Xml"); at != std::string::npos; at = entries.find("SysConfig.Xml", at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << entries;
}
