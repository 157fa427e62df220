// An install is all or nothing: the unpacking tool killed at every step, a full disk, a stop
// and its parent's end leave the program folder entirely old or entirely new ("Upgrade.txt"
// included) once it has run or the next start has looked, and the next version check agrees.
// Every run of the tool is a process of its own; faults are injected with strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "archives.h"
#include "frm_upgrade.h"
#include "install/exitcodes.h"
#include "install/journal.h"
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
  const std::string root = fs::path(folder).lexically_normal().string();
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // Named as found, never through a link.
    const std::string rel = it->path().lexically_normal().string().substr(root.size() + (root.back() == '/' ? 0 : 1));
    // The install lock's file, beside the program folder's work folder: no part of a version.
    if (it->path().filename() == unpack::kInstallLockFile) continue;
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

// What a run of the unpacking tool ended with.
struct TToolRun {
  int status = 0;    // its wait status
  std::string said;  // the last line of its standard error
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }
int ExitCode(const TToolRun& run) { return ExitCode(run.status); }

// Runs the unpacking tool in folder, under strace when inject holds strace's -e options.
TToolRun RunTool(const std::string& folder, const std::string& archive, const std::vector<std::string>& inject = {},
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
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    ::dup2(said[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(said[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(said[0], buf, sizeof buf)) != 0)
    if (n > 0)
      text.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(said[0]);
  TToolRun run;
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  run.said = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return run;
}

// The line the tool ends with when it does not install: its cause for the person.
std::string Said(const std::string& cause) { return "QOB_Compress.JW: " + cause; }

using TNote = unpack::TInstallNote;
using TKind = TNote::TKind;

// The person was told that the install was undone, and why.
::testing::AssertionResult ToldUndone(const std::optional<TNote>& note, const std::string& reason) {
  if (!note) return ::testing::AssertionFailure() << "nothing was told";
  if (note->kind != TKind::RolledBack || note->reason != reason)
    return ::testing::AssertionFailure() << "told: " << unpack::RolledBackText(*note, true);
  return ::testing::AssertionSuccess();
}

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
  std::optional<TNote> NextStart(const std::string& folder) const {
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

  // How often the tool, run in folder, makes each of the system calls that change files: its
  // exit status, and the counts.
  static std::pair<int, std::map<std::string, int>> Calls(const std::string& folder, const std::string& archive) {
    const std::string trace = (fs::temp_directory_path() / ("install-calls-" + std::to_string(::getpid()))).string();
    const std::vector<std::string> args = {
        "strace", "-qq", "-o", trace, "-e", "trace=pwrite64,renameat,linkat,mkdirat,unlinkat,fsync,syncfs"};
    std::string command;
    for (const std::string& a : args) command += a + " ";
    command = "cd " + folder + " && " + command + UNPACK_TOOL + " X -Y " + archive + " 2>/dev/null";
    const int status = std::system(command.c_str());
    std::map<std::string, int> counts;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) counts[line.substr(0, line.find('('))]++;
    fs::remove(trace);
    return {ExitCode(status), counts};
  }

  // The same for an install where nothing goes wrong.
  std::map<std::string, int> CountCalls() {
    testsupport::AppFolder app;
    LayOut(app.Path());
    const auto [code, counts] = Calls(app.Path(), Archive(app.Path()));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Snapshot(app.Path()), newTree);
    return counts;
  }

  // Every file the install replaces is still there in its old version: in its place, or kept
  // in the work folder.
  ::testing::AssertionResult OldCopiesKept(const std::string& folder) const {
    const TTree now = Snapshot(folder);
    for (const auto& [rel, content] : oldTree) {
      if (rel.back() == '/') continue;
      const auto here = now.find(rel), kept = now.find(".Install/Old/" + rel);
      if ((here == now.end() || here->second != content) && (kept == now.end() || kept->second != content))
        return ::testing::AssertionFailure() << "the only copy of " << rel << " is gone:\n" << Describe(now);
    }
    return ::testing::AssertionSuccess();
  }

  // The program files (the work folder left out) that are not as they were before the install.
  std::vector<std::string> NotBack(const std::string& folder) const {
    const TTree now = Snapshot(folder);
    std::set<std::string> names;
    for (const TTree* tree : {&oldTree, &now})
      for (const auto& [rel, content] : *tree)
        if (rel.back() != '/' && !rel.starts_with(".Install/")) names.insert(rel);
    std::vector<std::string> changed;
    for (const std::string& rel : names)
      if (!now.count(rel) || !oldTree.count(rel) || now.at(rel) != oldTree.at(rel)) changed.push_back(rel);
    return changed;
  }

  // The person was told that the undo stopped short, naming every file that is not back, and
  // that the next start goes on with it.
  ::testing::AssertionResult ToldUnfinished(const std::string& folder, const std::string& said) const {
    const std::optional<TNote> note = unpack::ReadInstallNote(folder, false);
    if (!note || note->kind != TKind::Unfinished) return ::testing::AssertionFailure() << "no unfinished undo recorded";
    const std::string text = unpack::RolledBackText(*note, true);
    for (const std::string& rel : NotBack(folder)) {
      if (std::find(note->files.begin(), note->files.end(), rel) == note->files.end())
        return ::testing::AssertionFailure() << rel << " is not back but not named in: " << text;
      if (said.find(rel) == std::string::npos)
        return ::testing::AssertionFailure() << rel << " is not back but the tool did not name it: " << said;
    }
    for (const std::string* words : {&text, &said})
      if (words->find("下次启动时会再次尝试恢复") == std::string::npos)
        return ::testing::AssertionFailure() << "not said that the next start tries again: " << *words;
    return ::testing::AssertionSuccess();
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

// The tool killed at every rename, link, made folder, removal and sync it makes (the staged
// files' one sync of their file system included), and at the first, a middle and the last
// write of the staged files.
TEST_F(Install, AKillAtAnyStepLeavesTheOldOrTheNewVersion) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::pair<std::string, int>> points;
  for (const char* call : {"renameat", "linkat", "mkdirat", "unlinkat", "fsync", "syncfs"}) {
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
    const TToolRun run =
        RunTool(app.Path(), Archive(app.Path()), {"inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
    EXPECT_EQ(ExitCode(run), -SIGKILL);
    const std::optional<TNote> note = NextStart(app.Path());
    const bool isOld = OldOrNew(app.Path());
    (isOld ? old : fresh)++;
    if (isOld && note) {
      EXPECT_TRUE(ToldUndone(note, unpack::kReasonInterrupted));
    }
    if (!isOld) {
      EXPECT_EQ(note, std::nullopt);
    }
    EXPECT_EQ(NextStart(app.Path()), std::nullopt) << "told once";
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(fresh, 0);
}

// A power cut at any step: the disk then holds what was written to it, none of what the file
// system still held in memory. The program folder lies on an ext4 file system of its own (an
// image on a loop device, mounted in a mount namespace of its own, committing by itself only
// every five minutes, so that only the tool's syncs write to the disk); the tool is killed at
// each of its syncs, renames and links, and at the last write of a staged file, and the image,
// copied as the disk is at that moment, is mounted as the disk after the cut. After the next
// start the folder is entirely old or entirely new, every file whole.
TEST_F(Install, APowerCutAtAnyStepLeavesTheOldOrTheNewVersion) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a disk image";
  testsupport::AppFolder images;
  const std::string blank = images.Path() + "blank.img";
  fs::create_directories(images.Path() + "disk");
  // "mount -o loop" in a mount namespace of this child: the mount, and with it the loop
  // device, goes when the child ends, whatever happens in it.
  const auto mountImage = [&](const std::string& image, const std::string& options = "") {
    const std::string command =
        "mount -o loop" + options + " '" + image + "' '" + images.Path() + "disk' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  };
  const auto ownMounts = [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  };
  {
    std::ofstream(blank).close();
    fs::resize_file(blank, 32 << 20);
    const std::string mkfs = "mkfs.ext4 -q -F '" + blank + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 cannot make a file system here";
    if (testsupport::RunChildWithin([&] { return ownMounts() && mountImage(blank); }) != 0)
      GTEST_SKIP() << "no loop mount of a disk image here";
  }
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::string> cuts = {"pwrite64:when=" + std::to_string(counts.at("pwrite64"))};
  for (const char* call : {"syncfs", "fsync", "renameat", "linkat"})
    for (int n = 1; n <= counts.at(call); ++n) cuts.push_back(call + std::string(":when=") + std::to_string(n));
  int old = 0, fresh = 0;
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    // The program folder below the file system's own lost+found.
    const std::string disk = images.Path() + "disk/", prog = disk + "prog/", image = images.Path() + "disk.img";
    const std::string after = images.Path() + "cut.img";
    fs::copy_file(blank, image, fs::copy_options::overwrite_existing);
    // 0: old after the next start, 2: new; 1: a failure (said by the child).
    const int child = testsupport::RunChildWithin([&] {
      if (!ownMounts() || !mountImage(image, ",commit=300")) return false;
      plinth::SetProgramDir(prog);
      LayOut(prog);
      const int synced = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (synced < 0 || ::syncfs(synced) != 0) return false;
      ::close(synced);
      const std::string at = cut.substr(0, cut.find(':')) + ":signal=KILL" + cut.substr(cut.find(':'));
      EXPECT_EQ(ExitCode(RunTool(prog, Archive(prog), {"inject=" + at})), -SIGKILL);
      // The cut: the disk as it is now.
      fs::copy_file(image, after, fs::copy_options::overwrite_existing);
      if (::umount(disk.c_str()) != 0 || !mountImage(after)) return false;
      const std::optional<TNote> note = NextStart(prog);
      const bool isOld = OldOrNew(prog, false);
      if (isOld && note) {
        EXPECT_TRUE(ToldUndone(note, unpack::kReasonInterrupted));
      }
      if (!isOld) {
        EXPECT_EQ(note, std::nullopt);
      }
      ::umount(disk.c_str());
      if (::testing::Test::HasFailure()) return false;
      ::_exit(isOld ? 0 : 2);
    });
    EXPECT_TRUE(child == 0 || child == 2) << "exit " << child;
    (child == 2 ? fresh : old)++;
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

// The undo of an install meets a failing disk (EIO at any one of its renames, removals and
// syncs, or at every one from there on) or a kill at any of them: it never lets go of an old
// file it has not put back, it tells which files are not back, and the next start finishes it:
// the folder is entirely old, and the person hears once why the install was undone. The undo
// here is the one the tool makes, before its own install, of an install killed after its last
// file came in but before it was recorded complete.
TEST_F(Install, AnUndoThatFailsKeepsTheOldFilesUntilTheNextStartFinishesIt) {
  const std::map<std::string, int> install = CountCalls();
  const std::string killed = "inject=renameat:signal=KILL:when=" + std::to_string(install.at("renameat"));
  const std::string noPackage = "Download/none.zip";  // after the undo the tool has nothing to install
  const auto halfInstalled = [&](const std::string& folder) {
    LayOut(folder);
    ASSERT_EQ(ExitCode(RunTool(folder, Archive(folder), {killed})), -SIGKILL);
    ASSERT_EQ(NotBack(folder).size(), 7u) << "every file came in";
  };
  // Made once, copied for each case.
  testsupport::AppFolder half;
  halfInstalled(half.Path());
  const auto copyHalf = [&](const std::string& folder) {
    fs::copy(half.Path(), folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  std::map<std::string, int> undo;
  {
    testsupport::AppFolder app;
    copyHalf(app.Path());
    int code;
    std::tie(code, undo) = Calls(app.Path(), app.Path() + noPackage);
    ASSERT_EQ(code, unpack::kUnreadable);
  }
  std::vector<std::string> faults;
  for (const char* call : {"renameat", "unlinkat", "fsync"}) {
    ASSERT_GT(undo.count(call), 0u) << call;
    for (int n = 1; n <= undo.at(call); ++n)
      for (const std::string fault : {":error=EIO:when=", ":signal=KILL:when="})
        faults.push_back(call + fault + std::to_string(n));
    for (int n = 1; n <= undo.at(call); n += 2)
      faults.push_back(call + std::string(":error=EIO:when=") + std::to_string(n) + "+");
  }
  int stoppedShort = 0;
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    testsupport::AppFolder app;
    copyHalf(app.Path());
    const TToolRun run = RunTool(app.Path(), app.Path() + noPackage, {"inject=" + fault});
    EXPECT_TRUE(OldCopiesKept(app.Path()));
    switch (ExitCode(run)) {
      case unpack::kBusy:
        // Stopped short: it is said, and nothing is installed over it.
        EXPECT_TRUE(ToldUnfinished(app.Path(), run.said));
        ++stoppedShort;
        break;
      case unpack::kUnreadable: EXPECT_EQ(run.said, Said("升级包不存在")); break;
      case -SIGKILL: break;
      default: ADD_FAILURE() << "exit " << ExitCode(run) << ": " << run.said;
    }
    EXPECT_TRUE(ToldUndone(NextStart(app.Path()), unpack::kReasonInterrupted));
    EXPECT_TRUE(OldOrNew(app.Path(), false));
    EXPECT_EQ(NextStart(app.Path()), std::nullopt) << "told once";
  }
  EXPECT_GT(stoppedShort, 10);
}

// An install that fails as its disk begins to fail: its undo meets the same faults (every
// rename or sync from one on fails, or every removal does). The tool keeps every old file it
// cannot put back, says which files are not back, and the next start finishes the undo.
TEST_F(Install, AnInstallWhoseUndoFailsTooIsFinishedByTheNextStart) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::vector<std::string>> faults;
  for (int n = 3; n <= counts.at("renameat"); ++n) {
    faults.push_back({"inject=renameat:error=EIO:when=" + std::to_string(n) + "+"});
    faults.push_back({"inject=renameat:error=EIO:when=" + std::to_string(n), "inject=unlinkat:error=EIO:when=1+"});
  }
  // Every sync from each one on, and the staged files' one sync of their file system (after
  // which the undo's own syncs work).
  for (int n = 1; n <= counts.at("fsync"); ++n)
    faults.push_back({"inject=fsync:error=EIO:when=" + std::to_string(n) + "+"});
  faults.push_back({"inject=syncfs:error=EIO:when=1"});
  int stoppedShort = 0;
  for (const std::vector<std::string>& fault : faults) {
    SCOPED_TRACE(fault.back());
    testsupport::AppFolder app;
    LayOut(app.Path());
    const TToolRun run = RunTool(app.Path(), Archive(app.Path()), fault);
    if (ExitCode(run) == 0) {
      // The faults began once the install was complete and recorded.
      NextStart(app.Path());
      EXPECT_FALSE(OldOrNew(app.Path(), false));
      continue;
    }
    EXPECT_EQ(ExitCode(run), unpack::kWriteFailed) << run.said;
    EXPECT_TRUE(OldCopiesKept(app.Path()));
    // A record whose write failed only after it was in place may say "committed": then nothing
    // is undone (the next start finishes the install), and the tool says its undo stopped short.
    const bool committed =
        app.Exists(".Install/Journal") && app.Read(".Install/Journal").find("\nstate committed\n") != std::string::npos;
    if (run.said.find("下次启动时会再次尝试恢复") != std::string::npos) {
      if (!committed) {
        EXPECT_TRUE(ToldUnfinished(app.Path(), run.said));
      }
      ++stoppedShort;
    } else {
      // Undone (perhaps without room to record it): only the cause is said.
      EXPECT_EQ(run.said, Said("磁盘读写错误"));
      EXPECT_EQ(NotBack(app.Path()), std::vector<std::string>{});
      EXPECT_FALSE(committed);
    }
    // Told by the next start, unless the install never recorded its beginning.
    const bool recorded = app.Exists(".Install/Journal");
    const std::optional<TNote> note = NextStart(app.Path());
    if (committed) {
      EXPECT_EQ(note, std::nullopt);
      EXPECT_FALSE(OldOrNew(app.Path(), false));
      continue;
    }
    if (recorded) {
      EXPECT_TRUE(ToldUndone(note, "磁盘读写错误") || ToldUndone(note, unpack::kReasonInterrupted));
    } else {
      EXPECT_EQ(note, std::nullopt);
    }
    EXPECT_TRUE(OldOrNew(app.Path(), false));
  }
  EXPECT_GT(stoppedShort, 5);
}

// Journals that no install of this folder wrote: names that climb out or are absolute, names
// with empty, "." or "\" parts, names through links, a damaged line, a work folder that is a
// link or another account's. Neither the next start nor the tool acts on any of them: nothing
// outside the program folder changes, nothing inside either; a damaged journal is told, with
// where it lies, and stays for the person to see.
TEST_F(Install, AForgedJournalIsNeverActedOn) {
  enum class TSeen { Damaged, NotOurs };
  using TPlant = std::function<void(const std::string& prog, const std::string& outside)>;
  struct Case {
    const char* name;
    std::string journal;  // "@OUT@" stands for the folder beside the program folder
    TPlant plant;
    TSeen seen;
  };
  const auto lines = [](std::initializer_list<std::string> l) {
    std::string text = "Corvane install journal 1\n";
    for (const std::string& line : l) text += line + "\n";
    return text;
  };
  const std::string moving = "state moving";
  // Acted on at all, this valid line would remove a program file.
  const std::string bait = "new Corvane";
  const TPlant none = [](const std::string&, const std::string&) {};
  const std::vector<Case> cases = {
      {"parent reference", lines({moving, bait, "new ../outside/victim.txt"}), none, TSeen::Damaged},
      {"parent reference of a kept file", lines({moving, bait, "replace ../outside/victim.txt"}),
       [](const std::string& prog, const std::string&) {
         testsupport::WriteFile(prog + ".Install/Old/../outside/victim.txt", "forged");
       },
       TSeen::Damaged},
      {"parent reference of a folder", lines({moving, bait, "folder ../outside/empty"}), none, TSeen::Damaged},
      {"climbing out inside a name", lines({moving, bait, "new Plugins/../../outside/victim.txt"}), none,
       TSeen::Damaged},
      {"absolute name", lines({moving, bait, "new @OUT@victim.txt"}), none, TSeen::Damaged},
      {"dot part", lines({moving, "new ./Corvane"}), none, TSeen::Damaged},
      {"empty part", lines({moving, bait, "new Plugins//Login/Portway.so"}), none, TSeen::Damaged},
      {"backslash", lines({moving, bait, "new Plugins\\Login\\Portway.so"}), none, TSeen::Damaged},
      {"a line of no kind", lines({moving, bait, "remove everything"}), none, TSeen::Damaged},
      {"a state of no kind", lines({"state finishing", bait}), none, TSeen::Damaged},
      {"a name twice", lines({moving, bait, "replace Corvane"}), none, TSeen::Damaged},
      {"last line unended", lines({moving}) + bait, none, TSeen::Damaged},
      {"through a linked folder", lines({moving, bait, "new Linked/victim.txt"}),
       [](const std::string& prog, const std::string& outside) {
         fs::create_directory_symlink(outside, prog + "Linked");
       },
       TSeen::Damaged},
      {"kept files through a link", lines({moving, "replace Corvane"}),
       [](const std::string& prog, const std::string& outside) {
         testsupport::WriteFile(outside + "old/Corvane", "forged");
         fs::create_directory_symlink(outside + "old", prog + ".Install/Old");
       },
       TSeen::Damaged},
      {"journal is a link", "",
       [&](const std::string& prog, const std::string& outside) {
         testsupport::WriteFile(outside + "journal", lines({moving, bait}));
         fs::create_directories(prog + ".Install");
         fs::create_symlink(outside + "journal", prog + ".Install/Journal");
       },
       TSeen::Damaged},
      {"work folder is a link", "",
       [&](const std::string& prog, const std::string& outside) {
         testsupport::WriteFile(outside + "work/Journal", lines({moving, bait}));
         fs::create_directory_symlink(outside + "work", prog + ".Install");
       },
       TSeen::NotOurs},
      {"work folder of another account", lines({moving, bait}),
       [](const std::string& prog, const std::string&) {
         for (const auto& e : fs::recursive_directory_iterator(prog + ".Install"))
           ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
         ASSERT_EQ(::lchown((prog + ".Install").c_str(), 65534, 65534), 0);
       },
       TSeen::NotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "work folder of another account" && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another account\n", c.name);
      continue;
    }
    testsupport::AppFolder app;
    const std::string prog = app.Path() + "prog/", outside = app.Path() + "outside/";
    LayOut(prog);
    testsupport::WriteFile(outside + "victim.txt", "precious");
    fs::create_directories(outside + "empty");
    if (!c.journal.empty()) {
      std::string journal = c.journal;
      for (size_t at = journal.find("@OUT@"); at != std::string::npos; at = journal.find("@OUT@"))
        journal.replace(at, 5, outside);
      testsupport::WriteFile(prog + ".Install/Journal", journal);
    }
    c.plant(prog, outside);
    const TTree before = Snapshot(app.Path());

    // The next start, in a process of its own.
    const std::string where = prog + ".Install/Journal";
    EXPECT_EQ(testsupport::RunChildWithin([&] {
                plinth::SetProgramDir(prog);
                const unpack::TRecovery recovery = unpack::RecoverInstall(prog, 0);
                const std::optional<TNote> note = unpack::TakeInstallNote(prog);
                if (c.seen == TSeen::NotOurs) return recovery.what == unpack::TRecovered::Foreign && !note;
                return recovery.what == unpack::TRecovered::Damaged && note && note->kind == TKind::Damaged &&
                       unpack::RolledBackText(*note, true) == "安装记录(" + where +
                                                                  ")已损坏，程序没有按它改动任何文件。请检查程序"
                                                                  "目录后删除这个记录。";
              }),
              0);
    EXPECT_EQ(Snapshot(app.Path()), before) << "the next start touched nothing";

    // The tool: over a damaged journal or another account's work folder it installs nothing;
    // a link in its work folder's place goes (never followed), and it installs.
    const TToolRun run = RunTool(prog, Archive(prog));
    TTree outsideNow = Snapshot(app.Path());
    std::erase_if(outsideNow, [](const auto& e) { return !e.first.starts_with("outside"); });
    TTree outsideBefore = before;
    std::erase_if(outsideBefore, [](const auto& e) { return !e.first.starts_with("outside"); });
    EXPECT_EQ(outsideNow, outsideBefore) << "nothing outside changed";
    if (std::string(c.name) == "work folder is a link") {
      EXPECT_EQ(ExitCode(run), 0) << run.said;
      EXPECT_FALSE(OldOrNew(prog, false));
      continue;
    }
    EXPECT_EQ(ExitCode(run), unpack::kBusy);
    EXPECT_EQ(Snapshot(app.Path()), before) << "the tool touched nothing";
    EXPECT_EQ(run.said,
              Said(c.seen == TSeen::Damaged
                       ? "安装记录(" + where + ")已损坏，程序没有按它改动任何文件。请检查程序目录后删除这个记录。"
                       : "程序目录中的(.Install)不是本用户的安装文件夹，请检查后删除它"));
  }
}

// The package's name is outside input: one with a line break in it still leaves a journal
// that the next start reads, and an install killed halfway is undone like any other.
TEST_F(Install, APackageNamedWithALineBreakIsUndoneLikeAnyOther) {
  testsupport::AppFolder app;
  LayOut(app.Path());
  const std::string odd = app.Path() + "Download/new\nstate committed\n.zip";
  fs::rename(Archive(app.Path()), odd);
  EXPECT_EQ(ExitCode(RunTool(app.Path(), odd, {"inject=renameat:signal=KILL:when=5"})), -SIGKILL);
  fs::rename(odd, Archive(app.Path()));
  EXPECT_TRUE(ToldUndone(NextStart(app.Path()), unpack::kReasonInterrupted));
  EXPECT_TRUE(OldOrNew(app.Path(), false));
}

// A full disk anywhere: the tool undoes the install at once and says why.
TEST_F(Install, AFullDiskIsUndoneAtOnceAndSaid) {
  const std::map<std::string, int> counts = CountCalls();
  std::vector<std::string> faults;
  for (int n = 1; n <= counts.at("renameat"); ++n) faults.push_back("renameat:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("linkat"); ++n) faults.push_back("linkat:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("mkdirat"); n += 3) faults.push_back("mkdirat:error=ENOSPC:when=" + std::to_string(n));
  for (int n : {1, counts.at("pwrite64")}) faults.push_back("pwrite64:error=ENOSPC:when=" + std::to_string(n));
  for (int n = 1; n <= counts.at("fsync"); ++n) faults.push_back("fsync:error=EIO:when=" + std::to_string(n));
  // The staged files' one sync: their data did not reach the disk (a failing disk, or a full
  // one met only when the file system places the data).
  for (const char* error : {"EIO", "ENOSPC"}) faults.push_back(std::string("syncfs:error=") + error + ":when=1");
  int undone = 0;
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    testsupport::AppFolder app;
    LayOut(app.Path());
    const TToolRun run = RunTool(app.Path(), Archive(app.Path()), {"inject=" + fault});
    const int code = ExitCode(run);
    if (code == 0) {
      // A fault the install can live with (a removal at the end): the next start tidies up.
      NextStart(app.Path());
      EXPECT_FALSE(OldOrNew(app.Path()));
      continue;
    }
    EXPECT_EQ(code, unpack::kWriteFailed);
    // The cause the disk gave.
    const std::string cause = fault.find(":error=EIO") != std::string::npos ? "磁盘读写错误" : "磁盘空间不足";
    EXPECT_EQ(run.said, Said(cause));
    // Old at once, before any later start; only the reason waits in the work folder (unless
    // not even the journal could be written).
    const TTree now = Snapshot(app.Path());
    TTree expected = oldTree;
    if (now.count(".Install/")) {
      expected[".Install/"] = "";
      expected[".Install/Journal"] = now.count(".Install/Journal") ? now.at(".Install/Journal") : "(missing)";
    }
    EXPECT_EQ(now, expected) << Describe(now);
    const std::optional<TNote> note = NextStart(app.Path());
    if (now.count(".Install/")) {
      ASSERT_TRUE(note.has_value());
      EXPECT_TRUE(ToldUndone(note, cause));
    }
    EXPECT_TRUE(OldOrNew(app.Path()));
    ++undone;
  }
  EXPECT_GT(undone, 10);
}

// The same on a small file system of its own, filled for real.
TEST_F(Install, ASmallDiskHoldsTheOldOrTheNewVersion) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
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
      const std::optional<TNote> note = NextStart(folder);
      const bool old = OldOrNew(folder, false);
      // Room for the staged files: installed; too little: undone, and said (known before a
      // file is written, with the room it needs).
      const bool expected = code == 0 ? !old && !note
                                      : code == unpack::kWriteFailed && old && note &&
                                            note->kind == TKind::RolledBack && note->reason.starts_with("磁盘空间不足");
      if (share == 0.0 && code == 0) return false;
      if (share > 1.0 && code != 0) return false;
      return expected && !::testing::Test::HasFailure();
    });
    // 0: as expected; 1: a failure the child saw (its messages are its own).
    ASSERT_EQ(child, 0) << "size " << size;
  }
}

