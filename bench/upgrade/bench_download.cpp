// Download throughput over loopback from nginx (Debian's nginx-light, started here with a
// configuration of its own in a temporary folder): the plug-in's five-part downloader against
// curl (one connection) and aria2c -x5 -s5 (the usual multi-connection downloader) fetching
// the same 256 MiB file in the same run. Targets: at full speed the five parts at least as
// fast as curl and not slower than aria2c; with nginx limiting each connection's rate
// (limit_rate), at least 4.5 times one connection. The "peak_rss_MiB" counter shows that
// memory stays flat (no part is held in memory).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "downloader.h"
#include "testserver.h"

namespace {

constexpr size_t kBigSize = 256u << 20;
constexpr size_t kLimitRate = 8u << 20;  // bytes per second and connection

// A free port on 127.0.0.1 (bound and released; nginx takes it right after).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

// nginx in the foreground on loopback, serving the folder's files at / and the same files at
// /limited/ with each connection's rate limited. Stopped with the object.
class TNginx {
 public:
  explicit TNginx(const std::string& folder) : folder_(folder), port_(FreePort()) {
    const std::string conf = folder + "/nginx.conf";
    std::ofstream f(conf);
    f << "worker_processes 2;\n"
         "error_log " << folder << "/error.log;\n"
         "pid " << folder << "/nginx.pid;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " << folder << "/tmp;\n"
         "  proxy_temp_path " << folder << "/tmp;\n"
         "  fastcgi_temp_path " << folder << "/tmp;\n"
         "  uwsgi_temp_path " << folder << "/tmp;\n"
         "  scgi_temp_path " << folder << "/tmp;\n"
         "  sendfile on;\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen 127.0.0.1:" << port_ << ";\n"
         "    root " << folder << "/www;\n"
         "    location /limited/ { alias " << folder << "/www/; limit_rate " << kLimitRate << "; }\n"
         "  }\n"
         "}\n";
    f.close();
    process_.start("nginx", {"-p", QString::fromStdString(folder), "-e", QString::fromStdString(folder + "/error.log"),
                             "-c", QString::fromStdString(conf), "-g", "daemon off;"});
    if (!process_.waitForStarted(10000)) throw std::runtime_error("nginx does not start (apt-get install nginx-light)");
    // Ready when it answers (within ten seconds).
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      QProcess probe;
      probe.start("curl", {"-s", "-f", "-o", "/dev/null", QString::fromStdString(Url("probe.txt"))});
      up = probe.waitForFinished(5000) && probe.exitCode() == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) throw std::runtime_error("nginx does not answer");
  }
  ~TNginx() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  std::string folder_;
  int port_;
  QProcess process_;
};

struct TFixture {
  QTemporaryDir dir;
  std::string www, out;
  std::unique_ptr<TNginx> nginx;
  TFixture() {
    const std::string root = dir.path().toStdString();
    www = root + "/www";
    out = root + "/out.bin";
    QDir().mkpath(QString::fromStdString(www));
    QDir().mkpath(QString::fromStdString(root + "/tmp"));
    std::ofstream(www + "/probe.txt") << "ok\n";
    // nginx's workers run as an unprivileged user when it is started as root: they must read.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(QString::fromStdString(root), readable);
    QFile::setPermissions(QString::fromStdString(www), readable);
    std::ofstream f(www + "/big.bin", std::ios::binary);
    const std::string block = upgradetest::Pattern(1 << 20, 3);
    for (size_t i = 0; i < kBigSize / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    f.close();
    nginx = std::make_unique<TNginx>(root);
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

void FiveParts(benchmark::State& state, const std::string& path) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    std::remove(f.out.c_str());
    upgrade::TMultipartDownloader d;
    d.SetUrl(f.nginx->Url(path));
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// A peer program fetching the file into the output file.
void Peer(benchmark::State& state, const QString& program, QStringList args) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    std::remove(f.out.c_str());
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) state.SkipWithError((program + " failed").toUtf8().constData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void Curl(benchmark::State& state, const std::string& path) {
  Peer(state, "curl", {"-s", "-f", "-o", QString::fromStdString(Fixture().out), QString::fromStdString(Fixture().nginx->Url(path))});
}

void Aria2(benchmark::State& state, const std::string& path) {
  const QFileInfo out(QString::fromStdString(Fixture().out));
  Peer(state, "aria2c",
       {"-x5", "-s5", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
        "-d", out.absolutePath(), "-o", out.fileName(), QString::fromStdString(Fixture().nginx->Url(path))});
}

void BM_FivePart_256MiB(benchmark::State& s) { FiveParts(s, "big.bin"); }
void BM_Curl_256MiB(benchmark::State& s) { Curl(s, "big.bin"); }
void BM_Aria2c_x5_256MiB(benchmark::State& s) { Aria2(s, "big.bin"); }
void BM_FivePart_LimitedPerConnection(benchmark::State& s) { FiveParts(s, "limited/big.bin"); }
void BM_Curl_LimitedPerConnection(benchmark::State& s) { Curl(s, "limited/big.bin"); }
void BM_Aria2c_x5_LimitedPerConnection(benchmark::State& s) { Aria2(s, "limited/big.bin"); }

BENCHMARK(BM_FivePart_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Curl_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Aria2c_x5_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FivePart_LimitedPerConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Curl_LimitedPerConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Aria2c_x5_LimitedPerConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
