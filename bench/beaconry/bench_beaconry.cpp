// Usage reports through the channels plug-in.
//
// BM_Request301: one usage report as its sender sees it, through the plug-in manager,
// while the worker records and hands over the reports behind it (target: under 5 us).
// With the logging component held, the worker is stuck inside it: the sender's cost must
// not change, since request 301 never waits for file or component work. Peer:
// BM_Request101, a request that the plug-in answers with nothing, is the manager's own
// cost. BM_Request301Direct leaves the manager out.
//
// BM_RecordedPerSecond: reports recorded and handed over by the worker per second, with
// a logging component that accepts everything (each report: record file read, counted,
// rewritten, converted, handed over, deleted); peer: a component that is not ready, so
// the reports pile up in one record file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "automation/com.h"
#include "automation/registry.h"
#include "beaconry/plugin_beaconry.h"
#include "fake_sendlog.h"
#include "plinth/document.h"
#include "plinth/files.h"
#include "plinth/plugin.h"

namespace fs = std::filesystem;

namespace {

const FakeSendLogControl& Fake() { return FakeSendLogAt(FAKE_SENDLOG); }

// A program folder in a temporary folder with the plug-in and the component registered.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/bench_beaconry-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    path_ = std::string(pattern) + "/";
    plinth::SetProgramDir(path_);
    fs::copy_file(BEACONRY_PLUGIN, path_ + "Beaconry.so");
    automation::SetRegistryPath("");
    if (automation::RegisterServerLibrary(FAKE_SENDLOG) != automation::S_OK)
      throw std::runtime_error("cannot register the logging component");
    Fake().Reset();
  }
  ~Folder() {
    plinth::Orvik_Free();  // drops what is still queued
    Fake().Reset();
    plinth::SetProgramDir("");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Plugin() const { return path_ + "Beaconry.dll"; }

 private:
  std::string path_;
};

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
  Folder folder;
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
  Folder folder;
  auto request = plinth::TakeDataDocument(101);
  request->Document().SetString("FFunctionKey", "S2S007S001S102S002");
  const std::string plugin = folder.Plugin();
  plinth::Orvik().Invoke(plugin, request->Document());
  for (auto _ : state) benchmark::DoNotOptimize(plinth::Orvik().Invoke(plugin, request->Document()));
}
BENCHMARK(BM_Request101)->Iterations(200000)->Repetitions(3);

void BM_Request301Direct(benchmark::State& state) {
  automation::ThreadScope com;
  Folder folder;
  auto report = UsageReport();
  auto plugin = std::make_unique<beaconry::TPluginBeaconry>();
  Fake().Hold(true);
  plugin->Invoke(report->Document());
  for (auto _ : state) benchmark::DoNotOptimize(plugin->Invoke(report->Document()));
  Fake().Hold(false);
  plugin.reset();
}
BENCHMARK(BM_Request301Direct)->Iterations(200000)->Repetitions(3);

void BM_RecordedPerSecond(benchmark::State& state) {
  automation::ThreadScope com;
  Folder folder;
  const bool ready = state.range(0) != 0;
  Fake().SetReady(ready);
  auto report = UsageReport();
  const std::string plugin = folder.Plugin();
  const std::string current = plinth::ProgramDir() + "LKLOG/Behavior.xml";
  constexpr int kBatch = 100;
  long done = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) plinth::Orvik().Invoke(plugin, report->Document());
    done += kBatch;
    if (ready) {
      while (Fake().Sent() < done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      // Not ready: the component is asked but takes nothing; the count in the record
      // file tells how far the worker got.
      const std::string needle = "FOperationCount=\"" + std::to_string(done) + "\"";
      for (;;) {
        std::error_code ec;
        std::string text;
        if (fs::exists(current, ec)) {
          FILE* f = std::fopen(current.c_str(), "rb");
          if (f) {
            char buf[8192];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            text.assign(buf, n);
          }
        }
        if (text.find(needle) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  state.SetItemsProcessed(done);
  state.SetLabel(ready ? "component accepts everything" : "component not ready");
}
BENCHMARK(BM_RecordedPerSecond)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
