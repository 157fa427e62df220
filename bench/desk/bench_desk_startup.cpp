// The time from process start to the end of the sample desk's start-up scripts, against a
// minimal Qt Widgets program that shows one frameless window showing one line of the
// desk's Chinese text in the desk's font (target: the desk takes at most 1.5 times as
// long), and the resident memory of both once they have been idle for a minute (target:
// the desk at most 1.3 times the window's).
//
// For reference the minimal program also runs without text: reading the font
// configuration and opening the CJK faces is a cost every window showing text pays,
// whatever else it does.
//
// All programs run as child processes on the offscreen platform; a child is done when it
// writes its mark to its error output: the desk's last start-up script logs through the
// trace channel, the minimal program writes after its first paint. The desk also logs its
// start-up phases (the "corvane.startup" category); the time each one is reached is shown
// as a breakdown. A third desk variant leaves the calculator's page in front, to time its
// first paint.
//
// Environment: CORVANE_BENCH_IDLE_SECONDS (default 60) is how long the idle programs run
// before their memory is read; longer runs (3600 for an hour) also report the growth
// between the first minute and the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The line the sample desk's upgrade script, the last start-up script, logs last.
constexpr const char* kDeskMark = "Upgrade.lua: catalogue 1002";
constexpr const char* kWindowMark = "window painted";
// The first paint of the calculator's page, in the variant that leaves it in front.
constexpr const char* kCalculatorMark = "page painted: 税费计算";
constexpr const char* kPhasePrefix = "corvane.startup: ";

// ---- the minimal program --------------------------------------------------------------

class TPlainWindow : public QWidget {
 public:
  explicit TPlainWindow(bool withText) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), withText_(withText) {
    resize(800, 600);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF4, 0xF8, 0xFD));
    if (withText_) {
      QFont font(QStringLiteral("宋体"));
      font.setPixelSize(12);
      painter.setFont(font);
      painter.drawText(20, 30, QStringLiteral("就绪 Corvane 税务工作台"));
    }
    if (!painted_) {
      painted_ = true;
      std::fprintf(stderr, "%s\n", kWindowMark);
      std::fflush(stderr);
    }
  }

 private:
  bool withText_;
  bool painted_ = false;
};

int MinimalWindow(int argc, char** argv, bool withText) {
  // The same mark as the desk's first phase, for comparison.
  std::fprintf(stderr, "%slibraries loaded\n", kPhasePrefix);
  QApplication app(argc, argv);
  std::fprintf(stderr, "%sapplication ready\n", kPhasePrefix);
  TPlainWindow window(withText);
  window.show();
  return app.exec();
}

// ---- children ---------------------------------------------------------------------------

struct TRun {
  double seconds = 0;
  long peakKiB = 0;  // VmHWM of the child once it is idle
  std::map<std::string, double> phases;  // start-up phase -> seconds from the start
};

long StatusKiB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

