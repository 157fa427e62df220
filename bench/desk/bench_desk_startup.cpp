// The time from process start to the end of the sample desk's start-up scripts, against a
// minimal Qt Widgets program that shows one frameless window (target: the desk takes at
// most 1.5 times as long), and the peak memory of the idle desk.
//
// For reference the same minimal program also runs showing one line of the desk's Chinese
// text in the desk's font: reading the font configuration and opening the CJK faces is a
// cost every window showing text pays, whatever else it does.
//
// Both programs run as child processes on the offscreen platform; a child is done when it
// writes its mark to its error output: the desk's last start-up script logs through the
// trace channel, the minimal program writes after its first paint.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The line the sample desk's upgrade script, the last start-up script, logs last.
constexpr const char* kDeskMark = "Upgrade.lua: catalogue 1002";
constexpr const char* kWindowMark = "window painted";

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
  QApplication app(argc, argv);
  TPlainWindow window(withText);
  window.show();
  return app.exec();
}

// ---- children ---------------------------------------------------------------------------

struct TRun {
  double seconds = 0;
  long peakKiB = 0;  // VmHWM of the child once it is idle
};

long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Starts the program in its folder, waits for the mark on its error output, then (after an
// idle pause) reads its peak memory and ends it.
TRun RunUntilMark(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  const std::vector<std::string>& extraEnv, const char* mark, int idleMs) {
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

  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    throw std::runtime_error("cannot start " + program);
  }

  std::string output;
  TRun run;
  bool found = false;
  while (!found) {
    pollfd p{pipeFd[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(pipeFd[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.find(mark) != std::string::npos) {
      run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      found = true;
    }
  }
  if (found) {
    usleep(static_cast<useconds_t>(idleMs) * 1000);
    run.peakKiB = PeakKiB(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipeFd[0]);
  if (!found) throw std::runtime_error(program + " never wrote \"" + mark + "\":\n" + output);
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
// app/ as built, lean/ without the start-up script that docks the calculator.
const std::string& AppCopy() {
  static const std::string folder = [] {
    const fs::path root = fs::temp_directory_path() / ("bench_desk-" + std::to_string(getpid()));
    fs::remove_all(root);
    CopyApp(root / "app");
    CopyApp(root / "lean");
    std::ofstream((root / "lean/Config/boot.xml").string(), std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<boot>\n  <script file=\"Config\\Desk.lua\"/>\n"
           "  <script file=\"Config\\Session.lua\"/>\n  <script file=\"Config\\Bench.lua\"/>\n</boot>\n";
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

struct TTotals {
  double seconds = 0;
  long runs = 0;
  long peakKiB = 0;
  double Mean() const { return runs ? seconds / static_cast<double>(runs) : 0; }
};
TTotals g_desk, g_lean, g_window, g_textWindow;

void Record(benchmark::State& state, TTotals& totals, const TRun& run) {
  state.SetIterationTime(run.seconds);
  totals.seconds += run.seconds;
  ++totals.runs;
  totals.peakKiB = std::max(totals.peakKiB, run.peakKiB);
  state.counters["peak_KiB"] = static_cast<double>(totals.peakKiB);
}

void DeskStartUp(benchmark::State& state, const char* variant, TTotals& totals) {
  const std::string app = AppCopy() + "/" + variant;
  std::vector<std::string> env = CommonEnv();
  env.push_back("QT_LOGGING_RULES=corvane.trace.debug=true");
  // Plug-ins that are not installed report it in a box; here it goes to a file.
  env.push_back("CORVANE_MODAL_LOG=" + AppCopy() + "/modal.log");
  for (auto _ : state) {
    try {
      Record(state, totals, RunUntilMark(app + "/Corvane", {}, app, env, kDeskMark, 300));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

// The sample desk as built.
void BM_DeskStartUp(benchmark::State& state) { DeskStartUp(state, "app", g_desk); }
BENCHMARK(BM_DeskStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The same without the calculator page: what loading the plug-in and building its window adds.
void BM_DeskStartUpWithoutCalculator(benchmark::State& state) { DeskStartUp(state, "lean", g_lean); }
BENCHMARK(BM_DeskStartUpWithoutCalculator)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void MinimalWindow(benchmark::State& state, const char* option, TTotals& totals) {
  for (auto _ : state) {
    try {
      Record(state, totals, RunUntilMark(g_self, {option}, AppCopy(), CommonEnv(), kWindowMark, 300));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

void BM_MinimalWindow(benchmark::State& state) { MinimalWindow(state, "--minimal-window", g_window); }
BENCHMARK(BM_MinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The minimal window with one line of Chinese text.
void BM_MinimalWindowWithText(benchmark::State& state) { MinimalWindow(state, "--minimal-text-window", g_textWindow); }
BENCHMARK(BM_MinimalWindowWithText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal-window") == 0) return MinimalWindow(argc, argv, false);
  if (argc > 1 && std::strcmp(argv[1], "--minimal-text-window") == 0) return MinimalWindow(argc, argv, true);
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_desk.runs && g_window.runs) {
    const double ratio = g_desk.Mean() / g_window.Mean();
    std::printf("\nstart-up: desk %.1f ms, minimal window %.1f ms: %.2f times (target: at most 1.50) %s\n",
                g_desk.Mean() * 1000, g_window.Mean() * 1000, ratio, ratio <= 1.5 ? "met" : "NOT MET");
    if (g_lean.runs)
      std::printf("          without the calculator page %.1f ms: %.2f times\n", g_lean.Mean() * 1000,
                  g_lean.Mean() / g_window.Mean());
    if (g_textWindow.runs)
      std::printf("          minimal window with a line of Chinese text %.1f ms: desk is %.2f times that\n",
                  g_textWindow.Mean() * 1000, g_desk.Mean() / g_textWindow.Mean());
    std::printf("peak memory: idle desk %ld KiB, minimal window %ld KiB\n", g_desk.peakKiB, g_window.peakKiB);
  }
  std::error_code ec;
  fs::remove_all(AppCopy(), ec);
  return 0;
}
