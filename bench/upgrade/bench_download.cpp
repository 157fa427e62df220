// Download throughput over loopback: the plug-in's five-part downloader against curl
// fetching the same file in the same run, first from a server at full speed (target: at
// least 90% of curl), then from a server that limits each connection's rate (target: at
// least 4.5 times one connection). The "peak_rss_MiB" counter shows that memory stays flat
// (no part is held in memory).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "downloader.h"
#include "testserver.h"

namespace {

constexpr size_t kBigSize = 256u << 20;
constexpr size_t kLimitedSize = 48u << 20;
constexpr size_t kLimitRate = 8u << 20;  // bytes per second and connection

struct TFixture {
  QTemporaryDir dir;
  upgradetest::TTestServer server;
  std::string big, limited, out;
  TFixture() {
    big = dir.path().toStdString() + "/big.bin";
    limited = dir.path().toStdString() + "/limited.bin";
    out = dir.path().toStdString() + "/out.bin";
    for (auto [file, size] : {std::pair{big, kBigSize}, std::pair{limited, kLimitedSize}}) {
      std::ofstream f(file, std::ios::binary);
      const std::string block = upgradetest::Pattern(1 << 20, 3);
      for (size_t i = 0; i < size / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    server.SetDiskFile("big.bin", big);
    server.SetDiskFile("limited.bin", limited);
    server.SetBehaviour("limited.bin", upgradetest::TBehaviour{.bytesPerSecond = kLimitRate});
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void FiveParts(benchmark::State& state, const std::string& path, size_t size) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    std::remove(f.out.c_str());
    upgrade::TMultipartDownloader d;
    d.SetUrl(f.server.Url(path));
    d.SetStateFile(f.out + ".Status");
    int code = -1;
    QEventLoop loop;
    QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone, [&](int c) {
      code = c;
      loop.quit();
    });
    d.Start(f.out);
    loop.exec();
    if (code != upgrade::TMultipartDownloader::kDone) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void Curl(benchmark::State& state, const std::string& path, size_t size) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    std::remove(f.out.c_str());
    QProcess curl;
    curl.start("curl", {"-s", "-f", "-o", QString::fromStdString(f.out), QString::fromStdString(f.server.Url(path))});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_FivePart_256MiB(benchmark::State& s) { FiveParts(s, "big.bin", kBigSize); }
void BM_Curl_256MiB(benchmark::State& s) { Curl(s, "big.bin", kBigSize); }
void BM_FivePart_LimitedPerConnection(benchmark::State& s) { FiveParts(s, "limited.bin", kLimitedSize); }
void BM_Curl_LimitedPerConnection(benchmark::State& s) { Curl(s, "limited.bin", kLimitedSize); }

BENCHMARK(BM_FivePart_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Curl_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FivePart_LimitedPerConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Curl_LimitedPerConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
