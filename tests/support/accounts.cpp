/*
 * Makes a throwaway local account with useradd and removes it with userdel, both through RunTool,
 * which asks again while the account files are busy. OtherAccount reads the new account's ids from
 * the account database, and made_ gates every later use: As, Give and PlantFile act with those
 * ids, and the destructor removes only an account it made. ForeignLock starts flock through As, so
 * the lock is taken by a process running with the account's ids, and keeps that process until the
 * object goes.
 */
#include "accounts.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport {
namespace {

using namespace std::chrono;

// Runs an account tool: the exit status, or -1 when it did not run to its end. useradd and
// userdel refuse while another one holds the account files (exit status 10, as the tests of
// other programs may make accounts at the same time): they are asked again then, a minute at
// most.
int RunTool(const QString& program, const QStringList& args, std::string& said) {
  // The minute counts from the first try; a busy answer that comes after it is returned as it is,
  // 10.
  const auto until = steady_clock::now() + 60s;
  for (;;) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    // A tool that does not start within 10 s, or does not end within 60 s, is killed and waited
    // for, so no child is left running; said then holds no output of the tool.
    if (!tool.waitForStarted(10000) || !tool.waitForFinished(60000)) {
      said = "cannot run " + program.toStdString();
      tool.kill();
      tool.waitForFinished(10000);
      return -1;
    }
    said = tool.readAll().toStdString();
    // A crash reads as -1, the same as not running, so callers only need to test for 0.
    const int code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    // Only exit status 10 is tried again, every 50 ms; 0 and any other status return at once.
    if (code != 10 || steady_clock::now() >= until) return code;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

OtherAccount::OtherAccount() {
  if (::geteuid() != 0) {
    why_ = "the tests do not run as root, so no second account can be made";
    return;
  }
  // Shared by every object in the process: the pid tells apart processes running at once and the
  // counter objects within one, e.g. "cvtest4321x0" then "cvtest4321x1".
  static std::atomic<int> counter{0};
  name_ = "cvtest" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
  std::string said;
  const int code = RunTool("/usr/sbin/useradd",
                           {"--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", "--comment",
                            "Corvane test", QString::fromStdString(name_)},
                           said);
  // Also -1 when useradd did not run; why_ then carries RunTool's "cannot run" text.
  if (code != 0) {
    why_ = "useradd could not make an account (" + std::to_string(code) + "): " + said;
    return;
  }
  // The ids are read back because useradd chooses them; when the entry is missing the account is
  // removed here, as made_ stays false and the destructor will not.
  const passwd* entry = ::getpwnam(name_.c_str());
  if (!entry) {
    why_ = "the new account " + name_ + " is not in the account database";
    RunTool("/usr/sbin/userdel", {"--force", QString::fromStdString(name_)}, said);
    return;
  }
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
  // made_ is set last, only once both ids are known.
  made_ = true;
}

OtherAccount::~OtherAccount() {
  if (!made_) return;
  std::string said;
  RunTool("/usr/sbin/userdel", {"--force", QString::fromStdString(name_)}, said);
}

// setpriv sets real and effective ids and clears the supplementary groups, so none of root's
// groups go with the command; "--" keeps the command's own options from being read as setpriv's.
QStringList OtherAccount::As(const QStringList& command) const {
  return QStringList{"/usr/bin/setpriv", "--reuid=" + QString::number(uid_), "--regid=" + QString::number(gid_),
                     "--clear-groups", "--"} +
         command;
}

bool OtherAccount::Give(const std::string& path) const { return made_ && ::lchown(path.c_str(), uid_, gid_) == 0; }

bool OtherAccount::PlantFile(const std::string& path) const {
  if (!made_) return false;
  // O_EXCL fails when anything is already at path and O_NOFOLLOW refuses a final link, so only a
  // file made just now is handed over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The mode is set again because the umask may have cut the 0666 given to open; both calls act on
  // the open descriptor, so on the very file made.
  const bool given = ::fchmod(fd, 0666) == 0 && ::fchown(fd, uid_, gid_) == 0;
  ::close(fd);
  return given;
}

ForeignLock::ForeignLock(const OtherAccount& account, const std::string& path) {
  if (!account.Made()) {
    said_ = account.Why();
    return;
  }
  // process_ exists only once the account does, which is what the destructor tests.
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  // With --nonblock flock gives up at once when another holds the lock; the shell prints "held"
  // only after flock took it, then cat waits on input, which stays open until the destructor
  // closes it.
  const QStringList command = account.As(
      {"/usr/bin/flock", "--nonblock", QString::fromStdString(path), "/bin/sh", "-c", "echo held; exec cat"});
  process_->start(command.first(), command.mid(1));
  if (!process_->waitForStarted(10000)) {
    said_ = "flock did not start";
    return;
  }
  // Until it says it holds the lock, or ends without it; a minute at most.
  const auto until = steady_clock::now() + 60s;
  std::string out;
  // Ends on "held", on the process ending, or at the minute; each wait lasts up to a second.
  while (out.find("held\n") == std::string::npos && steady_clock::now() < until) {
    if (process_->state() == QProcess::NotRunning) break;
    process_->waitForReadyRead(1000);
    out += process_->readAll().toStdString();
  }
  // One more read picks up output that came as the process ended.
  out += process_->readAll().toStdString();
  held_ = out.find("held\n") != std::string::npos;
  if (!held_) said_ = out;
}

ForeignLock::~ForeignLock() {
  if (!process_) return;
  process_->closeWriteChannel();  // its cat ends, and flock lets go
  // A process still running after 10 s is killed, so the destructor never blocks for long.
  if (!process_->waitForFinished(10000)) {
    process_->kill();
    process_->waitForFinished(10000);
  }
}

}  // namespace testsupport
