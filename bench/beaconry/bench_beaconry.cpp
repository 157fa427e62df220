// Usage reports through the channels plug-in.
//
// First, and what the program prints itself: delivering a backlog of pending record files.
// The plug-in's hand-over (TPluginBeaconry::SendAll, with the logging component's stand-in
// appending each text to its outbox) against its peer, a plain loop over the same files
// that renames each file, reads it, appends its bytes as one line to an outbox and deletes
// it. Target: the hand-over takes at most 2 times as long per record. The rounds are
// interleaved (hand-over, loop, loop, hand-over, ...), each over a fresh set of the same
// files on the disk of the temporary folder, written and synced before the clock starts;
// the figures are min / median / max per record over the rounds. The target is for a disk
// (/tmp on Debian): on a memory file system (TMPDIR=/dev/shm) every rename and deletion is
// nearly free, and the parse of each record file and its JSON text, which the plain loop does
// not do, weigh more than the files do.
// Environment: CORVANE_BENCH_ROUNDS (default 15), CORVANE_BENCH_FILES (files a round,
// default 2000), TMPDIR (where the folders are made).
//
// Then, with Google Benchmark (its flags apply):
// BM_Request301: one usage report as its sender sees it, through the plug-in manager,
// while the worker records and hands over the reports behind it (target: under 5 us).
// With the logging component held, the worker is stuck inside it: the sender's cost must
// not change, since request 301 never waits for file or component work. Peer:
// BM_Request101, a request that the plug-in answers with nothing, is the manager's own
// cost. BM_Request301Direct leaves the manager out.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/com.h"
#include "automation/registry.h"
#include "beaconry/plugin_beaconry.h"
#include "fake_sendlog.h"
#include "plinth/document.h"
#include "plinth/files.h"
#include "plinth/plugin.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const FakeSendLogControl& Fake() { return FakeSendLogAt(FAKE_SENDLOG); }

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

int EnvNumber(const char* name, int fallback, int least) {
  const char* text = std::getenv(name);
  return text && *text ? std::max(least, std::atoi(text)) : fallback;
}

// A program folder in a temporary folder, the program folder while it lives, with a
// logging component registered in its registry.
class Folder {
 public:
  explicit Folder(const char* component) {
    const std::string pattern = TempRoot() + "/bench_beaconry-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder in " + TempRoot());
    path_ = std::string(name.data()) + "/";
    plinth::SetProgramDir(path_);
    fs::copy_file(BEACONRY_PLUGIN, path_ + "Beaconry.so");
    automation::SetRegistryPath("");
    if (automation::RegisterServerLibrary(component) != automation::S_OK)
      throw std::runtime_error(std::string("cannot register the logging component ") + component);
  }
  ~Folder() {
    plinth::Orvik_Free();  // drops what is still queued
    plinth::SetProgramDir("");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string Plugin() const { return path_ + "Beaconry.dll"; }

 private:
  std::string path_;
};

// ---- the backlog: the hand-over against a plain loop ---------------------------------------

// A record file as the worker writes it: one user record, one day, three functions.
std::string RecordText(int n) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Behavior>\r\n  <Data>\r\n"
      "    <FProductID>1</FProductID>\r\n    <FProductVer>2.1.0</FProductVer>\r\n"
      "    <FProductRegNO>0</FProductRegNO>\r\n    <FAccountName>0</FAccountName>\r\n"
      "    <FAccountUser>0</FAccountUser>\r\n    <FLKUser>0</FLKUser>\r\n"
      "    <FAdditionalInfo>0</FAdditionalInfo>\r\n    <FOperationDays FOperationDay=\"20240305\">\r\n";
  for (int f = 0; f < 3; ++f)
    text += "      <FFunctions FFunctionKey=\"S2S007S001S" + std::to_string(100 + f) + "S" + std::to_string(n % 1000) +
            "\" FOperationCount=\"" + std::to_string(1 + (n + f) % 7) + "\"/>\r\n";
  return text + "    </FOperationDays>\r\n  </Data>\r\n</Behavior>\r\n";
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + path);
  ::close(fd);
}

// The backlog of count pending record files in LKLOG/, written and synced to the disk.
void MakeBacklog(const std::string& records, int count) {
  fs::create_directories(records);
  for (int n = 0; n < count; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "20240305%06d_Behavior.xml", n);
    WriteWhole(records + name, RecordText(n));
  }
  const int fd = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::syncfs(fd);
  ::close(fd);
}

