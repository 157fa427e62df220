// An install is all or nothing: the unpacking tool killed at every step, a full disk, a stop
// and its parent's end leave the program folder entirely old or entirely new ("Upgrade.txt"
// included) once it has run or the next start has looked, and the next version check agrees.
// Every run of the tool is a process of its own; faults are injected with strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archives.h"
#include "frm_upgrade.h"
#include "install.h"
#include "journal.h"
#include "plinth/files.h"
#include "signing.h"
#include "testserver.h"
#include "testsupport.h"

extern char** environ;

namespace fs = std::filesystem;
using upgradetest::MakeArchive;
using upgradetest::Pattern;
using upgradetest::TEntry;

namespace {

upgradetest::TNetState& Net() {
  static upgradetest::TNetState net;
  return net;
}

// The files and folders of a program folder (folders end in "/"), its Download/ and the install
// lock's file left out.
using TTree = std::map<std::string, std::string>;

TTree Snapshot(const std::string& folder) {
  TTree tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).string();
    if (rel == unpack::kInstallLockFile) continue;  // the install lock's file: no part of a version
    if (rel == "Download") {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status st = fs::symlink_status(it->path());
    if (fs::is_directory(st)) {
      tree[rel + "/"] = "";
    } else if (fs::is_symlink(st)) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_fifo(st)) {
      tree[rel] = "fifo";
    } else {
      tree[rel] = testsupport::ReadFile(it->path().string());
    }
  }
  return tree;
}

std::string Describe(const TTree& tree) {
  std::string text;
  for (const auto& [rel, content] : tree) text += rel + " (" + std::to_string(content.size()) + ")\n";
  return text;
}

// Runs the unpacking tool in folder, under strace when inject holds strace's -e options:
// the wait status.
int RunTool(const std::string& folder, const std::string& archive, const std::vector<std::string>& inject = {},
            const std::vector<std::string>& environment = {}) {
  std::vector<std::string> args;
  if (!inject.empty()) {
    // Only traced calls are tampered with: the injected ones are traced (into nowhere).
    std::string traced;
    for (const std::string& i : inject) traced += (traced.empty() ? "" : ",") + i.substr(7, i.find(':') - 7);
    args = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + traced};
    for (const std::string& i : inject) {
      args.push_back("-e");
      args.push_back(i);
    }
  }
  args.insert(args.end(), {UNPACK_TOOL, "X", "-Y", archive});
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(121);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

