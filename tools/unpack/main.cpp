// QOB_Compress.JW: installs an archive into the working folder, all or nothing.
//
//   QOB_Compress.JW X -Y <archive>
//
// "X" extracts with full paths, "-Y" answers yes to every question (existing files are
// replaced). Every format libarchive reads is accepted (ZIP, RAR, 7z, tar and its
// compressions). The archive is examined whole before anything is written: an entry whose
// name is absolute, climbs out with "..", or that is a link, a device, a pipe or a socket
// makes the tool refuse the archive. The files are staged beside the working folder's own
// and moved in by rename, "Upgrade.txt" last; an install that cannot end is undone (see
// journal.h). Exit status: 0 installed, 1 wrong arguments, 2 archive refused, 3 archive
// unreadable, 4 writing failed, 5 stopped, 6 another install is running.
//
// SIGTERM, SIGINT and SIGHUP stop the install, which is then undone. The tool stops the same
// way when the program that started it goes: with CORVANE_INSTALL_PARENT set to that
// program's process id it never installs on after its parent has gone.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8locale.h"
#include "install.h"
#include "journal.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void Stop(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  // Entry names are converted by the locale's character type: UTF-8, like the file names here.
  common::UseUtf8Locale();
  if (argc != 4 || (std::strcmp(argv[1], "X") != 0 && std::strcmp(argv[1], "x") != 0) ||
      (std::strcmp(argv[2], "-Y") != 0 && std::strcmp(argv[2], "-y") != 0)) {
    std::fprintf(stderr, "usage: QOB_Compress.JW X -Y <archive>\n");
    return unpack::kUsage;
  }
  struct sigaction stop {};
  stop.sa_handler = &Stop;
  sigemptyset(&stop.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // The parent's end is this install's end; a parent that went before this line is seen below.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  pid_t parent = 0;
  if (const char* given = std::getenv("CORVANE_INSTALL_PARENT"); given && *given) {
    parent = static_cast<pid_t>(std::strtol(given, nullptr, 10));
    if (::getppid() != parent) g_stop = true;
  }
  // A stop after the parent went is an interruption; otherwise someone asked for it.
  const auto stopReason = [parent] {
    return std::string(parent != 0 && ::getppid() != parent ? unpack::kReasonInterrupted : unpack::kReasonStopped);
  };

  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    std::perror("QOB_Compress.JW: working folder");
    return unpack::kWriteFailed;
  }
  std::string why;
  const int rc = unpack::InstallArchive(argv[3], cwd, g_stop, why, stopReason);
  if (rc != unpack::kOk && !why.empty()) std::fprintf(stderr, "QOB_Compress.JW: %s\n", why.c_str());
  return rc;
}
