// The longest stall of the window's thread while Webrelay signs in against a sign-on host
// that answers after two seconds (target: under 50 ms), next to its peer: the same thread
// running a bare event loop for the same two seconds, the best a timer can do here.
// Both are reported as the counter "longest_stall_ms": the longest gap between the ticks
// of a 1 ms timer on that thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "automation/com.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "loopback.h"
#include "plinth/files.h"
#include "tls_fixture.h"

namespace {

constexpr auto kAnswerDelay = std::chrono::seconds(2);
constexpr const char* kHost = "sso.bench.invalid";

// An application folder whose settings send the sign-on host to a loopback server that
// answers every login after the delay.
struct TService {
  QTemporaryDir dir;
  std::string path;
  tlsfixture::Files certs;
  std::unique_ptr<loopback::Loopback> server;

  TService() {
    path = dir.path().toStdString() + "/";
    certs = tlsfixture::Make(path, {std::string("DNS:") + kHost});
    server = std::make_unique<loopback::Loopback>(
        std::make_unique<httplib::SSLServer>(certs.serverCert.c_str(), certs.serverKey.c_str()));
    server->Server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(kAnswerDelay);
      res.set_content("userLocked", "text/plain");
    });
    std::filesystem::create_directories(path + "Config");
    std::ofstream(path + "Config/Webrelay.ini")
        << "[Hosts]\nSSO=" << kHost << "\n[Network]\nCAFile=" << certs.caCert << "\nConnectTo=" << kHost
        << ":443:127.0.0.1:" << server->Port() << "\n";
    plinth::SetProgramDir(path);
    automation::SetRegistryPath("");
    automation::RegisterServerLibrary(AUTOMATION_STANDINS);
    automation::RegisterServerLibrary(WEBRELAY_LIBRARY);
  }
};

TService& Service() {
  static TService service;
  return service;
}

// Runs work on this thread while a 1 ms timer ticks; answers the longest gap in ms.
template <class Work>
double LongestStall(Work work) {
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  timer.start(1);
  work();
  longest = std::max(longest, clock.nsecsElapsed() - last);
  return static_cast<double>(longest) / 1e6;
}

void BM_LoginStall(benchmark::State& state) {
  Service();
  automation::ThreadScope com;
  double worst = 0;
  for (auto _ : state) {
    worst = std::max(worst, LongestStall([] {
      std::string user = "alice", pwd = "s3cret";
      try {
        automation::CreateObject("Webrelay.LarkspanApi").Call("loginIDP", automation::Ref(user), automation::Ref(pwd));
      } catch (const std::exception&) {
        // The account is locked: the answer came.
      }
    }));
  }
  state.counters["longest_stall_ms"] = worst;
}

void BM_IdleLoopPeer(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    worst = std::max(worst, LongestStall([] {
      QEventLoop loop;
      QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDelay), &loop,
                         &QEventLoop::quit);
      loop.exec();
    }));
  }
  state.counters["longest_stall_ms"] = worst;
}

BENCHMARK(BM_LoginStall)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleLoopPeer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
