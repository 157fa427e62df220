#include "package_job.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/uifuncs.h"
#include "install.h"
#include "journal.h"
#include "plinth/cancel.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "signature.h"

extern char** environ;

namespace upgrade {

std::string FileSha256(const std::string& file, const std::atomic<bool>* stop) {
  // A regular file only: a pipe planted at the package must not hold the job.
  const int fd = plinth::OpenForReading(file);
  if (fd < 0) return {};
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk;
  while (!(chunk = f.read(1 << 20)).isEmpty()) {
    if (stop && stop->load()) return {};
    hash.addData(chunk);
  }
  if (f.error() != QFileDevice::NoError) return {};
  return hash.result().toHex().toStdString();
}

std::vector<std::string> SplitParams(const std::string& params) {
  std::vector<std::string> out;
  for (const QString& a : QProcess::splitCommand(QString::fromStdString(params))) out.push_back(a.toStdString());
  return out;
}

TPackageJob::TPackageJob(QObject* receiver, TPackageSpec spec, std::function<void()> started,
                         std::function<void(bool, const std::string&)> done)
    : receiver_(receiver), spec_(std::move(spec)), started_(std::move(started)), done_(std::move(done)) {
  thread_ = std::thread([this] {
    // The signature's transfer ends at once when the job goes.
    plinth::TCancelScope scope(&cancel_);
    Run();
  });
}

TPackageJob::~TPackageJob() {
  stop_ = true;
  cancel_.Cancel();
  if (thread_.joinable()) thread_.join();
}

namespace {

constexpr const char* kParentVariable = "CORVANE_INSTALL_PARENT=";
// How long a stopped unpacking tool has to undo its install before it is ended.
constexpr auto kToolStopLimit = std::chrono::seconds(30);

}  // namespace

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
  if (!spec_.sha256.empty() && FileSha256(path, &stop_) != spec_.sha256) {
    why = "升级包的校验和不正确，不能安装！";
    return false;
  }
  std::string fetchFailure;
  const std::string signature = spec_.signatureAddress.empty()
                                    ? std::string()
                                    : FetchSignature(spec_.signatureAddress, path + ".sig", fetchFailure);
  if (stop_) return false;
  const TSignatureCheck check = VerifyPackageSignature(path, signature, spec_.publicKey);
  if (check != TSignatureCheck::Valid) {
    why = SignatureFailureText(check);
    // A signature that could not be fetched says why it could not.
    if (check == TSignatureCheck::Unsigned && !fetchFailure.empty())
      why = "无法下载升级包的签名(" + fetchFailure + ")，升级包不能安装！";
    return false;
  }
  return true;
}

void TPackageJob::Run() {
  std::string why;
  bool ok = Verify(why);
  const std::string path = plinth::NativePath(spec_.file);
  if (ok && spec_.makeExecutable && ::chmod(path.c_str(), 0700) != 0) {
    ok = false;
    why = "安装程序无法启动！";
  }
  pid_t pid = -1;
  bool keepPackage = false;
  if (stop_) return;  // cancelled before the program started: it never starts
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
    // The unpacking tool learns who started it, so that it never installs on alone.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, kParentVariable, std::strlen(kParentVariable)) != 0) environment.emplace_back(*e);
    if (!spec_.installFolder.empty()) environment.push_back(kParentVariable + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ok = false;
      why = "安装程序无法启动！";
      pid = -1;
    }
  }
  if (pid > 0) {
    if (receiver_ && started_) QMetaObject::invokeMethod(receiver_, started_, Qt::QueuedConnection);
    int status = 0;
    bool ended = false;
    const bool install = !spec_.installFolder.empty();
    std::chrono::steady_clock::time_point stopAt{};
    while (!stop_ || install) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        break;
      }
      if (r < 0) break;
      if (stop_ && stopAt == std::chrono::steady_clock::time_point{}) {
        // Stopped: the tool undoes its install and ends; one that does not end in time is
        // ended, and its install is undone here.
        stopAt = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
      } else if (stop_ && std::chrono::steady_clock::now() - stopAt > kToolStopLimit) {
        ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (install) {
      // A tool that was killed left its install halfway: it is undone now.
      unpack::RecoverInstall(plinth::NativePath(spec_.installFolder), 0);
      const std::optional<unpack::TInstallNote> undone =
          unpack::TakeInstallNote(plinth::NativePath(spec_.installFolder));
      if (stop_) return;  // cancelled: undone as asked, nothing to tell
      // An install that was undone (or never began: another one ran) keeps its package, so
      // that the next check offers it again; a package the tool refused or could not read goes.
      keepPackage = undone.has_value() || !WIFEXITED(status) ||
                    (WEXITSTATUS(status) >= unpack::kWriteFailed && WEXITSTATUS(status) <= unpack::kBusy);
      if (undone) {
        ok = false;
        why = (spec_.exitFailureText.empty() ? std::string() : spec_.exitFailureText + "\n") +
              unpack::RolledBackText(*undone, false);
      }
    }
    if (!ended) return;  // the plug-in is going: stop waiting, report nothing
    // posix_spawn reports a program that exec could not start as exit status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      ok = false;
      why = "安装程序无法启动！";
    } else if (spec_.needExitZero && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      if (ok || why.empty()) why = spec_.exitFailureText.empty() ? "安装程序运行失败！" : spec_.exitFailureText;
      ok = false;
    }
  }
  if (stop_) return;
  if (spec_.deleteFile && !keepPackage) std::remove(path.c_str());
  if (receiver_ && done_) {
    auto done = done_;
    QMetaObject::invokeMethod(
        receiver_, [done, ok, why] { done(ok, why); }, Qt::QueuedConnection);
  }
}

}  // namespace upgrade