// A program started in its folder with its error output on a pipe, killed when it goes.
class TChild {
 public:
  TChild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
         const std::vector<std::string>& extraEnv) {
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& extra : extraEnv)
        if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
      if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    start_ = Clock::now();
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    fd_ = pipeFd[0];
    if (rc != 0) {
      close(fd_);
      throw std::runtime_error("cannot start " + program);
    }
    name_ = program;
  }
  ~TChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(fd_);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Reads the error output until mark shows, noting when each start-up phase is logged;
  // the seconds from the start to the mark.
  double WaitFor(const char* mark, std::map<std::string, double>* phases = nullptr) {
    size_t scanned = 0;
    for (;;) {
      // Whole lines only: a phase is timed when its line is complete.
      for (size_t end; (end = output_.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
        const std::string line = output_.substr(scanned, end - scanned);
        const double at = std::chrono::duration<double>(Clock::now() - start_).count();
        if (phases && line.rfind(kPhasePrefix, 0) == 0) phases->emplace(line.substr(strlen(kPhasePrefix)), at);
        if (line.find(mark) != std::string::npos) return at;
      }
      pollfd p{fd_, POLLIN, 0};
      char buffer[4096];
      const ssize_t n = poll(&p, 1, 30000) > 0 ? read(fd_, buffer, sizeof buffer) : 0;
      if (n <= 0) throw std::runtime_error(name_ + " never wrote \"" + mark + "\":\n" + output_);
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Reads what the child wrote since, without waiting, so that its pipe never fills.
  void Drain() {
    char buffer[4096];
    for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  long Kib(const char* key) const { return StatusKiB(pid_, key); }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  Clock::time_point start_;
  std::string output_;
  std::string name_;
};

// Starts the program, waits for its mark, then (after a short idle pause) reads its peak
// memory and ends it.
TRun RunUntilMark(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  const std::vector<std::string>& extraEnv, const char* mark, int idleMs) {
  TChild child(program, args, folder, extraEnv);
  TRun run;
  run.seconds = child.WaitFor(mark, &run.phases);
  std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
  run.peakKiB = child.Kib("VmHWM");
  return run;
}

void CopyApp(const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(CORVANE_APP_FOLDER)) {
    const std::string name = e.path().filename().string();
    if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive);
  }
}

// Copies of the built application folder, made once, so that runs leave nothing in it:
// app/ as built, lean/ without the start-up script that docks the calculator, calc/ with
// the calculator's page left in front.
const std::string& AppCopy() {
  static const std::string folder = [] {
    const fs::path root = fs::temp_directory_path() / ("bench_desk-" + std::to_string(getpid()));
    fs::remove_all(root);
    CopyApp(root / "app");
    CopyApp(root / "lean");
    std::ofstream((root / "lean/Config/boot.xml").string(), std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<boot>\n  <script file=\"Config\\Desk.lua\"/>\n"
           "  <script file=\"Config\\Session.lua\"/>\n  <script file=\"Config\\Bench.lua\"/>\n</boot>\n";
    CopyApp(root / "calc");
    std::ofstream((root / "calc/Config/Pages.lua").string(), std::ios::trunc)
        << "runluaf({luaf = \"Plugins\\\\Zazevu\\\\Reckoner.lua\"})\n"
           "page_visible({name = \"tbBench\", visible = 1})\n";
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    return root.string();
  }();
  return folder;
}

std::string g_self;
std::vector<std::string> CommonEnv() {
  return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + AppCopy() + "/run"};
}

std::vector<std::string> DeskEnv() {
  std::vector<std::string> env = CommonEnv();
  env.push_back("QT_LOGGING_RULES=corvane.trace.debug=true;corvane.startup.debug=true");
  // Plug-ins that are not installed report it in a box; here it goes to a file.
  env.push_back("CORVANE_MODAL_LOG=" + AppCopy() + "/modal.log");
  return env;
}

struct TTotals {
  double seconds = 0;
  long runs = 0;
  long peakKiB = 0;
  std::map<std::string, double> phases;  // summed over the runs that reached them
  std::map<std::string, long> reached;
  std::vector<std::string> order;        // phases in the order the first run reached them
  double Mean() const { return runs ? seconds / static_cast<double>(runs) : 0; }
};
TTotals g_desk, g_lean, g_calc, g_window, g_textWindow;

void Record(TTotals& totals, const TRun& run) {
  totals.seconds += run.seconds;
  ++totals.runs;
  totals.peakKiB = std::max(totals.peakKiB, run.peakKiB);
  if (totals.order.empty()) {
    std::vector<std::pair<double, std::string>> byTime;
    for (const auto& [phase, at] : run.phases) byTime.emplace_back(at, phase);
    std::sort(byTime.begin(), byTime.end());
    for (const auto& entry : byTime) totals.order.push_back(entry.second);
  }
  for (const auto& [phase, at] : run.phases) {
    totals.phases[phase] += at;
    ++totals.reached[phase];
  }
}

TRun RunDesk(const char* variant, const char* mark) {
  const std::string app = AppCopy() + "/" + variant;
  return RunUntilMark(app + "/Corvane", {}, app, DeskEnv(), mark, 300);
}

TRun RunMinimalWindow(const char* option) {
  return RunUntilMark(g_self, {option}, AppCopy(), CommonEnv(), kWindowMark, 300);
}

// The processors a round's programs run on. The processors of a machine need not be alike:
// on a virtual machine some run markedly slower than others (a quarter slower was seen, as
// their host's cores are busier), and a program's main thread mostly stays where it starts.
// So every program of a round runs on the same four processors (children take the bench's
// own processors), and the rounds move through all of them. A machine with fewer than eight
// processors runs the programs on all of them.
class TRoundProcessors {
 public:
  explicit TRoundProcessors(int round) {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    const int count = CPU_COUNT(&saved_);
    if (count < 8) return;
    std::vector<int> all;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(all.size()) < count; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) all.push_back(cpu);
    cpu_set_t roundSet;
    CPU_ZERO(&roundSet);
    for (int i = 0; i < 4; ++i) CPU_SET(all[static_cast<size_t>(round + i) % all.size()], &roundSet);
    pinned_ = sched_setaffinity(0, sizeof roundSet, &roundSet) == 0;
  }
  ~TRoundProcessors() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  TRoundProcessors(const TRoundProcessors&) = delete;
  TRoundProcessors& operator=(const TRoundProcessors&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

// Each round starts every program once, one after the other, so that a change in the
// machine's load falls on all of them alike and the ratios stay fair (on the round's
// processors, see above):
//   the sample desk as built (the iteration's time), to the end of its start-up scripts;
//   the minimal window with a line of Chinese text, and without text;
//   the desk without the calculator page: what loading the plug-in and building its window adds;
//   the desk with the calculator's page left in front, to that page's first paint.
void BM_StartUp(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const TRoundProcessors processors(round++);
    try {
      const TRun desk = RunDesk("app", kDeskMark);
      Record(g_desk, desk);
      Record(g_textWindow, RunMinimalWindow("--minimal-text-window"));
      Record(g_lean, RunDesk("lean", kDeskMark));
      Record(g_window, RunMinimalWindow("--minimal-window"));
      Record(g_calc, RunDesk("calc", kCalculatorMark));
      state.SetIterationTime(desk.seconds);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  const auto meanMs = [](const TTotals& t) { return t.Mean() * 1000; };
  state.counters["text_window_ms"] = meanMs(g_textWindow);
  state.counters["window_ms"] = meanMs(g_window);
  state.counters["lean_desk_ms"] = meanMs(g_lean);
  state.counters["calculator_ms"] = meanMs(g_calc);
  state.counters["peak_KiB"] = static_cast<double>(g_desk.peakKiB);
}
BENCHMARK(BM_StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void PrintPhases(const char* title, const TTotals& totals, const char* end) {
  if (!totals.runs) return;
  std::printf("%s (mean ms from the start, and from the phase before):\n", title);
  double before = 0;
  for (const std::string& phase : totals.order) {
    const auto it = totals.phases.find(phase);
    if (it == totals.phases.end()) continue;
    const double at = it->second / static_cast<double>(totals.reached.at(phase)) * 1000;
    std::printf("  %-28s %7.1f  (+%.1f)\n", phase.c_str(), at, at - before);
    before = at;
  }
  std::printf("  %-28s %7.1f  (+%.1f)\n", end, totals.Mean() * 1000, totals.Mean() * 1000 - before);
}

// The sample desk and the window with text, started side by side and left idle; their
// resident memory after a minute (and, for longer runs, at the end).
void IdleMemory() {
  const char* setting = std::getenv("CORVANE_BENCH_IDLE_SECONDS");
  const int seconds = setting ? std::max(1, std::atoi(setting)) : 60;
  const std::string app = AppCopy() + "/app";
  TChild desk(app + "/Corvane", {}, app, DeskEnv());
  TChild window(g_self, {"--minimal-text-window"}, AppCopy(), CommonEnv());
  desk.WaitFor(kDeskMark);
  window.WaitFor(kWindowMark);
  const auto idleFrom = Clock::now();
  long deskMinute = 0, windowMinute = 0, deskMax = 0;
  std::printf("\nidle memory: both programs idle for %d s ...\n", seconds);
  std::fflush(stdout);
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(idleFrom + std::chrono::seconds(s));
    desk.Drain();
    window.Drain();
    const long rss = desk.Kib("VmRSS");
    deskMax = std::max(deskMax, rss);
    if (s == std::min(seconds, 60)) {
      deskMinute = rss;
      windowMinute = window.Kib("VmRSS");
    }
  }
  const long deskEnd = desk.Kib("VmRSS"), windowEnd = window.Kib("VmRSS");
  const double ratio = static_cast<double>(deskMinute) / static_cast<double>(windowMinute);
  std::printf("idle resident memory after %d s: desk %ld KiB, window with text %ld KiB: %.2f times "
              "(target: at most 1.30) %s\n",
              std::min(seconds, 60), deskMinute, windowMinute, ratio, ratio <= 1.3 ? "met" : "NOT MET");
  std::printf("peak memory: desk %ld KiB, window with text %ld KiB\n", desk.Kib("VmHWM"), window.Kib("VmHWM"));
  if (seconds > 60)
    std::printf("after %d s: desk %ld KiB (%+ld since the first minute, highest %ld), window %ld KiB (%+ld)\n",
                seconds, deskEnd, deskEnd - deskMinute, deskMax, windowEnd, windowEnd - windowMinute);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal-window") == 0) return MinimalWindow(argc, argv, false);
  if (argc > 1 && std::strcmp(argv[1], "--minimal-text-window") == 0) return MinimalWindow(argc, argv, true);
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_desk.runs && g_textWindow.runs) {
    const double ratio = g_desk.Mean() / g_textWindow.Mean();
    std::printf("\nstart-up: desk %.1f ms, minimal window with a line of Chinese text %.1f ms: %.2f times "
                "(target: at most 1.50) %s\n",
                g_desk.Mean() * 1000, g_textWindow.Mean() * 1000, ratio, ratio <= 1.5 ? "met" : "NOT MET");
    if (g_lean.runs)
      std::printf("          without the calculator page %.1f ms: %.2f times\n", g_lean.Mean() * 1000,
                  g_lean.Mean() / g_textWindow.Mean());
    if (g_window.runs)
      std::printf("          minimal window without text %.1f ms: desk is %.2f times that\n", g_window.Mean() * 1000,
                  g_desk.Mean() / g_window.Mean());
    std::printf("\n");
    PrintPhases("phases of the sample desk", g_desk, "end of the start-up scripts");
    PrintPhases("phases with the calculator's page in front", g_calc, "calculator page painted");
    PrintPhases("phases of the minimal window with text", g_textWindow, "window painted");
    try {
      IdleMemory();
    } catch (const std::exception& e) {
      std::printf("idle memory: %s\n", e.what());
    }
  }
  std::error_code ec;
  fs::remove_all(AppCopy(), ec);
  return 0;
}
