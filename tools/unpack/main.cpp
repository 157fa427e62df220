// QOB_Compress.JW: installs an archive into the working folder, all or nothing.
//
//   QOB_Compress.JW X -Y <archive>
//
// "X" extracts with full paths, "-Y" answers yes to every question (existing files are
// replaced). Every format libarchive reads is accepted (ZIP, RAR, 7z, tar and its
// compressions). The archive is examined whole before anything is written: an entry whose
// name is absolute, climbs out with "..", or that is a link, a device, a pipe or a socket
// makes the tool refuse the archive, and so do files whose sizes together exceed 2 GiB; files
// that do not fit the free space of the folder's disk fail as a full disk would, before any is
// written. A file whose data inflates past the size the archive gives for it is refused at
// that size. The files are staged beside the working folder's own and moved in by rename,
// "Upgrade.txt" last; an install that cannot end is undone (see install/journal.h). Exit status:
// 0 installed, 1 wrong arguments, 2 archive refused, 3 archive unreadable, 4 writing failed
// (a full disk included), 5 stopped, 6 another install is running or an earlier one is not
// done with. Whenever the archive is not installed, the last line of the standard error is
// the cause in the person's words: "QOB_Compress.JW: <cause>".
//
// A signal stops the install, which is then undone. SIGTERM is the person's cancel
// ("安装被取消"); SIGINT, SIGHUP and the end of the program that started it are an
// interruption ("安装被中断"). The tool's parent-death signal is SIGHUP: it comes when the thread that
// started the tool ends, which is also the first step of its whole program being killed.
// With CORVANE_INSTALL_PARENT set to that program's process id the tool never installs on
// after its parent has gone, even when it went before the tool could ask for that signal.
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
#include "install/journal.h"
#include "plinth/filewrite.h"

namespace {

std::atomic<bool> g_stop{false};
// The signal that stopped the install first.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void Stop(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
  g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
  // Entry names are converted by the locale's character type: UTF-8, like the file names here.
  common::UseUtf8Locale();
  // The local time zone named once: ZIP entries give their times in local time, and without TZ
  // the C library looks at /etc/localtime again for every time it converts (twice per entry).
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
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
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (const char* given = std::getenv("CORVANE_INSTALL_PARENT"); given && *given) {
    if (::getppid() != static_cast<pid_t>(std::strtol(given, nullptr, 10))) Stop(SIGHUP);
  }
  // Only SIGTERM is someone's cancel.
  const auto stopReason = [] {
    return std::string(g_stopSignal == SIGTERM ? unpack::kReasonStopped : unpack::kReasonInterrupted);
  };

  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    std::fprintf(stderr, "QOB_Compress.JW: 程序目录无法打开：%s\n", plinth::FileErrorCause(errno).c_str());
    return unpack::kWriteFailed;
  }
  std::string why;
  const int rc = unpack::InstallArchive(argv[3], cwd, g_stop, why, stopReason);
  if (rc != unpack::kOk && !why.empty()) std::fprintf(stderr, "QOB_Compress.JW: %s\n", why.c_str());
  return rc;
}
