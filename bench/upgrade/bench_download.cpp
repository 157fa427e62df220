// Download throughput over loopback from nginx (Debian's nginx-light, started here with a
// configuration of its own in a temporary folder): the plug-in's five-part downloader against
// curl (one connection) and aria2c -x5 -s5 (the usual multi-connection downloader) fetching
// the same 256 MiB file in the same run. Targets: at full speed the five parts at least as
// fast as curl and 1.2 times aria2c, CPU per byte at most 1.5 times curl's; with nginx
// limiting each connection's rate (limit_rate), at least 4.5 times one connection. Every
// program is timed from its start to its end; a further line gives the same rounds by each
// program's own clock of the transfer (ours from Start to its end, curl's time_total), which
// leaves out the start of a process that loads Qt, as the desk has done long before a download.
// "bench_upgrade whole" measures the whole upgrade instead: see bench_whole_upgrade.cpp.
//
// A second part fetches a 1 GiB file and looks at what comes after its last byte: ours, the
// digest catching up with the file (the package's check then only compares it), against the
// check as it was, the file read again for Qt's SHA-256 and mapped once more for its Ed25519
// signature. Target: after the last byte at most a tenth of the download's own time.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nginx.h"
#include "process.h"
#include "testserver.h"

namespace {

constexpr size_t kBigSize = 256u << 20;
constexpr size_t kHugeSize = size_t{1} << 30;
constexpr size_t kLimitRate = 8u << 20;  // bytes per second and connection

using benchsupport::TNginx;
using benchsupport::TRun;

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
    // nginx's workers run as an unprivileged user when it is started as root: they must read.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(QString::fromStdString(root), readable);
    QFile::setPermissions(QString::fromStdString(www), readable);
    WriteFile("big.bin", kBigSize);
    nginx = std::make_unique<TNginx>(root, kLimitRate);
  }
  void WriteFile(const std::string& name, size_t size) const {
    std::ofstream f(www + "/" + name, std::ios::binary);
    const std::string block = upgradetest::Pattern(1 << 20, 3);
    for (size_t i = 0; i < size / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// One program run to its end (benchsupport::RunTimed); bench_fetch prints, after the seconds of
// the transfer, the seconds after its last byte and the digest it computed.
struct TFetchRun : TRun {
  double tail = 0;  // ours: the seconds after the last byte
  std::string digest;
};

TFetchRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const std::string printed = Fixture().dir.path().toStdString() + "/printed.txt";
  TFetchRun r;
  static_cast<TRun&>(r) = benchsupport::RunTimed(program, args, printed);
  double own = 0;
  std::ifstream(printed) >> own >> r.tail >> r.digest;
  return r;
}

std::string g_fetch;  // bench_fetch beside this program

TFetchRun Ours(const std::string& path, int parts = 5) {
  TFixture& f = Fixture();
  std::remove(f.out.c_str());
  return RunProgram(g_fetch, {f.nginx->Url(path), f.out, std::to_string(parts)});
}

TRun Curl(const std::string& path) {
  TFixture& f = Fixture();
  std::remove(f.out.c_str());
  return RunProgram("curl", {"-s", "-f", "-w", "%{time_total}\\n", "-o", f.out, f.nginx->Url(path)});
}

TRun Aria2(const std::string& path) {
  TFixture& f = Fixture();
  std::remove(f.out.c_str());
  const QFileInfo out(QString::fromStdString(f.out));
  return RunProgram(
      "aria2c", {"-x5", "-s5", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
                 "-d", out.absolutePath().toStdString(), "-o", out.fileName().toStdString(), f.nginx->Url(path)});
}

void Print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-46s min %.2f  median %.2f  max %.2f\n", what, v.front(), v[v.size() / 2], v.back());
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The check after the last byte as it was: the file read again through Qt for its SHA-256,
// then mapped for the Ed25519 verify of its signature. Seconds; the digest it read must be ours.
double CheckAsBefore(const std::string& file, EVP_PKEY* key, const std::string& signature, const std::string& ours) {
  const auto start = std::chrono::steady_clock::now();
  QFile f(QString::fromStdString(file));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk;
  while (!(chunk = f.read(1 << 20)).isEmpty()) hash.addData(chunk);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   static_cast<const unsigned char*>(map), static_cast<size_t>(st.st_size)) == 1;
  EVP_MD_CTX_free(ctx);
  ::munmap(map, static_cast<size_t>(st.st_size));
  ::close(fd);
  if (!ok) throw std::runtime_error("the signature does not verify");
  if (hash.result().toHex().toStdString() != ours) throw std::runtime_error("our digest is not the file's");
  return Seconds(start);
}