class Install : public ::testing::Test {
 protected:
  // The program folders lie in memory when the system has such a file system: the tests count
  // what is in the folder after a kill, not what a power cut leaves, and the syncs of the
  // hundreds of runs would take nearly all of their time.
  static void SetUpTestSuite() {
    if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  void SetUp() override {
    Net().Set(true);
    oldTree = {
        {"Upgrade.txt", Description("1")},
        {"Corvane", Pattern(1500 * 1024, 1)},
        {"libplinth.so", Pattern(300 * 1024, 2)},
        {"Config/", ""},
        {"Config/SysConfig.Xml", "<params>old</params>"},
        {"Plugins/", ""},
        {"Plugins/Login/", ""},
        {"Plugins/Login/Portway.so", Pattern(200 * 1024, 3)},
        {"OnlyOld.txt", "stays"},
    };
    // As the packages come: "Upgrade.txt" first.
    entries = {
        TEntry::File("Upgrade.txt", Description("2")),
        TEntry::File("Corvane", Pattern(1500 * 1024, 11)),
        TEntry::File("libplinth.so", Pattern(300 * 1024, 12)),
        TEntry::File("config/sysconfig.xml", "<params>new</params>"),
        TEntry::File("Plugins/Login/Portway.so", Pattern(200 * 1024, 13)),
        TEntry::File("Plugins/Extra/Extra.so", Pattern(100 * 1024, 14)),
        TEntry::Dir("Help/"),
        TEntry::File("Help/read.txt", "help"),
    };
    newTree = oldTree;
    newTree["Upgrade.txt"] = Description("2");
    newTree["Corvane"] = Pattern(1500 * 1024, 11);
    newTree["libplinth.so"] = Pattern(300 * 1024, 12);
    newTree["Config/SysConfig.Xml"] = "<params>new</params>";
    newTree["Plugins/Login/Portway.so"] = Pattern(200 * 1024, 13);
    newTree["Plugins/Extra/"] = "";
    newTree["Plugins/Extra/Extra.so"] = Pattern(100 * 1024, 14);
    newTree["Help/"] = "";
    newTree["Help/read.txt"] = "help";
    package = MakeArchive(entries);
    upgradetest::PublishDescription(server, "pkg/upgrade.zip",
                                    "[upgrade]\r\nver=2\r\nforce=\r\nparams=\r\nurl=" + server.Url("pkg/main.zip") +
                                        "\r\nsha256=" + upgradetest::Sha256Hex(package) +
                                        "\r\n;VER 2 BUILD 1\r\nchange\r\n");
  }

  std::string Description(const std::string& ver) const {
    return "[upgrade]\r\nurl=" + server.Url("pkg/main.zip") + "\r\nver=" + ver + "\r\n";
  }

  // A program folder holding the old version and the package in Download/.
  void LayOut(const std::string& folder) const {
    for (const auto& [rel, content] : oldTree) {
      if (rel.back() == '/') {
        fs::create_directories(folder + rel);
      } else {
        testsupport::WriteFile(folder + rel, content);
      }
    }
    testsupport::WriteFile(folder + "Download/main.zip", package);
  }
  std::string Archive(const std::string& folder) const { return folder + "Download/main.zip"; }

  // What the next start finds: an install that ended halfway is finished or undone, and the
  // person is told once.
  std::optional<std::string> NextStart(const std::string& folder) const {
    unpack::RecoverInstall(folder, 5000);
    return unpack::TakeInstallNote(folder);
  }

  // The folder is entirely old (package kept) or entirely new (package gone), and the next
  // check agrees: the upgrade is offered again exactly when the folder is old.
  bool OldOrNew(const std::string& folder, bool checkToo = true) const {
    const TTree now = Snapshot(folder);
    const bool old = now == oldTree;
    const bool fresh = now == newTree;
    EXPECT_TRUE(old || fresh) << Describe(now);
    if (old) {
      EXPECT_TRUE(fs::exists(Archive(folder))) << "an install that did not complete keeps its package";
    }
    if (fresh) {
      EXPECT_FALSE(fs::exists(Archive(folder))) << "a completed install removes its package";
    }
    if (checkToo && (old || fresh)) {
      // The check trusts the test key for a moment: the settings are no part of the trees.
      testsupport::WriteFile(folder + "Config/Upgrade.ini",
                             "[Signature]\r\nPublicKey=" + upgradetest::PublicKeyLine() + "\r\n");
      const upgrade::TCheckResult check = upgrade::CheckVersionOf(folder + "Upgrade.txt");
      fs::remove(folder + "Config/Upgrade.ini");
      EXPECT_EQ(check.mainDue, old) << "the next check agrees with what is installed";
    }
    return old;
  }

  // How often the tool makes each of the system calls when nothing goes wrong.
  std::map<std::string, int> CountCalls() {
    testsupport::AppFolder app;
    LayOut(app.Path());
    const std::string trace = (fs::temp_directory_path() / ("install-calls-" + std::to_string(::getpid()))).string();
    const std::vector<std::string> args = {"strace", "-qq", "-o",
                                           trace,    "-e",  "trace=pwrite64,renameat,linkat,mkdirat,unlinkat,fsync"};
    std::string command;
    for (const std::string& a : args) command += a + " ";
    command = "cd " + app.Path() + " && " + command + UNPACK_TOOL + " X -Y " + Archive(app.Path()) + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Snapshot(app.Path()), newTree);
    std::map<std::string, int> counts;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) counts[line.substr(0, line.find('('))]++;
    fs::remove(trace);
    return counts;
  }

  upgradetest::TTestServer server;
  TTree oldTree, newTree;
  std::vector<TEntry> entries;
  std::string package;
};

TEST_F(Install, WithoutAFaultTheNewVersionIsInAndThePackageGone) {
  testsupport::AppFolder app;
  LayOut(app.Path());
  EXPECT_EQ(ExitCode(RunTool(app.Path(), Archive(app.Path()))), 0);
  EXPECT_FALSE(OldOrNew(app.Path()));
  EXPECT_EQ(NextStart(app.Path()), std::nullopt);
}