// Stopped at any step: undone at once, and said who stopped it. SIGTERM is the person's cancel
// (the dialog's 取消 or Escape); SIGHUP (the tool's sign that its parent went) and SIGINT are
// an interruption.
TEST_F(Install, AStopAtAnyStepIsUndoneAtOnceAndSaysWhoStoppedIt) {
  const std::map<std::string, int> counts = CountCalls();
  const int renames = counts.at("renameat");
  struct Signal {
    const char* name;
    const char* reason;
    std::vector<std::string> at;
  };
  const std::vector<Signal> stoppers = {
      {"TERM",
       unpack::kReasonStopped,
       {"linkat:when=1", "pwrite64:when=1", "pwrite64:when=" + std::to_string(counts.at("pwrite64")), "syncfs:when=1"}},
      {"HUP", unpack::kReasonInterrupted, {"pwrite64:when=1", "renameat:when=5"}},
      {"INT", unpack::kReasonInterrupted, {"linkat:when=1", "renameat:when=" + std::to_string(renames - 1)}},
  };
  std::vector<std::pair<std::string, const char*>> stops;
  for (int n = 1; n <= renames; ++n)
    stops.emplace_back("renameat:signal=TERM:when=" + std::to_string(n), unpack::kReasonStopped);
  for (const Signal& s : stoppers)
    for (const std::string& at : s.at)
      stops.emplace_back(at.substr(0, at.find(':')) + ":signal=" + s.name + at.substr(at.find(':')), s.reason);
  for (const auto& [stop, reason] : stops) {
    SCOPED_TRACE(stop);
    testsupport::AppFolder app;
    LayOut(app.Path());
    const TToolRun run = RunTool(app.Path(), Archive(app.Path()), {"inject=" + stop});
    if (ExitCode(run) == 0) {
      EXPECT_FALSE(OldOrNew(app.Path())) << "stopped only after the last file was in";
      continue;
    }
    EXPECT_EQ(ExitCode(run), unpack::kStopped);
    EXPECT_EQ(run.said, Said(reason));
    EXPECT_TRUE(ToldUndone(unpack::TakeInstallNote(app.Path()), reason));
    EXPECT_TRUE(OldOrNew(app.Path()));
  }
}

