#include "package_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/uifuncs.h"
#include "digest.h"
#include "install/exitcodes.h"
#include "install/journal.h"
#include "plinth/cancel.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "signature.h"

extern char** environ;

namespace upgrade {

std::vector<std::string> SplitParams(const std::string& params) {
  std::vector<std::string> out;
  for (const QString& a : QProcess::splitCommand(QString::fromStdString(params))) out.push_back(a.toStdString());
  return out;
}

TPackageJob::TPackageJob(QObject* receiver, TPackageSpec spec, std::function<void()> started,
                         std::function<void(TPackageEnd, const std::string&)> done)
    : receiver_(receiver), spec_(std::move(spec)), started_(std::move(started)), done_(std::move(done)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  job_.Start([this] { Run(); },
             [this] {
               // Work that raised (out of memory, a folder that cannot be read) failed with
               // what it raised; the job logged it.
               if (!report_ && !job_.ErrorText().isEmpty()) Report(TPackageEnd::Failed, job_.ErrorText().toStdString());
               if (!report_ || !receiver_ || !done_) return;
               // done may free this job: it gets copies.
               const auto done = done_;
               const std::string why = why_;
               done(end_, why);
             });
}

TPackageJob::~TPackageJob() {
  going_ = true;
  stop_ = true;
  // Woken here too: a person's cancel may have run the job's cancel already, which runs its
  // wake-up once. The job's cancel ends the signature's transfer, and the job waits for its
  // worker; after this no cancel runs the wake-up any more.
  Wake();
  job_.Cancel();
  if (wake_ >= 0) ::close(wake_);
}

void TPackageJob::Cancel() {
  cancelled_ = true;
  stop_ = true;
  // The job goes on until the tool has ended: only its cancel is set, which ends the
  // signature's transfer and wakes the wait.
  Token().Cancel();
  Wake();
}

void TPackageJob::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

bool TPackageJob::Going() const { return going_ || (Token().Cancelled() && !cancelled_); }

void TPackageJob::Report(TPackageEnd end, const std::string& why) {
  end_ = end;
  why_ = why;
  report_ = true;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kParentVariable = "CORVANE_INSTALL_PARENT=";
// How much of the tool's standard error is kept: its end, where its reason stands.
constexpr size_t kToolOutputKept = 4096;
// Where the process descriptor or the wake-up is missing, the wait looks this often.
constexpr int kFallbackLookMs = 100;

void Keep(std::string& kept, const char* data, size_t size) {
  kept.append(data, size);
  if (kept.size() > kToolOutputKept) kept.erase(0, kept.size() - kToolOutputKept);
}

// Reads what the pipe holds now (a bounded amount, so that a flood never holds the wait);
// false at its end or on a failure.
bool ReadOutput(int fd, std::string& kept) {
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      Keep(kept, buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
  return true;
}

}  // namespace

std::string ToolReason(const std::string& output) {
  std::string_view text(output);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t cut = text.rfind('\n');
  const std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
  const std::string tag = std::string(kUnpackTool) + ": ";
  if (line.substr(0, tag.size()) != tag) return {};
  return QString::fromUtf8(line.data() + tag.size(), static_cast<qsizetype>(line.size() - tag.size()))
      .trimmed()
      .toStdString();
}

bool TPackageJob::Verify(std::string& why) {
  const std::string path = plinth::NativePath(spec_.file);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = "升级包文件(" + path + ")不存在！";
    return false;
  }
  if (spec_.length >= 0 && st.st_size != spec_.length) {
    why = "升级包不完整，不能安装！";
    return false;
  }
  if (!spec_.sha256.empty()) {
    // The digest that the download computed as the bytes arrived; the file is read only
    // without one.
    const std::string actual = spec_.computedSha256.empty() ? FileSha256(path, &stop_) : spec_.computedSha256;
    if (stop_) return false;
    if (actual != spec_.sha256) {
      why = "升级包的校验和不正确，不能安装！";
      return false;
    }
    // Its digest is the one a verified description names: the package is what the site signed.
    if (spec_.digestSigned) return true;
  }
  std::string fetchFailure;
  const std::string signature = spec_.signatureAddress.empty()
                                    ? std::string()
                                    : FetchSignature(spec_.signatureAddress, path + ".sig", fetchFailure);
  if (stop_) return false;
  const TSignatureCheck check = VerifyPackageSignature(path, signature, spec_.publicKey);
  if (check != TSignatureCheck::Valid) {
    why = SignatureFailureText(check);
    // A signature that could not be fetched says why it could not (the server's status too).
    if (check == TSignatureCheck::Unsigned && !fetchFailure.empty())
      why = "无法下载升级包的签名(" + fetchFailure + ")，升级包不能安装！";
    return false;
  }
  return true;
}

TPackageJob::TWaited TPackageJob::WaitFor(pid_t pid, int output, int& status) {
  const bool install = !spec_.installFolder.empty();
  // The process's descriptor becomes readable when it ends.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool told = false, killed = false;
  Clock::time_point killAt{};
  const auto leave = [&](TWaited how) {
    if (process >= 0) ::close(process);
    return how;
  };
  for (;;) {
    if (Going()) {
      // Nothing waits for the tool: it is told to stop (unless it was already) and undoes its
      // install alone; the next start finishes what it leaves.
      if (install && !told) ::kill(pid, cancelled_ ? SIGTERM : SIGHUP);
      return leave(TWaited::Going);
    }
    if (cancelled_ && !told) {
      if (!install) return leave(TWaited::Abandoned);  // a program is no longer waited for
      ::kill(pid, SIGTERM);
      told = true;
      killAt = Clock::now() + std::chrono::milliseconds(toolStopLimitMs_.load());
    }
    int timeout = process < 0 || wake_ < 0 ? kFallbackLookMs : -1;
    if (told && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt - Clock::now()).count();
      const int ms = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd fds[3] = {{process, POLLIN, 0}, {wake_, POLLIN, 0}, {output, POLLIN, 0}};
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackLookMs));  // out of memory: look again
      continue;
    }
    if (fds[2].revents != 0 && !ReadOutput(output, toolOutput_)) output = -1;  // its end
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
    if (process < 0 || (fds[0].revents & POLLIN)) {
      const pid_t r = ::waitpid(pid, &status, process < 0 ? WNOHANG : 0);
      if (r == pid || (r < 0 && errno == ECHILD)) {
        if (r < 0) status = W_EXITCODE(255, 0);  // reaped elsewhere: its end is unknown
        if (output >= 0) ReadOutput(output, toolOutput_);
        return leave(TWaited::Ended);
      }
    }
    if (told && !killed && Clock::now() >= killAt) {
      // A tool that does not end in time is ended; its install is undone here.
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
}

