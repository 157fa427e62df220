// The sample desk against a minimal Qt Widgets program that shows one frameless window with a
// line of the desk's Chinese text in the desk's font:
//   start-up: from the start of the process to the first paint of the bench (desk) and of
//   the window (target: the desk takes at most 1.3 times as long);
//   idle memory: resident size of both after they have been idle for a minute, started side
//   by side (target: the desk at most 1.3 times the window).
//
// Both run as child processes on a real X server, an Xvfb the benchmark starts for itself.
// A child is done when it writes its mark to its error output, at the end of the paint it
// times: the desk's "corvane.startup" category logs the first paint of each surface (the
// desk's and the bench's), the minimal program writes after its first paint. The rounds are
// interleaved (desk, window, desk, window, ...), so that a change in the machine's load falls
// on both alike; the figures are min / median / max over the rounds, and the same for the
// processor time of each program's main thread up to its mark (less sensitive to other
// programs on the machine). The other start-up marks are shown as a breakdown (medians).
// On a busy machine, run it pinned to processors of its own (taskset -c 4-7 ...): the
// children and the X server take the benchmark's processors.
//
// Environment: CORVANE_BENCH_ROUNDS (default 15) rounds; CORVANE_BENCH_IDLE_SECONDS (default
// 60) is how long the idle programs run before their memory is read; longer runs (3600 for an
// hour) also report the growth between the first minute and the end.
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
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first paint of the bench's surface.
constexpr const char* kDeskMark = "surface painted: FrmBench";
constexpr const char* kWindowMark = "window painted";
constexpr const char* kPhasePrefix = "corvane.startup: ";

// ---- the minimal program --------------------------------------------------------------

class TPlainWindow : public QWidget {
 public:
  TPlainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { resize(800, 600); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF4, 0xF8, 0xFD));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(20, 30, QStringLiteral("就绪 Corvane 税务工作台"));
    if (!painted_) {
      painted_ = true;
      std::fprintf(stderr, "%s\n", kWindowMark);
      std::fflush(stderr);
    }
  }

 private:
  bool painted_ = false;
};

int MinimalWindow(int argc, char** argv) {
  // The same marks as the desk's first two, for comparison.
  std::fprintf(stderr, "%slibraries loaded\n", kPhasePrefix);
  QApplication app(argc, argv);
  std::fprintf(stderr, "%sapplication ready\n", kPhasePrefix);
  TPlainWindow window;
  window.show();
  return app.exec();
}

// ---- children ---------------------------------------------------------------------------

long StatusKiB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

using benchsupport::Spawn;

