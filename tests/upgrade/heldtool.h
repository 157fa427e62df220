// A stand-in for the unpacking tool, for what happens while a tool undoes its install. It
// installs nothing: it writes its process id to "tool.started" in its working folder (the
// program folder) and waits; on SIGTERM or SIGHUP it appends the signal's name to
// "tool.signals" and holds, as a slow undo would, until the test releases it through the fifo
// "tool.release"; then it ends as a stopped tool does (5). Nothing in it depends on time. (Its
// sleeper is ended with SIGKILL: a signal may come before the sleeper has become sleep, while
// it still holds the shell's trap.)
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace upgradetest {

class THeldTool {
 public:
  // Puts the stand-in at path, working in folder.
  THeldTool(const std::string& folder, const std::string& path) : folder_(folder) {
    std::filesystem::remove(path);
    testsupport::WriteFile(path,
                           "#!/bin/sh\n"
                           "stop() {\n"
                           "  kill -9 \"$sleeper\" 2>/dev/null\n"
                           "  echo \"$1\" >> tool.signals\n"
                           "  read line < tool.release\n"
                           "  exit 5\n"
                           "}\n"
                           "trap 'stop TERM' TERM\n"
                           "trap 'stop HUP' HUP\n"
                           "sleep 600 & sleeper=$!\n"
                           "echo $$ > tool.started\n"
                           "wait \"$sleeper\"\n");
    ::chmod(path.c_str(), 0755);
    std::filesystem::remove(folder_ + "tool.release");
    ::mkfifo((folder_ + "tool.release").c_str(), 0600);
  }
  ~THeldTool() {
    // A tool the test left holding (or never stopped) is ended and reaped.
    if (pid_ > 0 && Alive()) {
      ::kill(pid_, SIGTERM);
      Release();
    }
    Reap();
  }
  THeldTool(const THeldTool&) = delete;
  THeldTool& operator=(const THeldTool&) = delete;

  // Waits until the tool runs; false at the ceiling.
  bool WaitStarted(int ms = 20000) {
    return QTest::qWaitFor(
        [&] {
          if (!std::filesystem::exists(folder_ + "tool.started")) return false;
          const std::string text = testsupport::ReadFile(folder_ + "tool.started");
          if (text.empty() || text.back() != '\n') return false;
          pid_ = static_cast<pid_t>(std::stol(text));
          return true;
        },
        ms);
  }
  // Waits until the signals it was sent are these ("TERM\n", ...).
  bool WaitSignals(const std::string& expected, int ms = 20000) {
    return QTest::qWaitFor([&] { return Signals() == expected; }, ms);
  }
  std::string Signals() const {
    return std::filesystem::exists(folder_ + "tool.signals") ? testsupport::ReadFile(folder_ + "tool.signals") : "";
  }
  pid_t Pid() const { return pid_; }
  // Running (neither ended nor waiting to be reaped).
  bool Alive() const {
    const std::string stat = testsupport::ReadProcFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  // Lets a held tool end; false when it holds nowhere within the ceiling.
  bool Release(int ms = 10000) {
    int fd = -1;
    (void)QTest::qWaitFor(
        [&] {
          fd = ::open((folder_ + "tool.release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0;
        },
        ms);
    if (fd < 0) return false;
    const bool written = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return written;
  }
  // Waits until the tool has ended (reaping it when nobody did); false at the ceiling.
  bool Reap(int ms = 20000) {
    if (pid_ <= 0) return true;
    return QTest::qWaitFor(
        [&] {
          int status = 0;
          const pid_t r = ::waitpid(pid_, &status, WNOHANG);
          return r == pid_ || (r < 0 && errno == ECHILD && !Alive());
        },
        ms);
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

}  // namespace upgradetest
