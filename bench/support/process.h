// Programs the benchmarks start: a child with a changed environment, one timed to its end,
// and an X server of a benchmark's own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

// The environment of this process with entries replaced or added.
inline std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
      result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Starts a program in a folder, the descriptor `from` of this process as its descriptor
// `to`, its other output to /dev/null. Its process id.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, const std::vector<std::string>& env,
                   int from, int to) {
  std::vector<std::string> envStrings = Environment(env), argStrings = args;
  std::vector<char*> envp, argv;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, from, to);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (to != STDERR_FILENO) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// One program run to its end: wall seconds, the CPU seconds it used, and the first number it
// printed (the seconds of its work alone, by the program's own clock, when it prints them).
struct TRun {
  double wall = 0;
  double cpu = 0;
  double own = 0;
};

// Runs the program with its standard output in the file `printed`, timed from its start to
// its end; a program that fails is an error.
inline TRun RunTimed(const std::string& program, const std::vector<std::string>& args, const std::string& printed) {
  std::vector<char*> argv;
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  TRun r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed");
  std::ifstream(printed) >> r.own;
  return r;
}

// An X server of the benchmark's own on a free display, ended with the object.
class TXvfb {
 public:
  TXvfb() {
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Xvfb writes the display number it took to descriptor 3. Without -noreset it would start
    // afresh whenever its last client goes, and each program would pay for that start.
    pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, "/", {},
                 pipeFd[1], 3);
    close(pipeFd[1]);
    std::string number;
    char c = 0;
    for (pollfd p{pipeFd[0], POLLIN, 0}; poll(&p, 1, 10000) > 0 && read(pipeFd[0], &c, 1) == 1 && c != '\n';)
      number += c;
    close(pipeFd[0]);
    if (number.empty()) {
      Stop();
      throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
  }
  ~TXvfb() { Stop(); }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;
  const std::string& Display() const { return display_; }

 private:
  void Stop() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace benchsupport