// The program that started the tool goes: the tool undoes its install and ends; it never
// installs on alone, and the install is told as interrupted, never as cancelled. Seen while
// it works, when the parent went before it looked, and when only the thread that started it
// has ended (the first moment of a desk being killed: its other threads still run).
TEST_F(Install, TheToolNeverOutlivesItsParent) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned tool comes back to this process
  const std::string tool = UNPACK_TOOL;
  enum class TGone { WhileItWorks, BeforeItLooked, ItsThread };
  for (const TGone gone : {TGone::WhileItWorks, TGone::BeforeItLooked, TGone::ItsThread}) {
    SCOPED_TRACE(gone == TGone::WhileItWorks     ? "parent gone while the tool works"
                 : gone == TGone::BeforeItLooked ? "parent gone before the tool looked"
                                                 : "the thread that started the tool gone while it works");
    const bool before = gone == TGone::BeforeItLooked;
    testsupport::AppFolder app;
    LayOut(app.Path());
    // A large package, so that the tool is still staging when its parent goes.
    std::vector<TEntry> big = entries;
    big.push_back(TEntry::File("Big.bin", Pattern(40 << 20, 7)));
    testsupport::WriteFile(Archive(app.Path()), MakeArchive(big));
    int toolPid[2], release[2];
    ASSERT_EQ(::pipe(toolPid), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
      // The desk: starts the tool as the upgrade plug-in does, then waits for it.
      const pid_t self = ::getpid();
      const auto start = [&] {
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
      };
      if (gone == TGone::ItsThread) {
        // Its worker thread starts the tool and ends when it is let go.
        std::thread([&] {
          start();
          char go;
          if (::read(release[0], &go, 1) != 1) ::_exit(1);
        }).join();
      } else {
        start();
      }
      for (;;) ::pause();
    }
    pid_t child = 0;
    ASSERT_EQ(::read(toolPid[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    const auto state = [](pid_t pid) {
      const std::string text = testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = text.rfind(')');
      return close == std::string::npos ? '?' : text.at(close + 2);
    };
    if (!before) {
      // Held while it stages the package, so that its parent goes in the middle of the work.
      ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(app.Path() + ".Install/New/Corvane"); }, 20000));
      ::kill(child, SIGSTOP);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(child) == 'T'; }, 10000));
    int status = 0;
    if (gone == TGone::ItsThread) {
      // Only the thread goes; the desk runs on, and the tool ends by itself.
      ASSERT_EQ(::write(release[1], "x", 1), 1);
      const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return std::distance(fs::directory_iterator(tasks), fs::directory_iterator()) == 1; }, 10000));
      ::kill(child, SIGCONT);
      ASSERT_TRUE(QTest::qWaitFor([&] { return state(child) == 'Z'; }, 20000));
      ::kill(parent, SIGKILL);
      ASSERT_EQ(::waitpid(parent, &status, 0), parent);
      ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    } else {
      ::kill(parent, SIGKILL);
      ASSERT_EQ(::waitpid(parent, &status, 0), parent);
      ::kill(child, SIGCONT);
      // The orphan ends by itself, within a ceiling.
      ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000));
    }
    for (int fd : {toolPid[0], toolPid[1], release[0], release[1]}) ::close(fd);
    EXPECT_EQ(ExitCode(status), unpack::kStopped);
    const std::optional<TNote> note = unpack::TakeInstallNote(app.Path());
    if (before) {
      EXPECT_EQ(note, std::nullopt) << "it never began";
    } else {
      EXPECT_TRUE(ToldUndone(note, unpack::kReasonInterrupted));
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

// A link in place of a program folder's folder is not followed, whoever made it: the install
// is refused and undone, and says why.
TEST_F(Install, AFolderLinkIsRefused) {
  for (const uid_t owner : {::geteuid(), uid_t{65534}}) {
    SCOPED_TRACE(owner == ::geteuid() ? "the folder's owner's link" : "another user's link");
    if (owner != ::geteuid() && ::geteuid() != 0) {
      std::printf("skipped another user's link: only root can plant one\n");
      continue;
    }
    testsupport::AppFolder app;
    LayOut(app.Path());
    fs::create_directories(app.Path() + "outside/Login");
    fs::remove_all(app.Path() + "Plugins");
    fs::create_directory_symlink(app.Path() + "outside", app.Path() + "Plugins");
    ASSERT_EQ(::lchown((app.Path() + "Plugins").c_str(), owner, owner), 0);
    const TToolRun run = RunTool(app.Path(), Archive(app.Path()));
    EXPECT_EQ(ExitCode(run), unpack::kRefused);
    EXPECT_EQ(run.said, Said("升级包中的(Plugins)与程序目录中的链接冲突"));
    EXPECT_TRUE(fs::is_empty(app.Path() + "outside/Login"));
    EXPECT_EQ(app.Read("Upgrade.txt"), Description("1"));
    EXPECT_TRUE(ToldUndone(unpack::TakeInstallNote(app.Path()), "升级包中的(Plugins)与程序目录中的链接冲突"));
  }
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
