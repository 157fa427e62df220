/*
 * Helpers the test programs share: whole-file reading and writing, an application folder the
 * program folder points at, scoped environment variables, a /proc scan of live command lines, and
 * forked children whose outcome, memory growth or running time is measured. Private mount
 * namespaces with a small tmpfs let a full disk be reached, and the probe asking whether they
 * exist runs the same unshare command the tests use. ForwardedAddress checks a page's ownership
 * and permissions before reading the address out of its refresh tag.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QProcess>

#include "plinth/files.h"

namespace testsupport {

std::string ForwardedAddress(const std::string& page) {
  struct stat st {};
  if (page.empty() || page.front() != '/' || ::lstat(page.c_str(), &st) != 0) {
    ADD_FAILURE() << "not the name of a page: " << page;
    return {};
  }
  // lstat does not follow links, so a symbolic link to a page fails this regular-file check.
  EXPECT_TRUE(S_ISREG(st.st_mode)) << page;
  EXPECT_EQ(st.st_uid, ::geteuid()) << page;
  // Masking with 077 keeps the group and other permission bits; any one of them set fails the
  // check.
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may read " << page;
  struct stat folder {};
  const std::string parent = page.substr(0, page.rfind('/'));
  EXPECT_EQ(::lstat(parent.c_str(), &folder), 0) << parent;
  EXPECT_TRUE(S_ISDIR(folder.st_mode)) << parent;
  EXPECT_EQ(folder.st_uid, ::geteuid()) << parent;
  EXPECT_EQ(folder.st_mode & 077, 0u) << "others may enter " << parent;
  const std::string text = ReadFile(page);
  const std::string lead = "http-equiv=\"refresh\" content=\"0; url=";
  const size_t start = text.find(lead);
  // When the lead is missing, start is npos and end becomes npos too, so one check covers both
  // cases.
  const size_t end = start == std::string::npos ? start : text.find('"', start + lead.size());
  if (end == std::string::npos) {
    ADD_FAILURE() << "no forwarding in " << page << ":\n" << text;
    return {};
  }
  std::string address = text.substr(start + lead.size(), end - start - lead.size());
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  // &amp; is decoded last, and each search resumes past the character just put in. So "&amp;lt;"
  // becomes "&lt;" and not "<".
  for (const auto& [entity, character] : entities)
    for (size_t at = address.find(entity); at != std::string::npos; at = address.find(entity, at + 1))
      address.replace(at, std::strlen(entity), character);
  // The link for browsers that do not follow the refresh goes to the same place.
  EXPECT_NE(text.find("<a href=\"" + text.substr(start + lead.size(), end - start - lead.size()) + "\">"),
            std::string::npos)
      << text;
  return address;
}

// Only the pointer is kept, so the name string must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The old value is taken before any change so that the destructor can put it back. A variable
  // that was unset leaves old_ empty and is unset again at the end.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}

AppFolder::AppFolder() {
  if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
  path_ = dir_.path().toStdString() + "/";
  plinth::SetProgramDir(path_);
}

// The destructor body runs before dir_ is destroyed, so the program folder is pointed away before
// the temporary folder goes.
AppFolder::~AppFolder() { plinth::SetProgramDir(""); }

void AppFolder::Write(const std::string& relative, const std::string& bytes) const {
  WriteFile(path_ + relative, bytes);
}

std::string AppFolder::Read(const std::string& relative) const { return ReadFile(path_ + relative); }

bool AppFolder::Exists(const std::string& relative) const { return std::filesystem::exists(path_ + relative); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // A read error returns "" even after part of the text was read.
  return n < 0 ? std::string() : text;
}

bool ProcessRunningWith(const std::string& argument) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie has ended: its command line reads empty.
    const std::string line = ReadProcFile("/proc/" + pid + "/cmdline");
    // cmdline holds each argument followed by a NUL. So "sh\0run.sh\0" is checked as "sh" and then
    // "run.sh", each compared whole against argument.
    for (size_t at = 0; at < line.size();) {
      const size_t end = line.find('\0', at);
      if (line.compare(at, (end == std::string::npos ? line.size() : end) - at, argument) == 0) return true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

static std::string FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return std::string(v) + "/";
}

std::string BuiltAppDir() { return FromEnv("CORVANE_TEST_APP"); }
std::string BuildDir() { return FromEnv("CORVANE_TEST_BIN"); }

namespace {

// This process's resident memory now, in kilobytes.
long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // statm counts pages, so with 4096-byte pages, 1000 resident pages give 4000 KB. A failed read
  // gives 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

ChildRun RunInChild(const std::function<bool()>& call) {
  // This is measured before the fork because the child starts with a copy of this process's
  // memory, which its ru_maxrss includes. The difference is the call's own growth.
  const long before = ResidentKb();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    // An exception counts as failure. _exit skips the exit handlers and the stdio flushes the
    // child inherited from the test process.
    bool passed = false;
    try {
      passed = call();
    } catch (...) {
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for the child");
  ChildRun run;
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakGrowthKb = usage.ru_maxrss - before;
  return run;
}

int RunChildWithin(const std::function<bool()>& call, unsigned seconds) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  // The alarm is set in the child only. SIGALRM's default action ends the child, so it shows up as
  // -SIGALRM.
  if (pid == 0) {
    ::alarm(seconds);
    bool passed = false;
    try {
      passed = call();
    } catch (...) {
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for the child");
  // For example, an exit of 1 gives 1, and a child killed by SIGKILL gives -9.
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush makes a write the kernel refuses, such as a rejected map, show up in the stream
  // state returned.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool MountSmallTmpfs(const std::string& dir, std::size_t bytes) {
  // A root process tries a mount namespace alone. Any other process, or a root whose unshare
  // failed, takes a user namespace too.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
    // The ids are read before the unshare, because inside the new user namespace they read as
    // unmapped until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // setgroups must be denied before an unprivileged process may write gid_map. Each map gives
    // the process's own id, and only that id, the same number inside.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return false;
  }
  // Making every mount below / private keeps the tmpfs from propagating back to the parent's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

void TypeKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "nothing has the keyboard's focus";
  QTest::keyClick(focused, key, modifiers);
}

QStringList PrivateMountCommand() {
  // "-r" maps the current user to root inside a new user namespace, which a non-root process needs
  // in order to mount.
  return ::geteuid() == 0 ? QStringList{"unshare", "-m"} : QStringList{"unshare", "-r", "-m"};
}

namespace {

std::string ProbePrivateMounts(const QStringList& inside) {
  QTemporaryDir dir;
  if (!dir.isValid()) return "no folder for the probe";
  QStringList command = inside + PrivateMountCommand();
  // sh -c takes the folder as $0, so a non-root probe runs "unshare -r -m sh -c ... /tmp/xyz",
  // with any inside words placed in front.
  command += {"sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", dir.path()};
  QProcess probe;
  probe.start(command.takeFirst(), command);
  if (!probe.waitForFinished(30000)) {
    probe.kill();
    probe.waitForFinished();
    return "the probe did not end";
  }
  if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return {};
  // The last line the failing command said.
  const QStringList said = QString::fromLocal8Bit(probe.readAllStandardError()).trimmed().split('\n');
  const QString last = said.isEmpty() ? QString() : said.last().trimmed();
  return last.isEmpty() ? "exit status " + std::to_string(probe.exitCode()) : last.toStdString();
}

}  // namespace

std::string PrivateMountsUnavailable(const QStringList& inside) {
  if (!inside.isEmpty()) return ProbePrivateMounts(inside);
  // The function-local static runs the probe once per process, while probes with inside run on
  // every call.
  static const std::string machine = ProbePrivateMounts({});
  return machine;
}

}  // namespace testsupport