// The tool killed at every rename, link, made folder, removal and sync it makes, and at the
// first, a middle and the last write of the staged files.
TEST_F(Install, AKillAtAnyStepLeavesTheOldOrTheNewVersion) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::pair<std::string, int>> points;
  for (const char* call : {"renameat", "linkat", "mkdirat", "unlinkat", "fsync"}) {
    ASSERT_GT(counts.count(call), 0u) << call;
    for (int n = 1; n <= counts.at(call); ++n) points.emplace_back(call, n);
  }
  const int writes = counts.at("pwrite64");
  for (int n : {1, writes / 2, writes}) points.emplace_back("pwrite64", n);
  int old = 0, fresh = 0;
  for (const auto& [call, n] : points) {
    SCOPED_TRACE(call + " " + std::to_string(n));
    testsupport::AppFolder app;
    LayOut(app.Path());
    const int status =
        RunTool(app.Path(), Archive(app.Path()), {"inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
    EXPECT_EQ(ExitCode(status), -SIGKILL);
    const std::optional<std::string> note = NextStart(app.Path());
    const bool isOld = OldOrNew(app.Path());
    (isOld ? old : fresh)++;
    if (isOld && note) {
      EXPECT_EQ(*note, unpack::kReasonInterrupted);
    }
    if (!isOld) {
      EXPECT_EQ(note, std::nullopt);
    }
    EXPECT_EQ(NextStart(app.Path()), std::nullopt) << "told once";
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(fresh, 0);
}

// A kill while the next start undoes a half install (here: the tool's own look at the folder
// before its install) is finished by the start after that.
TEST_F(Install, AKillWhileUndoingIsUndoneByTheNextStart) {
  for (const char* second : {"renameat:signal=KILL:when=1", "renameat:signal=KILL:when=2",
                             "unlinkat:signal=KILL:when=1", "unlinkat:signal=KILL:when=3"}) {
    SCOPED_TRACE(second);
    testsupport::AppFolder app;
    LayOut(app.Path());
    // Killed after its fifth file came in.
    RunTool(app.Path(), Archive(app.Path()), {"inject=renameat:signal=KILL:when=7"});
    RunTool(app.Path(), Archive(app.Path()), {std::string("inject=") + second});
    NextStart(app.Path());
    EXPECT_TRUE(OldOrNew(app.Path()));
  }
}

// A full disk anywhere: the tool undoes the install at once and says why.
TEST_F(Install, AFullDiskIsUndoneAtOnceAndSaid) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::string> faults;
  for (int n = 1; n <= counts.at("renameat"); ++n) faults.push_back("renameat:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("linkat"); ++n) faults.push_back("linkat:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("mkdirat"); n += 3) faults.push_back("mkdirat:error=ENOSPC:when=" + std::to_string(n));
  for (int n : {1, counts.at("pwrite64")}) faults.push_back("pwrite64:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("fsync"); n += 2) faults.push_back("fsync:error=EIO:when=" + std::to_string(n));
  int undone = 0;
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    testsupport::AppFolder app;
    LayOut(app.Path());
    const int code = ExitCode(RunTool(app.Path(), Archive(app.Path()), {"inject=" + fault}));
    if (code == 0) {
      // A fault the install can live with (a removal at the end): the next start tidies up.
      NextStart(app.Path());
      EXPECT_FALSE(OldOrNew(app.Path()));
      continue;
    }
    EXPECT_EQ(code, unpack::kWriteFailed);
    // Old at once, before any later start; only the reason waits in the work folder (unless
    // not even the journal could be written).
    const TTree now = Snapshot(app.Path());
    TTree expected = oldTree;
    if (now.count(".Install/")) {
      expected[".Install/"] = "";
      expected[".Install/Journal"] = now.count(".Install/Journal") ? now.at(".Install/Journal") : "(missing)";
    }
    EXPECT_EQ(now, expected) << Describe(now);
    const std::optional<std::string> note = NextStart(app.Path());
    if (now.count(".Install/")) {
      ASSERT_TRUE(note.has_value());
      EXPECT_TRUE(*note == "磁盘空间不足" || *note == "磁盘读写错误") << *note;
    }
    EXPECT_TRUE(OldOrNew(app.Path()));
    ++undone;
  }
  EXPECT_GT(undone, 10);
}

// The same on a small file system of its own, filled for real.
TEST_F(Install, ASmallDiskHoldsTheOldOrTheNewVersion) {
  testsupport::AppFolder probe;
  LayOut(probe.Path());
  size_t oldBytes = 0, newBytes = 0;
  for (const auto& [rel, content] : oldTree) oldBytes += content.size() + 4096;
  for (const auto& [rel, content] : newTree) newBytes += content.size() + 4096;
  const size_t base = oldBytes + package.size() + 64 * 1024;
  for (const double share : {0.0, 0.2, 0.5, 0.8, 0.95, 1.3}) {
    SCOPED_TRACE(share);
    testsupport::AppFolder app;
    const std::string folder = app.Path() + "disk/";
    fs::create_directories(folder);
    const size_t size = base + static_cast<size_t>(share * static_cast<double>(newBytes));
    const int child = testsupport::RunChildWithin([&] {
      if (!testsupport::MountSmallTmpfs(folder, size)) return false;
      plinth::SetProgramDir(folder);
      LayOut(folder);
      const int code = ExitCode(RunTool(folder, Archive(folder)));
      const std::optional<std::string> note = NextStart(folder);
      const bool old = OldOrNew(folder, false);
      // Room for the staged files: installed; too little: undone, and said (known before a
      // file is written, with the room it needs).
      const bool expected = code == 0
                                ? !old && !note
                                : code == unpack::kWriteFailed && old && note && note->rfind("磁盘空间不足", 0) == 0;
      if (share == 0.0 && code == 0) return false;
      if (share > 1.0 && code != 0) return false;
      return expected && !::testing::Test::HasFailure();
    });
    // 0: as expected; 1: a failure the child saw (its messages are its own).
    ASSERT_EQ(child, 0) << "size " << size;
  }
}

// Stopped (SIGTERM: the dialog's 取消 or Escape) at any step: undone at once.
TEST_F(Install, AStopAtAnyStepIsUndoneAtOnce) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::string> stops;
  for (int n = 1; n <= counts.at("renameat"); ++n) stops.push_back("renameat:signal=TERM:when=" + std::to_string(n));
  for (int n : {1, counts.at("pwrite64")}) stops.push_back("pwrite64:signal=TERM:when=" + std::to_string(n));
  stops.push_back("linkat:signal=TERM:when=1");
  for (const std::string& stop : stops) {
    SCOPED_TRACE(stop);
    testsupport::AppFolder app;
    LayOut(app.Path());
    const int code = ExitCode(RunTool(app.Path(), Archive(app.Path()), {"inject=" + stop}));
    if (code == 0) {
      EXPECT_FALSE(OldOrNew(app.Path())) << "stopped only after the last file was in";
      continue;
    }
    EXPECT_EQ(code, unpack::kStopped);
    EXPECT_EQ(unpack::TakeInstallNote(app.Path()), std::optional<std::string>(unpack::kReasonStopped));
    EXPECT_TRUE(OldOrNew(app.Path()));
  }
}

