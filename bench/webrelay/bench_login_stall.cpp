// The window's thread while a login runs as a job against a sign-on host that answers after
// two seconds, next to its peer: the same thread running a bare event loop for the same two
// seconds, the best a timer can do here. Both are measured by the gaps between the ticks of
// a 1 ms timer on that thread: the median gap and the longest.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "automation/com.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "common/job.h"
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
  std::unique_ptr<loopback::Server> server;

  TService() {
    path = dir.path().toStdString() + "/";
    certs = tlsfixture::Make(path, {std::string("DNS:") + kHost});
    server = std::make_unique<loopback::Server>(certs);
    server->Post(".*", [](const httplib::Request&, httplib::Response& res) {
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

// The gaps between the ticks of a 1 ms timer on this thread while wait runs its course
// (wait returns when the thread's event loop may stop), in ms.
struct TGaps {
  double median = 0;
  double longest = 0;
};
template <class Wait>
TGaps Ticks(Wait wait) {
  QElapsedTimer clock;
  qint64 last = 0;
  std::vector<qint64> gaps;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    gaps.push_back(now - last);
    last = now;
  });
  clock.start();
  timer.start(1);
  wait();
  timer.stop();
  if (gaps.empty()) gaps.push_back(clock.nsecsElapsed());
  std::sort(gaps.begin(), gaps.end());
  return {static_cast<double>(gaps[gaps.size() / 2]) / 1e6, static_cast<double>(gaps.back()) / 1e6};
}

// The login the way the login dialog makes it: a job whose end reaches this thread's event
// loop, which runs on meanwhile.
TGaps Login() {
  return Ticks([] {
    QEventLoop loop;
    common::TJob job;
    job.Start(
        [] {
          std::string user = "alice", pwd = "s3cret";
          try {
            automation::CreateObject("Webrelay.LarkspanApi")
                .Call("loginIDP", automation::Ref(user), automation::Ref(pwd));
          } catch (const std::exception&) {
            // The account is locked: the answer came.
          }
        },
        [&loop] { loop.quit(); });
    loop.exec();
  });
}

// Its peer: a bare event loop for the same two seconds.
TGaps Bare() {
  return Ticks([] {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDelay), &loop, &QEventLoop::quit);
    loop.exec();
  });
}

void Print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s min %.2f  median %.2f  max %.2f\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

// Interleaved rounds (login, bare, login, bare, ...): the ratios of the login's median and
// longest gap to the bare loop's of the same round. Targets: median <= 1.5, longest <= 2.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  Service();
  automation::ThreadScope com;
  Login();  // warm-up: libraries loaded, TLS set up
  std::vector<double> medianRatio, longestRatio, loginMedian, loginLongest, bareMedian, bareLongest;
  for (int r = 0; r < rounds; ++r) {
    const TGaps login = Login();
    const TGaps bare = Bare();
    loginMedian.push_back(login.median);
    loginLongest.push_back(login.longest);
    bareMedian.push_back(bare.median);
    bareLongest.push_back(bare.longest);
    medianRatio.push_back(login.median / bare.median);
    longestRatio.push_back(login.longest / bare.longest);
  }
  std::printf("%d interleaved rounds of a login held %lld s against a bare event loop\n", rounds,
              static_cast<long long>(kAnswerDelay.count()));
  Print("login: median gap (ms)", loginMedian);
  Print("bare loop: median gap (ms)", bareMedian);
  Print("login: longest gap (ms)", loginLongest);
  Print("bare loop: longest gap (ms)", bareLongest);
  Print("ratio median gap (target <= 1.5)", medianRatio);
  Print("ratio longest gap (target <= 2)", longestRatio);
  return 0;
}