// The 1 GiB rounds: ours and the check as it was, one after the other, on the file just fetched.
void AfterTheLastByte(int rounds) {
  TFixture& f = Fixture();
  f.WriteFile("huge.bin", kHugeSize);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::string signature(64, '\0');
  {
    Ours("huge.bin");  // warm-up: the file in the page cache; and its signature
    const int fd = ::open(f.out.c_str(), O_RDONLY | O_CLOEXEC);
    void* map = ::mmap(nullptr, kHugeSize, PROT_READ, MAP_PRIVATE, fd, 0);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = signature.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   static_cast<const unsigned char*>(map), kHugeSize);
    EVP_MD_CTX_free(ctx);
    ::munmap(map, kHugeSize);
    ::close(fd);
  }
  std::vector<double> download, tail, share, before, beforeShare;
  std::string digest;
  for (int r = 0; r < rounds; ++r) {
    const TFetchRun o = Ours("huge.bin");
    if (!digest.empty() && o.digest != digest) throw std::runtime_error("the digest differs between rounds");
    digest = o.digest;
    const double old = CheckAsBefore(f.out, key, signature, o.digest);
    download.push_back(o.own - o.tail);
    tail.push_back(o.tail * 1000);
    share.push_back(o.tail / (o.own - o.tail));
    before.push_back(old);
    beforeShare.push_back(old / (o.own - o.tail));
  }
  EVP_PKEY_free(key);
  std::remove((f.www + "/huge.bin").c_str());
  std::remove(f.out.c_str());
  std::printf("1 GiB from nginx on loopback, %d rounds (digest %s)\n", rounds, digest.c_str());
  Print("download up to its last byte (s)", download);
  Print("after the last byte, ours (ms)", tail);
  Print("after the last byte / download (target <= 0.10)", share);
  Print("before: Qt SHA-256 + Ed25519 verify (s)", before);
  Print("before / download", beforeShare);
}

}  // namespace

// The whole upgrade, from the click to the new version (bench_whole_upgrade.cpp).
int WholeUpgradeMain(int argc, char** argv);

// Interleaved rounds: in each, ours, curl and aria2c fetch the file one after the other (the
// order turning from round to round), all three as processes timed the same way, from their
// start to their end. Ratios are ours against the peer of the same round.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "whole") return WholeUpgradeMain(argc, argv);
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  g_fetch = (QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/bench_fetch").toStdString();
  Fixture();
  if (argc > 2 && std::string(argv[2]) == "after-last-byte") {
    AfterTheLastByte(rounds);
    return 0;
  }
  Ours("big.bin");  // warm-up: the file in the page cache
  std::vector<double> vsCurl, vsAria, cpuVsCurl, ownVsCurl, ours, curl, aria;
  for (int r = 0; r < rounds; ++r) {
    TRun o, c, a;
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0: o = Ours("big.bin"); break;
        case 1: c = Curl("big.bin"); break;
        default: a = Aria2("big.bin"); break;
      }
    }
    const double mib = static_cast<double>(kBigSize) / (1 << 20);
    ours.push_back(mib / o.wall);
    curl.push_back(mib / c.wall);
    aria.push_back(mib / a.wall);
    vsCurl.push_back(c.wall / o.wall);
    vsAria.push_back(a.wall / o.wall);
    cpuVsCurl.push_back(o.cpu / c.cpu);
    if (o.own > 0 && c.own > 0) ownVsCurl.push_back(c.own / o.own);
  }
  std::printf("256 MiB from nginx on loopback, %d interleaved rounds\n", rounds);
  Print("ours, five parts (MiB/s)", ours);
  Print("curl, one connection (MiB/s)", curl);
  Print("aria2c -x5 -s5 (MiB/s)", aria);
  Print("speed against curl (target >= 1.0)", vsCurl);
  Print("speed against aria2c (target >= 1.2)", vsAria);
  Print("CPU per byte against curl (target <= 1.5)", cpuVsCurl);
  // The same rounds without the programs' start (ours loads Qt, as the desk has already done):
  // the transfer alone, each by its own clock.
  if (ownVsCurl.size() == static_cast<size_t>(rounds)) Print("transfer alone against curl, own clocks", ownVsCurl);

  // Each connection limited by nginx: five parts against one (skipped with a second argument
  // "unlimited-only").
  if (argc > 2 && std::string(argv[2]) == "unlimited-only") return 0;
  std::vector<double> limited;
  for (int r = 0; r < 3; ++r) {
    TRun five, one;
    if (r % 2) {
      five = Ours("limited/big.bin", 5);
      one = Ours("limited/big.bin", 1);
    } else {
      one = Ours("limited/big.bin", 1);
      five = Ours("limited/big.bin", 5);
    }
    limited.push_back(one.wall / five.wall);
  }
  Print("limited per connection: five parts against one (target >= 4.5)", limited);
  return 0;
}
