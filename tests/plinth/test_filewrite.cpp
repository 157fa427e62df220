// The one way files are written: whole-file replacement, files opened in place, the refusal
// of links and pipes, the person's words for a failure and the clean-up of temporary files
// that killed writers left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A process id that no process can have (above the kernel's limit of 2^22).
const std::string kDeadPid = "99999999";

// What Make creates: a regular file, a folder, or a symbolic link pointing at the folder's target
// file.
enum class Kind { File, Folder, Link };

struct Entry {
  std::string name;
  Kind kind;
  bool recent;   // changed after the test started rather than an hour before
  bool removed;  // what the clean-up must do with it
};

// Creates one entry and dates it an hour after or before now. Links return early because
// last_write_time follows a link and would change its target's time instead.
void Make(const fs::path& dir, const Entry& e) {
  const fs::path path = dir / e.name;
  switch (e.kind) {
    case Kind::File: testsupport::WriteFile(path.string(), "left over"); break;
    case Kind::Folder: fs::create_directory(path); break;
    case Kind::Link: fs::create_symlink(dir / "target", path); return;
  }
  fs::last_write_time(path, fs::file_time_type::clock::now() + (e.recent ? 1h : -1h));
}

// Lists the names in a folder that the library itself counts as temporary, so a test can check
// that none were left behind.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (plinth::IsTemporaryName(e.path().filename().string())) found.push_back(e.path().filename().string());
  return found;
}

// Permission bits of the path itself, links not followed; 0 when lstat fails, so a missing file
// matches no expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// True when the descriptor would be closed in a child after exec.
bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The first ReplaceFile into LKLOG sweeps the folder. Only regular files are removed, and only
// those named dot, a name, a dead process id, a counter and .tmp and last changed an hour ago. A
// recent file stays, as does one of this process or of the running process 1. Folders, links and
// names off that pattern in any part stay too.
TEST(FileWrite, FirstWriteIntoAFolderRemovesStaleTemporaryFiles) {
  testsupport::AppFolder app;
  const fs::path dir = fs::path(app.Path()) / "LKLOG";
  fs::create_directories(dir);
  testsupport::WriteFile((dir / "target").string(), "x");
  const std::string own = std::to_string(::getpid());
  const Entry entries[] = {
      {".Behavior.xml." + kDeadPid + ".3.tmp", Kind::File, false, true},
      {".20240305143000_Behavior.xml." + kDeadPid + ".0.tmp", Kind::File, false, true},
      {".a.b." + kDeadPid + ".12.tmp", Kind::File, false, true},
      {".recent.xml." + kDeadPid + ".1.tmp", Kind::File, true, false},
      {".own.xml." + own + ".1.tmp", Kind::File, false, false},
      {".live.xml.1.1.tmp", Kind::File, false, false},  // process 1 always runs
      {".folder.xml." + kDeadPid + ".4.tmp", Kind::Folder, false, false},
      {".link.xml." + kDeadPid + ".5.tmp", Kind::Link, false, false},
      {".Behavior.xml.tmp", Kind::File, false, false},
      {"Behavior.xml." + kDeadPid + ".3.tmp", Kind::File, false, false},
      {".Behavior.xml." + kDeadPid + ".x.tmp", Kind::File, false, false},
      {".Behavior.xml.abc.3.tmp", Kind::File, false, false},
      {"." + kDeadPid + ".3.tmp", Kind::File, false, false},
      {".Behavior.xml." + kDeadPid + ".3.tmp.bak", Kind::File, false, false},
      {"Behavior.xml.20240305143000.damaged", Kind::File, false, false},
  };
  for (const Entry& e : entries) Make(dir, e);

  plinth::ReplaceFile((dir / "Behavior.xml").string(), "new");
  EXPECT_EQ(testsupport::ReadFile((dir / "Behavior.xml").string()), "new");
  // symlink_status makes a link count as present even when it dangles or its target is gone.
  for (const Entry& e : entries) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / e.name)), e.removed) << e.name;

  // Once per folder and process: a later write does not look again.
  const Entry late{".late.xml." + kDeadPid + ".9.tmp", Kind::File, false, true};
  Make(dir, late);
  plinth::ReplaceFile((dir / "Behavior.xml").string(), "newer");
  EXPECT_TRUE(fs::exists(dir / late.name));
  // RemoveStaleTemporaries sweeps on demand even in a folder already swept; it takes the folder
  // with its trailing slash.
  plinth::RemoveStaleTemporaries(dir.string() + "/");
  EXPECT_FALSE(fs::exists(dir / late.name));

  // Another folder is cleaned on its own first write, whichever writer comes first.
  const fs::path other = fs::path(app.Path()) / "Config";
  fs::create_directories(other);
  Make(other, {".Settings.ini." + kDeadPid + ".2.tmp", Kind::File, false, true});
  // ReplaceFileContent triggers the sweep just as ReplaceFile does, and returns 0 on success.
  EXPECT_EQ(plinth::ReplaceFileContent((other / "Settings.ini").string(), "[a]"), 0);
  EXPECT_FALSE(fs::exists(other / (".Settings.ini." + kDeadPid + ".2.tmp")));
}

