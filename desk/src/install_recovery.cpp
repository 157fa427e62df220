#include "install_recovery.h"

#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/dialogs.h"
#include "common/log.h"
#include "common/route.h"
#include "install/journal.h"

extern char** environ;

namespace desk {
namespace {

constexpr const char* kRestarted = "CORVANE_RESTARTED_AFTER_INSTALL";
// How long the start waits for an unpacking tool that is undoing its install.
constexpr int kToolWaitMs = 10000;

// The running program's file as it lies in the program folder now.
std::string ProgramFile() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string exe(buf.data(), static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";  // replaced by the install
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

}  // namespace

void RecoverInterruptedInstall(char** argv) {
  const unpack::TRecovery recovery = unpack::RecoverInstall(common::GetAppPath(), kToolWaitMs);
  if (!recovery.changedFiles || std::getenv(kRestarted)) return;
  const std::string program = ProgramFile();
  if (program.empty()) return;
  // The new program learns that it is the restart through its environment, given to it
  // alone: other threads of this one may be reading this process's environment now.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kRestarted) + "=1");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv, envp.data());
  // Could not start again: this run goes on.
}

void TellUndoneInstall() {
  const std::optional<unpack::TInstallNote> note = unpack::TakeInstallNote(common::GetAppPath());
  if (!note) return;
  const std::string text = unpack::RolledBackText(*note, true);
  common::TTaxLog::LogOrWarn(text);
  common::ShowInfo(QString::fromStdString(text));
}

}  // namespace desk