void TPackageJob::Run() {
  // The job's cancel (the person's, the job's end, the process ending) wakes the wait; one
  // that came already runs it at once.
  Token().OnCancel([this] { Wake(); });
  std::string why;
  bool ok = Verify(why);
  const std::string path = plinth::NativePath(spec_.file);
  if (ok && spec_.makeExecutable && ::chmod(path.c_str(), 0700) != 0) {
    ok = false;
    why = "安装程序无法启动！";
  }
  // Cancelled before the program started: it never starts.
  if (Going()) return;
  if (cancelled_) return Report(TPackageEnd::Cancelled, {});
  const bool install = !spec_.installFolder.empty();
  pid_t pid = -1;
  // The tool's standard error comes to this thread, which keeps its end.
  int errorPipe[2] = {-1, -1};
  if (ok) {
    const std::string program = plinth::NativePath(spec_.program);
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), spec_.arguments.begin(), spec_.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!spec_.workDir.empty())
      posix_spawn_file_actions_addchdir_np(&actions, plinth::NativePath(spec_.workDir).c_str());
    if (install && ::pipe2(errorPipe, O_CLOEXEC) == 0) {
      ::fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
      posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    }
    // The unpacking tool learns who started it, so that it never installs on alone.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, kParentVariable, std::strlen(kParentVariable)) != 0) environment.emplace_back(*e);
    if (install) environment.push_back(kParentVariable + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (errorPipe[1] >= 0) ::close(errorPipe[1]);
    if (rc != 0) {
      ok = false;
      why = "安装程序无法启动！";
      pid = -1;
    }
  }
  bool keepPackage = false;
  if (pid > 0) {
    if (started_)
      job_.Post([this] {
        if (receiver_) started_();
      });
    int status = 0;
    const TWaited waited = WaitFor(pid, errorPipe[0], status);
    if (errorPipe[0] >= 0) ::close(errorPipe[0]);
    if (waited == TWaited::Going) return;  // the plug-in is going: report nothing
    if (waited == TWaited::Abandoned) return Report(TPackageEnd::Cancelled, {});
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : -1;
    // What the person reads when the tool failed: its own reason when it gave one. A tool
    // ended by a signal gave none; its last line is only what it was doing then.
    const std::string reason = install && exited ? ToolReason(toolOutput_) : std::string();
    const std::string failure = !reason.empty()                 ? spec_.exitReasonText + reason
                                : spec_.exitFailureText.empty() ? std::string("安装程序运行失败！")
                                                                : spec_.exitFailureText;
    if (install) {
      if (Going()) return;  // the next start finishes what the tool left
      // A tool that was killed left its install halfway: it is undone now.
      unpack::RecoverInstall(plinth::NativePath(spec_.installFolder), 0);
      const std::optional<unpack::TInstallNote> undone =
          unpack::TakeInstallNote(plinth::NativePath(spec_.installFolder));
      if (Going()) return;
      if (cancelled_ && code != unpack::kOk) {
        // Undone as asked: nothing to tell, unless the tool could not write its way back (then
        // the person hears which files are not back yet, and that the next start tries again).
        const bool unfinished = undone && undone->kind != unpack::TInstallNote::TKind::RolledBack;
        if (code != unpack::kWriteFailed && !unfinished) return Report(TPackageEnd::Cancelled, {});
        return Report(TPackageEnd::Failed,
                      unfinished ? failure + "\n" + unpack::RolledBackText(*undone, false) : failure);
      }
      // An install that was undone (or never began: another one ran) keeps its package, so
      // that the next check offers it again; a package the tool refused or could not read goes.
      keepPackage = undone.has_value() || !exited || (code >= unpack::kWriteFailed && code <= unpack::kBusy);
      if (undone) {
        ok = false;
        why = failure + "\n" + unpack::RolledBackText(*undone, false);
      }
    }
    // posix_spawn reports a program that exec could not start as exit status 127.
    if (exited && code == 127) {
      ok = false;
      why = "安装程序无法启动！";
    } else if (spec_.needExitZero && code != 0) {
      if (ok || why.empty()) why = failure;
      ok = false;
    }
  }
  if (Going()) return;
  if (spec_.deleteFile && !keepPackage) std::remove(path.c_str());
  Report(ok ? TPackageEnd::Done : TPackageEnd::Failed, why);
}

}  // namespace upgrade