// A replacement writes a close-on-exec temporary file and leaves the target unchanged until
// Commit. The committed file takes the old file's mode 0640.
TEST(FileWrite, AReplacementKeepsTheModeAndIsOnlySeenWhole) {
  testsupport::AppFolder app;
  const std::string file = app.Path() + "Config/a.xml";
  app.Write("Config/a.xml", "old");
  ::chmod(file.c_str(), 0640);

  plinth::TFileReplacement r;
  ASSERT_EQ(r.Begin(file), 0);
  EXPECT_TRUE(CloseOnExec(r.Fd()));
  ASSERT_EQ(r.Write("new "), 0);
  EXPECT_EQ(app.Read("Config/a.xml"), "old") << "untouched until the commit";
  ASSERT_EQ(r.Write("content"), 0);
  ASSERT_EQ(r.Commit(), 0);
  EXPECT_EQ(app.Read("Config/a.xml"), "new content");
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_TRUE(Temporaries(app.Path() + "Config").empty());

  // A private file gets its mode whatever it had; a new file the umask's.
  EXPECT_EQ(plinth::ReplaceFileContent(file, "p", {.mode = 0600, .forceMode = true}), 0);
  EXPECT_EQ(ModeOf(file), 0600u);
  // The umask is set to 022 for the new file and restored right after, so the expected 0644 comes
  // from that mask and other tests keep theirs.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(plinth::ReplaceFileContent(app.Path() + "Config/new.xml", "n"), 0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(app.Path() + "Config/new.xml"), 0644u);

  // Given up before the commit: the temporary file goes, the target stays.
  {
    // Destroying a replacement that was never committed removes its temporary file; the target
    // keeps "p" from the forced-mode write above.
    plinth::TFileReplacement dropped;
    ASSERT_EQ(dropped.Begin(file), 0);
    ASSERT_EQ(dropped.Write("half"), 0);
  }
  EXPECT_EQ(app.Read("Config/a.xml"), "p");
  EXPECT_TRUE(Temporaries(app.Path() + "Config").empty());
}