// A program started in its folder with its error output on a pipe, killed when it goes.
class TChild {
 public:
  TChild(const std::vector<std::string>& args, const std::string& folder, const std::vector<std::string>& env)
      : name_(args[0]) {
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    fd_ = pipeFd[0];
    start_ = Clock::now();
    try {
      pid_ = Spawn(args, folder, env, pipeFd[1], STDERR_FILENO);
    } catch (...) {
      close(pipeFd[0]);
      close(pipeFd[1]);
      throw;
    }
    close(pipeFd[1]);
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
    for (;;) {
      // Whole lines only: a phase is timed when its line is complete.
      for (size_t end; (end = output_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
        const std::string line = output_.substr(scanned_, end - scanned_);
        const double at = std::chrono::duration<double>(Clock::now() - start_).count();
        if (line.find(mark) != std::string::npos) {
          scanned_ = end + 1;
          return at;
        }
        if (phases && line.rfind(kPhasePrefix, 0) == 0) phases->emplace(line.substr(strlen(kPhasePrefix)), at);
      }
      if (!Read(30000)) throw std::runtime_error(name_ + " never wrote \"" + mark + "\":\n" + output_);
    }
  }
  // Reads what the child wrote since, without waiting, so that its pipe never fills.
  void Drain() {
    while (Read(0)) {
    }
  }
  long Kib(const char* key) const { return StatusKiB(pid_, key); }
  // Processor time of the main thread so far, in ms.
  double MainThreadCpuMs() const {
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e6;
  }

 private:
  bool Read(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    char buffer[4096];
    const ssize_t n = poll(&p, 1, timeoutMs) > 0 ? read(fd_, buffer, sizeof buffer) : 0;
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  std::string name_;
  pid_t pid_ = 0;
  int fd_ = -1;
  Clock::time_point start_;
  std::string output_;
  size_t scanned_ = 0;
};

// A copy of the built application folder, so that runs leave nothing in it, and a private
// runtime folder beside it.
class TFolders {
 public:
  TFolders() : root_(fs::temp_directory_path() / ("bench_desk-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(App());
    for (const auto& e : fs::directory_iterator(CORVANE_APP_FOLDER)) {
      const std::string name = e.path().filename().string();
      if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
      fs::copy(e.path(), App() / name, fs::copy_options::recursive);
    }
    fs::create_directories(Run());
    fs::permissions(Run(), fs::perms::owner_all, fs::perm_options::replace);
  }
  ~TFolders() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TFolders(const TFolders&) = delete;
  TFolders& operator=(const TFolders&) = delete;
  fs::path App() const { return root_ / "app"; }
  fs::path Run() const { return root_ / "run"; }
  fs::path Root() const { return root_; }

 private:
  fs::path root_;
};

// How the two programs are started.
struct TPrograms {
  const TFolders& folders;
  std::string display;
  std::string self;

  std::vector<std::string> Env() const {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + folders.Run().string(),
            "QT_LOGGING_RULES=corvane.startup.debug=true"};
  }
  std::unique_ptr<TChild> Desk() const {
    std::vector<std::string> env = Env();
    // A dialog would wait for a click; here it goes to a file.
    env.push_back("CORVANE_MODAL_LOG=" + (folders.Root() / "modal.log").string());
    return std::make_unique<TChild>(std::vector<std::string>{(folders.App() / "Corvane").string()},
                                    folders.App().string(), env);
  }
  std::unique_ptr<TChild> Window() const {
    return std::make_unique<TChild>(std::vector<std::string>{self, "--minimal-window"}, folders.Root().string(), Env());
  }
};

// ---- figures ----------------------------------------------------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TSeries {
  std::vector<double> ms;
  std::map<std::string, std::vector<double>> phases;  // phase -> ms from the start, per round reached

  void Add(double seconds, const std::map<std::string, double>& reached) {
    ms.push_back(seconds * 1000);
    for (const auto& [phase, at] : reached) phases[phase].push_back(at * 1000);
  }
};

void PrintSeries(const char* name, const std::vector<double>& ms) {
  const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
  std::printf("  %-34s min %6.1f  median %6.1f  max %6.1f ms\n", name, *lo, Median(ms), *hi);
}

void PrintPhases(const char* title, const TSeries& s, const char* end) {
  std::printf("%s (median ms from the start, and from the phase before):\n", title);
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [phase, times] : s.phases) order.emplace_back(Median(times), phase);
  std::sort(order.begin(), order.end());
  double before = 0;
  for (const auto& [at, phase] : order) {
    const std::vector<double>& times = s.phases.at(phase);
    std::printf("  %-28s %7.1f  (+%.1f)", phase.c_str(), at, at - before);
    if (times.size() < s.ms.size()) std::printf("  before the end in %zu of %zu rounds", times.size(), s.ms.size());
    std::printf("\n");
    before = at;
  }
  const double at = Median(s.ms);
  std::printf("  %-28s %7.1f  (+%.1f)\n", end, at, at - before);
}

int IntSetting(const char* name, int fallback) {
  const char* setting = std::getenv(name);
  return setting ? std::max(1, std::atoi(setting)) : fallback;
}