long Lines(const std::string& path) {
  if (!fs::exists(path)) return 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  long lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

bool Empty(const std::string& folder) { return fs::is_empty(folder); }

// The hand-over of a fresh plug-in object (one run of the desk) over the whole backlog;
// seconds.
double HandOver(const Folder& folder, int count) {
  const std::string records = folder.Path() + "LKLOG/";
  const std::string outbox = folder.Path() + "Log/Outbox.jsonl";
  fs::remove(outbox);
  MakeBacklog(records, count);
  beaconry::TPluginBeaconry plugin;
  const auto start = Clock::now();
  plugin.SendAll();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (Lines(outbox) != count || !Empty(records))
    throw std::runtime_error("the hand-over did not deliver every file: " + std::to_string(Lines(outbox)));
  return seconds;
}

// The peer: list the folder, then rename, read, append, delete each file; seconds.
double PlainLoop(const Folder& folder, int count) {
  const std::string records = folder.Path() + "LKLOG/";
  const std::string outbox = folder.Path() + "Log/Plain.jsonl";
  fs::create_directories(folder.Path() + "Log");
  fs::remove(outbox);
  MakeBacklog(records, count);
  const auto start = Clock::now();
  std::vector<std::string> names;
  DIR* d = ::opendir(records.c_str());
  while (dirent* e = ::readdir(d))
    if (::fnmatch("*.xml", e->d_name, FNM_CASEFOLD) == 0) names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  const int out = ::open(outbox.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string bytes;
  char buf[16384];
  for (const std::string& name : names) {
    const std::string taken = records + name + ".taken";
    if (::rename((records + name).c_str(), taken.c_str()) != 0) throw std::runtime_error("rename failed");
    const int fd = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC);
    bytes.clear();
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    ::close(fd);
    bytes += '\n';
    if (::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("append failed");
    ::unlink(taken.c_str());
  }
  ::close(out);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (static_cast<int>(names.size()) != count || !Empty(records)) throw std::runtime_error("the plain loop lost files");
  return seconds;
}

// The kind of file system the folder is on.
std::string FileSystem(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return "file system unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994: return "tmpfs, in memory";
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "file system 0x%lx", static_cast<unsigned long>(fs.f_type));
      return text;
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-34s min %7.2f  median %7.2f  max %7.2f\n", what, v.front(), Median(v), v.back());
}

void CompareBacklog() {
  const int rounds = EnvNumber("CORVANE_BENCH_ROUNDS", 15, 3);
  const int count = EnvNumber("CORVANE_BENCH_FILES", 2000, 10);
  automation::ThreadScope com;
  Folder folder(STANDINS_LIB);
  HandOver(folder, std::min(count, 200));  // warm-up: libraries loaded, folders made
  PlainLoop(folder, std::min(count, 200));
  std::vector<double> ours, plain, ratios;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = HandOver(folder, count);
      b = PlainLoop(folder, count);
    } else {
      b = PlainLoop(folder, count);
      a = HandOver(folder, count);
    }
    ours.push_back(a * 1e6 / count);
    plain.push_back(b * 1e6 / count);
    ratios.push_back(a / b);
  }
  std::printf("%d interleaved rounds of %d pending record files in %s (%s)\n", rounds, count, TempRoot().c_str(),
              FileSystem(folder.Path()).c_str());
  Print("hand-over (us per record)", ours);
  Print("plain loop (us per record)", plain);
  Print("ratio per round", ratios);
  const double ratio = Median(ours) / Median(plain);
  std::printf("  ratio of the medians %.2f (target: at most 2.00) %s\n\n", ratio, ratio <= 2.0 ? "met" : "NOT MET");
  std::fflush(stdout);
}

// ---- the sender's cost ------------------------------------------------------------------------

plinth::DataDocumentPtr UsageReport() {
  auto doc = plinth::TakeDataDocument(301);
  auto& d = doc->Document();
  d.SetString("FProductID", "1");
  d.SetString("FProductVer", "2.1.0");
  d.SetString("FLKUser", "张三");
  d.SetString("FFunctionKey", "S2S007S001S102S002");
  return doc;
}

void BM_Request301(benchmark::State& state) {
  automation::ThreadScope com;
  Folder folder(FAKE_SENDLOG);
  Fake().Reset();
  const bool held = state.range(0) != 0;
  Fake().Hold(held);
  auto report = UsageReport();
  const std::string plugin = folder.Plugin();
  plinth::Orvik().Invoke(plugin, report->Document());  // loads the plug-in, starts the worker
  for (auto _ : state) benchmark::DoNotOptimize(plinth::Orvik().Invoke(plugin, report->Document()));
  state.counters["handed_over"] = Fake().Sent();
  Fake().Hold(false);
  state.SetLabel(held ? "component held" : "component accepts");
}
// Fixed counts: the reports queue faster than the worker takes them, and they are
// dropped when the plug-in is unloaded after the run.
BENCHMARK(BM_Request301)->Arg(0)->Arg(1)->Iterations(200000)->Repetitions(3);

void BM_Request101(benchmark::State& state) {
  automation::ThreadScope com;
  Folder folder(FAKE_SENDLOG);
  auto request = plinth::TakeDataDocument(101);
  request->Document().SetString("FFunctionKey", "S2S007S001S102S002");
  const std::string plugin = folder.Plugin();
  plinth::Orvik().Invoke(plugin, request->Document());
  for (auto _ : state) benchmark::DoNotOptimize(plinth::Orvik().Invoke(plugin, request->Document()));
}
BENCHMARK(BM_Request101)->Iterations(200000)->Repetitions(3);

void BM_Request301Direct(benchmark::State& state) {
  automation::ThreadScope com;
  Folder folder(FAKE_SENDLOG);
  Fake().Reset();
  auto report = UsageReport();
  auto plugin = std::make_unique<beaconry::TPluginBeaconry>();
  Fake().Hold(true);
  plugin->Invoke(report->Document());
  for (auto _ : state) benchmark::DoNotOptimize(plugin->Invoke(report->Document()));
  Fake().Hold(false);
  plugin.reset();
}
BENCHMARK(BM_Request301Direct)->Iterations(200000)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  try {
    CompareBacklog();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_beaconry: %s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