// The file is synced, renamed over the target and then the folder is synced, in that order.
TEST(FileWrite, TheFileAndThenItsFolderAreSynced) {
  // When run as the traced child, the test does one replacement and returns. The environment
  // variable marks the child and carries the app folder, which becomes its program folder.
  if (const char* folder = std::getenv("FILEWRITE_SYNC_CHILD")) {
    plinth::SetProgramDir(folder);
    return (void)plinth::ReplaceFileContent(std::string(folder) + "Config/s.ini", "synced");
  }
  testsupport::AppFolder app;
  fs::create_directories(app.Path() + "Config");
  const std::string trace = app.Path() + "trace";
  // /proc/<pid>/exe reruns this same test binary, filtered to this one test. -f also traces
  // threads and children, and -qq keeps strace's own messages out of the log.
  const std::string command = "FILEWRITE_SYNC_CHILD=" + app.Path() + " strace -f -qq -o " + trace +
                              " -e trace=openat,fsync,rename,renameat,renameat2 /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=FileWrite.TheFileAndThenItsFolderAreSynced >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(app.Read("Config/s.ini"), "synced");
  std::ifstream in(trace);
  std::string line, seen;
  int fileFd = -1, folderFd = -1;
  // F records an fsync of the descriptor openat returned for the temporary .s.ini. name. R records
  // the renameat onto "s.ini", whose first argument is the folder descriptor, and D a later fsync
  // of that folder descriptor. Resetting fileFd at the rename keeps a later fsync of a reused
  // number from counting as F.
  while (std::getline(in, line)) {
    if (line.find("openat(") != std::string::npos && line.find(".s.ini.") != std::string::npos)
      fileFd = std::atoi(line.substr(line.rfind('=') + 1).c_str());
    if (fileFd >= 0 && line.find("fsync(" + std::to_string(fileFd) + ")") != std::string::npos) seen += "F";
    if (line.find("renameat(") != std::string::npos && line.find("\"s.ini\"") != std::string::npos) {
      folderFd = std::atoi(line.substr(line.find("renameat(") + 9).c_str());
      seen += "R";
      fileFd = -1;
    }
    if (folderFd >= 0 && line.find("fsync(" + std::to_string(folderFd) + ")") != std::string::npos) seen += "D";
  }
  EXPECT_EQ(seen, "FRD") << "file synced, renamed, folder synced";
}