// The program that started the tool goes: the tool undoes its install and ends; it never
// installs on alone. Seen both while it works and when the parent went before it looked.
TEST_F(Install, TheToolNeverOutlivesItsParent) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned tool comes back to this process
  const std::string tool = UNPACK_TOOL;
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "parent gone before the tool looked" : "parent gone while the tool works");
    testsupport::AppFolder app;
    LayOut(app.Path());
    // A large package, so that the tool is still staging when its parent goes.
    std::vector<TEntry> big = entries;
    big.push_back(TEntry::File("Big.bin", Pattern(40 << 20, 7)));
    testsupport::WriteFile(Archive(app.Path()), MakeArchive(big));
    int toolPid[2];
    ASSERT_EQ(::pipe(toolPid), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
      // The desk: starts the tool as the upgrade plug-in does, then waits for it.
      const pid_t self = ::getpid();
      const pid_t child = ::fork();
      if (child == 0) {
        if (before) ::raise(SIGSTOP);  // held until the parent has gone
        if (::chdir(app.Path().c_str()) != 0) ::_exit(120);
        const std::string variable = "CORVANE_INSTALL_PARENT=" + std::to_string(self);
        ::putenv(const_cast<char*>(variable.c_str()));
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(tool.c_str(), tool.c_str(), "X", "-Y", Archive(app.Path()).c_str(), nullptr);
        ::_exit(121);
      }
      if (::write(toolPid[1], &child, sizeof child) != sizeof child) ::_exit(1);
      for (;;) ::pause();
    }
    pid_t child = 0;
    ASSERT_EQ(::read(toolPid[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(toolPid[0]);
    ::close(toolPid[1]);
    const auto stopped = [&] {
      const std::string text = testsupport::ReadProcFile("/proc/" + std::to_string(child) + "/stat");
      const size_t close = text.rfind(')');
      return close != std::string::npos && text.compare(close + 2, 1, "T") == 0;
    };
    if (!before) {
      // Held while it stages the package, so that its parent goes in the middle of the work.
      ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(app.Path() + ".Install/New/Corvane"); }, 20000));
      ::kill(child, SIGSTOP);
    }
    ASSERT_TRUE(QTest::qWaitFor(stopped, 10000));
    ::kill(parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ::kill(child, SIGCONT);
    // The orphan ends by itself, within a ceiling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000));
    EXPECT_EQ(ExitCode(status), unpack::kStopped);
    const std::optional<std::string> note = unpack::TakeInstallNote(app.Path());
    if (before) {
      EXPECT_EQ(note, std::nullopt) << "it never began";
    } else {
      EXPECT_EQ(note, std::optional<std::string>(unpack::kReasonInterrupted));
    }
    const TTree now = Snapshot(app.Path());
    EXPECT_EQ(now, oldTree) << Describe(now);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Links and pipes where the install writes or reads: nothing outside is touched, nothing
// waits, and an undo brings back what was there.
TEST_F(Install, PlantedLinksAndPipesAreNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> plant;
    int code;
  };
  const std::vector<Case> cases = {
      {"link at a replaced program file",
       [](const std::string& f) {
         fs::remove(f + "libplinth.so");
         fs::create_symlink(f + "outside/lib.so", f + "libplinth.so");
       },
       0},
      {"pipe at a replaced program file",
       [](const std::string& f) {
         fs::remove(f + "libplinth.so");
         ::mkfifo((f + "libplinth.so").c_str(), 0644);
       },
       0},
      {"pipe at the package",
       [this](const std::string& f) {
         fs::remove(Archive(f));
         ::mkfifo(Archive(f).c_str(), 0644);
       },
       unpack::kUnreadable},
      {"link at the package",
       [this](const std::string& f) {
         fs::rename(Archive(f), f + "outside/main.zip");
         fs::create_symlink(f + "outside/main.zip", Archive(f));
       },
       unpack::kUnreadable},
      {"link at the work folder",
       [](const std::string& f) { fs::create_directory_symlink(f + "outside", f + ".Install"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::AppFolder app;
    LayOut(app.Path());
    testsupport::WriteFile(app.Path() + "outside/lib.so", "precious");
    c.plant(app.Path());
    const TTree outsideBefore = Snapshot(app.Path() + "outside/");
    const int code =
        testsupport::RunChildWithin([&] { return ExitCode(RunTool(app.Path(), Archive(app.Path()))) == c.code; }, 30);
    EXPECT_EQ(code, 0) << (code == -SIGALRM ? "hung" : "wrong exit status");
    EXPECT_EQ(Snapshot(app.Path() + "outside/"), outsideBefore) << "nothing outside is touched";
    NextStart(app.Path());
    TTree now = Snapshot(app.Path());
    now.erase("outside/");
    for (auto it = now.begin(); it != now.end();)
      it = it->first.starts_with("outside/") ? now.erase(it) : std::next(it);
    if (c.code == 0) {
      EXPECT_EQ(now, newTree) << Describe(now);
    } else {
      EXPECT_EQ(now.count("Upgrade.txt") ? now.at("Upgrade.txt") : "", Description("1"));
    }
  }
}

// A link someone else planted in place of a program folder's folder is not followed: the
// install is refused and undone.
TEST_F(Install, AFolderLinkOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant a link of another user";
  testsupport::AppFolder app;
  LayOut(app.Path());
  fs::create_directories(app.Path() + "outside/Login");
  fs::remove_all(app.Path() + "Plugins");
  fs::create_directory_symlink(app.Path() + "outside", app.Path() + "Plugins");
  ASSERT_EQ(::lchown((app.Path() + "Plugins").c_str(), 65534, 65534), 0);
  EXPECT_EQ(ExitCode(RunTool(app.Path(), Archive(app.Path()))), unpack::kRefused);
  EXPECT_TRUE(fs::is_empty(app.Path() + "outside/Login"));
  EXPECT_EQ(app.Read("Upgrade.txt"), Description("1"));
  EXPECT_TRUE(unpack::TakeInstallNote(app.Path()).has_value());
}

// While an install runs (its tool holds the folder's lock) a second one does not start.
TEST_F(Install, ASecondInstallWaitsItsTurn) {
  testsupport::AppFolder app;
  LayOut(app.Path());
  const int lock = unpack::LockInstall(app.Path(), 0);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(ExitCode(RunTool(app.Path(), Archive(app.Path()))), unpack::kBusy);
  EXPECT_EQ(unpack::RecoverInstall(app.Path(), 0).what, unpack::TRecovered::Nothing);
  ::close(lock);
  EXPECT_TRUE(OldOrNew(app.Path()));
}

}  // namespace