// Desk, window, desk, window, ...: each started, timed to its mark, and ended before the next.
void StartUp(const TPrograms& programs) {
  const int rounds = IntSetting("CORVANE_BENCH_ROUNDS", 15);
  TSeries desk, window;
  std::vector<double> ratios;
  std::printf("start-up, %d rounds ...\n", rounds);
  std::fflush(stdout);
  std::vector<double> deskCpu, windowCpu;
  for (int round = 0; round < rounds; ++round) {
    // Each program ends before the next one starts.
    const auto run = [](const std::unique_ptr<TChild>& child, const char* mark, TSeries& series,
                        std::vector<double>& cpu) {
      std::map<std::string, double> phases;
      series.Add(child->WaitFor(mark, &phases), phases);
      cpu.push_back(child->MainThreadCpuMs());
    };
    run(programs.Desk(), kDeskMark, desk, deskCpu);
    run(programs.Window(), kWindowMark, window, windowCpu);
    ratios.push_back(desk.ms.back() / window.ms.back());
  }
  std::printf("start to first paint:\n");
  PrintSeries("desk, to the bench's first paint", desk.ms);
  PrintSeries("window with a line of Chinese text", window.ms);
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  const double ratio = Median(desk.ms) / Median(window.ms);
  std::printf("  ratio of the medians %.2f (target: at most 1.30) %s; per round min %.2f median %.2f max %.2f\n", ratio,
              ratio <= 1.3 ? "met" : "NOT MET", *lo, Median(ratios), *hi);
  // Less sensitive to other programs on the machine than the time on the clock.
  std::printf("processor time of the main thread up to the mark:\n");
  PrintSeries("desk", deskCpu);
  PrintSeries("window", windowCpu);
  std::printf("  ratio of the medians %.2f\n\n", Median(deskCpu) / Median(windowCpu));
  PrintPhases("phases of the desk", desk, "bench painted");
  PrintPhases("phases of the window", window, "window painted");
}

// The desk and the window, started side by side and left idle; their resident memory after
// a minute (and, for longer runs, at the end).
void IdleMemory(const TPrograms& programs) {
  const int seconds = IntSetting("CORVANE_BENCH_IDLE_SECONDS", 60);
  const auto desk = programs.Desk();
  const auto window = programs.Window();
  desk->WaitFor(kDeskMark);
  window->WaitFor(kWindowMark);
  const auto idleFrom = Clock::now();
  long deskMinute = 0, windowMinute = 0, deskMax = 0;
  std::printf("\nidle memory: both programs idle for %d s ...\n", seconds);
  std::fflush(stdout);
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(idleFrom + std::chrono::seconds(s));
    desk->Drain();
    window->Drain();
    const long rss = desk->Kib("VmRSS");
    deskMax = std::max(deskMax, rss);
    if (s == std::min(seconds, 60)) {
      deskMinute = rss;
      windowMinute = window->Kib("VmRSS");
    }
  }
  const long deskEnd = desk->Kib("VmRSS"), windowEnd = window->Kib("VmRSS");
  const double ratio = static_cast<double>(deskMinute) / static_cast<double>(windowMinute);
  std::printf("idle resident memory after %d s: desk %ld KiB, window %ld KiB: %.2f times (target: at most 1.30) %s\n",
              std::min(seconds, 60), deskMinute, windowMinute, ratio, ratio <= 1.3 ? "met" : "NOT MET");
  std::printf("peak memory: desk %ld KiB, window %ld KiB\n", desk->Kib("VmHWM"), window->Kib("VmHWM"));
  if (seconds > 60)
    std::printf("after %d s: desk %ld KiB (%+ld since the first minute, highest %ld), window %ld KiB (%+ld)\n", seconds,
                deskEnd, deskEnd - deskMinute, deskMax, windowEnd, windowEnd - windowMinute);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal-window") == 0) return MinimalWindow(argc, argv);
  try {
    cpu_set_t cpus;
    const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("on %d processors; load average ", processors);
    std::ifstream load("/proc/loadavg");
    std::string one, five;
    load >> one >> five;
    std::printf("%s %s\n", one.c_str(), five.c_str());
    const TFolders folders;
    const benchsupport::TXvfb xvfb;
    const TPrograms programs{folders, xvfb.Display(), fs::canonical("/proc/self/exe").string()};
    StartUp(programs);
    IdleMemory(programs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_desk: %s\n", e.what());
    return 1;
  }
  return 0;
}