// Two processes replacing one file never share a temporary file: every write is whole.
TEST(FileWrite, WritersInTwoProcessesNeverCollide) {
  // Two children each replace one file 300 times at once with 4096 bytes of their own letter; a
  // shared temporary file would show as mixed letters in the result or a temporary file left over.
  testsupport::AppFolder app;
  const std::string file = app.Path() + "Download/x.Status";
  fs::create_directories(app.Path() + "Download");
  // Each writer gives RunChildWithin's status, which the checks below expect to be 0 when the
  // child's function returned true.
  auto writer = [&](char c) {
    return testsupport::RunChildWithin([&] {
      const std::string content(4096, c);
      for (int i = 0; i < 300; ++i)
        if (plinth::ReplaceFileContent(file, content) != 0) return false;
      return true;
    });
  };
  int a = -1, b = -1;
  std::thread ta([&] { a = writer('a'); });
  std::thread tb([&] { b = writer('b'); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  const std::string last = app.Read("Download/x.Status");
  EXPECT_TRUE(last == std::string(4096, 'a') || last == std::string(4096, 'b'));
  EXPECT_TRUE(Temporaries(app.Path() + "Download").empty());
}

// Each case runs in its own child with a fresh program folder, so a mount, a lowered user or
// changed permissions stay in that child.
TEST(FileWrite, AFailureSaysItsCauseAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& folder)> run;  // in a child, with the folder set up
  };
  const std::string big(256 * 1024, 'x');
  const std::vector<Case> cases = {
      {"disk full",
       [&](const std::string& folder) {
         // A 64 KiB tmpfs over Log cannot hold the 256 KiB content. The replacement must fail with
         // ENOSPC, keep "old" and leave no temporary file. An appending open still succeeds, and
         // only its write comes up short.
         if (!testsupport::MountSmallTmpfs(folder + "Log", 64 * 1024)) return false;
         testsupport::WriteFile(folder + "Log/a.ini", "old");
         const int rc = plinth::ReplaceFileContent(folder + "Log/a.ini", big);
         const int fd = plinth::OpenForWriting(folder + "Log/b.log", plinth::kOpenCreate | plinth::kOpenAppend);
         const bool full = fd >= 0 && ::write(fd, big.data(), big.size()) < static_cast<ssize_t>(big.size());
         return rc == ENOSPC && plinth::WriteFailureText("a.ini", rc) == "无法写入文件(a.ini)：磁盘空间不足" &&
                testsupport::ReadFile(folder + "Log/a.ini") == "old" && Temporaries(folder + "Log").empty() && full;
       }},
      {"folder not writable",
       [&](const std::string& folder) {
         fs::create_directories(folder + "Config");
         testsupport::WriteFile(folder + "Config/a.ini", "old");
         // Folder permissions do not stop root. As root, the child drops to user and group 65534
         // and the app folder is set to 0755; otherwise Config is made read-only with 0555. Both
         // calls must then give kFolderNotWritable, the open as a negative descriptor.
         if (::geteuid() == 0) {
           ::chmod(folder.c_str(), 0755);
           if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return false;
         } else {
           ::chmod((folder + "Config").c_str(), 0555);
         }
         const int rc = plinth::ReplaceFileContent(folder + "Config/a.ini", "new");
         const int fd = plinth::OpenForWriting(folder + "Config/new.log", plinth::kOpenCreate);
         return rc == plinth::kFolderNotWritable && -fd == plinth::kFolderNotWritable &&
                plinth::FileErrorCause(rc) == "文件夹不可写" && testsupport::ReadFile(folder + "Config/a.ini") == "old";
       }},
      {"a folder in the file's place",
       [&](const std::string& folder) {
         // A folder named a.ini gives EISDIR, is left in place and no temporary file stays beside
         // it.
         fs::create_directories(folder + "Config/a.ini");
         const int rc = plinth::ReplaceFileContent(folder + "Config/a.ini", "new");
         return rc == EISDIR && plinth::FileErrorCause(rc) == "它是一个文件夹" &&
                fs::is_directory(folder + "Config/a.ini") && Temporaries(folder + "Config").empty();
       }},
      {"no such folder",
       [&](const std::string& folder) {
         // The missing folder gives ENOENT and is not created on the way.
         const int rc = plinth::ReplaceFileContent(folder + "Nowhere/a.ini", "new");
         return rc == ENOENT && plinth::FileErrorCause(rc) == "文件夹不存在" && !fs::exists(folder + "Nowhere");
       }},
      {"raising form",
       [&](const std::string& folder) {
         // The raising form throws an ETax whose message names the full path and whose Location is
         // the third argument.
         try {
           plinth::ReplaceFile(folder + "Nowhere/a.ini", "new", "TXmlConfig.Save");
         } catch (const plinth::ETax& e) {
           return std::string(e.what()) == "无法写入文件(" + folder + "Nowhere/a.ini)：文件夹不存在" &&
                  e.Location() == "TXmlConfig.Save";
         }
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The disk-full case needs a mount namespace of its own; when PrivateMountsUnavailable gives a
    // reason, the case is reported as skipped rather than failed.
    if (std::string(c.name) == "disk full" && !testsupport::PrivateMountsUnavailable().empty()) {
      std::printf("skipped \"disk full\": no mount namespace of its own (%s)\n",
                  testsupport::PrivateMountsUnavailable().c_str());
      continue;
    }
    testsupport::AppFolder app;
    const std::string folder = app.Path();
    fs::create_directories(folder + "Log");
    EXPECT_EQ(testsupport::RunChildWithin([&] {
                plinth::SetProgramDir(folder);
                return c.run(folder);
              }),
              0);
  }
}

// Links and pipes planted where the program writes: nothing outside is touched, and nothing
// waits. Each case runs in a child with a ceiling, so a hang fails the case.
TEST(FileWrite, PlantedLinksAndPipesAreNeverWrittenThrough) {
  // Each case plants a link or a pipe at the log file or at its folder. It then uses that name in
  // a child under RunChildWithin's limit of 10. outside holds the one file that must stay
  // untouched, and no other file may appear there.
  enum class Plant { LinkAtFile, DanglingLinkAtFile, LinkAtFolder, PipeAtFile, ReadPipeAtFile };
  enum class Use { Replace, Append, Truncate, Read };
  struct Case {
    Plant plant;
    Use use;
    int rc;  // expected: 0 or the error
  };
  // Replace succeeds against a link or a pipe because a new regular file takes over the name
  // itself. In-place opens refuse a link with ELOOP and a pipe with kNotRegularFile, even when a
  // reader holds the pipe.
  const Case cases[] = {
      {Plant::LinkAtFile, Use::Replace, 0},  // the link itself is replaced
      {Plant::LinkAtFile, Use::Append, ELOOP},
      {Plant::LinkAtFile, Use::Truncate, ELOOP},
      {Plant::LinkAtFile, Use::Read, ELOOP},
      {Plant::DanglingLinkAtFile, Use::Append, ELOOP},
      {Plant::DanglingLinkAtFile, Use::Replace, 0},
      {Plant::LinkAtFolder, Use::Replace, ELOOP},
      {Plant::LinkAtFolder, Use::Append, ELOOP},
      {Plant::LinkAtFolder, Use::Read, ELOOP},
      {Plant::PipeAtFile, Use::Append, plinth::kNotRegularFile},
      {Plant::PipeAtFile, Use::Truncate, plinth::kNotRegularFile},
      {Plant::PipeAtFile, Use::Read, plinth::kNotRegularFile},
      {Plant::PipeAtFile, Use::Replace, 0},  // replaced, never opened
      {Plant::ReadPipeAtFile, Use::Append, plinth::kNotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "plant " << static_cast<int>(c.plant) << " use " << static_cast<int>(c.use));
    testsupport::AppFolder app;
    const std::string outside = app.Path() + "outside/";
    app.Write("outside/LOG202403.log", "precious");
    fs::create_directories(app.Path() + "Log");
    const std::string file = app.Path() + "Log/LOG202403.log";
    switch (c.plant) {
      case Plant::LinkAtFile: fs::create_symlink(outside + "LOG202403.log", file); break;
      case Plant::DanglingLinkAtFile: fs::create_symlink(outside + "made.log", file); break;
      case Plant::LinkAtFolder:
        // Planted by another user: only root can make one here.
        if (::geteuid() != 0) continue;
        fs::remove(app.Path() + "Log");
        fs::create_directory_symlink(outside, app.Path() + "Log");
        // The link is given to user 65534 so that it is not owned by the folder's owner; lchown
        // changes the link itself, not the outside folder.
        ASSERT_EQ(::lchown((app.Path() + "Log").c_str(), 65534, 65534), 0);
        break;
      case Plant::PipeAtFile:
      case Plant::ReadPipeAtFile: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
    }
    // A reader holding the pipe open, so that opening it for writing would succeed.
    int reader = -1;
    // O_NONBLOCK lets this read end open at once instead of waiting for a writer.
    if (c.plant == Plant::ReadPipeAtFile) reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    const int status = testsupport::RunChildWithin(
        [&] {
          plinth::SetProgramDir(app.Path());
          int rc = 0;
          switch (c.use) {
            case Use::Replace: rc = plinth::ReplaceFileContent(file, "written"); break;
            case Use::Append:
            case Use::Truncate:
            case Use::Read: {
              const int fd = c.use == Use::Read
                                 ? plinth::OpenForReading(file)
                                 : plinth::OpenForWriting(file, c.use == Use::Append
                                                                    ? plinth::kOpenCreate | plinth::kOpenAppend
                                                                    : plinth::kOpenCreate | plinth::kOpenTruncate);
              if (fd >= 0) {
                // A descriptor handed out must be close-on-exec and not left non-blocking, and one
                // opened for writing must take all seven bytes.
                if (!CloseOnExec(fd) || (::fcntl(fd, F_GETFL) & O_NONBLOCK)) return false;
                if (c.use != Use::Read && ::write(fd, "written", 7) != 7) return false;
                ::close(fd);
              }
              // Failures come back as negative descriptors, so -fd is the code compared with the
              // table.
              rc = fd >= 0 ? 0 : -fd;
              break;
            }
          }
          return rc == c.rc;
        },
        10);
    if (reader >= 0) ::close(reader);
    // RunChildWithin gives -SIGALRM for a child that ran out of time.
    EXPECT_EQ(status, 0) << (status == -SIGALRM ? "hung" : "wrong outcome");
    EXPECT_EQ(app.Read("outside/LOG202403.log"), "precious");
    EXPECT_FALSE(app.Exists("outside/made.log"));
    std::vector<std::string> outsideFiles;
    for (const auto& e : fs::directory_iterator(outside)) outsideFiles.push_back(e.path().filename().string());
    EXPECT_EQ(outsideFiles, std::vector<std::string>{"LOG202403.log"});
    // After a successful replace the planted link or pipe is gone, and a regular file with the new
    // text sits at its name.
    if (c.use == Use::Replace && c.rc == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(app.Read("Log/LOG202403.log"), "written");
    }
  }
}

// The owner of the program folder may put a folder elsewhere by a link of its own; asked to
// follow no link, the folder is not opened.
TEST(FileWrite, AFolderLinkOfTheFoldersOwnerIsFollowed) {
  // The test's own user made the folder link and owns the app folder, so both ReplaceFileContent
  // and OpenForWriting follow it into disk2.
  testsupport::AppFolder app;
  app.Write("disk2/keep", "");
  fs::create_directory_symlink(app.Path() + "disk2", app.Path() + "Log");
  EXPECT_EQ(plinth::ReplaceFileContent(app.Path() + "Log/a.ini", "a"), 0);
  const int fd = plinth::OpenForWriting(app.Path() + "Log/b.log", plinth::kOpenCreate | plinth::kOpenAppend);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(app.Read("disk2/a.ini"), "a");
  EXPECT_TRUE(app.Exists("disk2/b.log"));
  const int root = plinth::OpenFolder(app.Path());
  ASSERT_GE(root, 0);
  const int followed = plinth::OpenFolderAt(root, "Log");
  EXPECT_GE(followed, 0);
  ::close(followed);
  // TFolderLinks::Never refuses the same link with -ELOOP, while a real folder named with a
  // trailing slash still opens.
  EXPECT_EQ(plinth::OpenFolderAt(root, "Log", plinth::TFolderLinks::Never), -ELOOP);
  EXPECT_EQ(plinth::OpenFolderAt(root, "disk2/", plinth::TFolderLinks::Never) >= 0, true);
  ::close(root);
}

// A ".." never leads out of a folder: below the program folder, and below a folder given as a
// descriptor, a path that holds one is refused, whether it would climb out or not; nothing is
// written or read outside. The paths without one still work.
TEST(FileWrite, AParentReferenceIsRefused) {
  // Every path holding a .. component is refused with kOutsideFolder, including Log/../Log/a.ini,
  // which stays inside; . components and doubled slashes are accepted.
  enum class Use { Replace, Append, Read, OpenFolder, OpenBelow };
  struct Case {
    std::string path;  // below the program folder
    Use use;
    int rc;  // expected: 0 or the error
  };
  const Case cases[] = {
      {"Log/../../outside/a.ini", Use::Replace, plinth::kOutsideFolder},
      {"../outside/a.ini", Use::Replace, plinth::kOutsideFolder},
      {"Log/../../outside/a.log", Use::Append, plinth::kOutsideFolder},
      {"Log/../../outside/precious.txt", Use::Read, plinth::kOutsideFolder},
      {"Log/../../outside/", Use::OpenFolder, plinth::kOutsideFolder},
      {"Log/../Log/a.ini", Use::Replace, plinth::kOutsideFolder},  // inside, and still refused
      {"../outside", Use::OpenBelow, plinth::kOutsideFolder},
      {"Log/../..", Use::OpenBelow, plinth::kOutsideFolder},
      {"Log/..", Use::OpenBelow, plinth::kOutsideFolder},
      {"Log/./a.ini", Use::Replace, 0},
      {"Log//a.log", Use::Append, 0},
      {"./Log/", Use::OpenBelow, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets a new temporary top with app and outside as siblings, so a single .. from app
    // would reach outside.
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const std::string program = top.path().toStdString() + "/app/";
    const std::string outside = top.path().toStdString() + "/outside/";
    testsupport::WriteFile(outside + "precious.txt", "precious");
    fs::create_directories(program + "Log");
    plinth::SetProgramDir(program);
    int rc = 0;
    switch (c.use) {
      case Use::Replace: rc = plinth::ReplaceFileContent(program + c.path, "written"); break;
      case Use::Append:
      case Use::Read:
      case Use::OpenFolder:
      case Use::OpenBelow: {
        int base = -1;
        // OpenBelow resolves its path against a descriptor of the program folder instead of as a
        // full path.
        if (c.use == Use::OpenBelow) base = plinth::OpenFolder(program);
        const int fd = c.use == Use::Append
                           ? plinth::OpenForWriting(program + c.path, plinth::kOpenCreate | plinth::kOpenAppend)
                       : c.use == Use::Read       ? plinth::OpenForReading(program + c.path)
                       : c.use == Use::OpenFolder ? plinth::OpenFolder(program + c.path)
                                                  : plinth::OpenFolderAt(base, c.path);
        if (base >= 0) ::close(base);
        if (fd >= 0) ::close(fd);
        rc = fd >= 0 ? 0 : -fd;
        break;
      }
    }
    // The program folder is cleared before the checks, so later cases and tests start without it.
    plinth::SetProgramDir("");
    EXPECT_EQ(rc, c.rc) << plinth::FileErrorCause(rc);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"precious.txt"}) << "nothing new outside";
    EXPECT_EQ(testsupport::ReadFile(outside + "precious.txt"), "precious");
  }
  EXPECT_EQ(plinth::FileErrorCause(plinth::kOutsideFolder), "路径指向文件夹之外");
}

// Create with append adds to the end, append alone needs the file, and truncate empties it.
// Exclusive refuses an existing file with -EEXIST, and no flags on a missing file give -ENOENT.
// kOpenReadWrite lets the written byte be read back.
TEST(FileWrite, OpeningInPlaceAppendsTruncatesAndRefusesWhatExists) {
  testsupport::AppFolder app;
  const std::string file = app.Path() + "Download/p.zip";
  fs::create_directories(app.Path() + "Download");
  auto put = [](int fd, const std::string& text) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  put(plinth::OpenForWriting(file, plinth::kOpenCreate | plinth::kOpenAppend), "ab");
  put(plinth::OpenForWriting(file, plinth::kOpenAppend), "cd");
  EXPECT_EQ(app.Read("Download/p.zip"), "abcd");
  put(plinth::OpenForWriting(file, plinth::kOpenTruncate), "x");
  EXPECT_EQ(app.Read("Download/p.zip"), "x");
  EXPECT_EQ(plinth::OpenForWriting(file, plinth::kOpenExclusive), -EEXIST);
  EXPECT_EQ(plinth::OpenForWriting(app.Path() + "Download/none", 0), -ENOENT);
  const int rw = plinth::OpenForWriting(file, plinth::kOpenReadWrite);
  char c = 0;
  EXPECT_EQ(::pread(rw, &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
  ::close(rw);
}

}  // namespace

// SizeText divides by 1024 per unit up to TB and keeps one decimal place, truncated, dropping a
// zero fraction. 100000 is 97.65 KB and shows 97.6, 1048575 shows 1023.9, and 1433600 is 1.367 MB
// and shows 1.3. Larger sizes stay in TB, so 5 PiB reads 5120 TB.
TEST(FileWrite, SizesReadAsAPersonSaysThem) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0 字节"},          {1023, "1023 字节"},   {1024, "1 KB"},         {100000, "97.6 KB"},
      {1048575, "1023.9 KB"}, {1048576, "1 MB"},     {3 << 20, "3 MB"},      {1433600, "1.3 MB"},
      {2LL << 30, "2 GB"},    {10LL << 40, "10 TB"}, {5LL << 50, "5120 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(plinth::SizeText(bytes), text) << bytes;
}
