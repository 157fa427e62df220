// The plug-in's downloader in a process of its own, as the desk runs it: a window thread with
// its event loop and the download a job on its worker.
//   bench_fetch <address> <local file> [parts]
// Prints the seconds of the download (from Start to its end), then those of it that came after
// the last byte (the digest catching up), then the digest.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "downloader.h"
#include "downloader_probe.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  upgrade::TMultipartDownloader d;
  d.SetUrl(argv[1]);
  d.SetStateFile(std::string(argv[2]) + ".Status");
  if (argc > 3) d.SetPartCount(std::atoi(argv[3]));
  auto code = upgrade::TMultipartDownloader::TEnd::Failed;
  std::chrono::steady_clock::time_point end;
  QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone, [&](upgrade::TMultipartDownloader::TEnd c) {
    end = std::chrono::steady_clock::now();
    code = c;
    app.quit();
  });
  const auto start = std::chrono::steady_clock::now();
  d.Start(argv[2]);
  app.exec();
  std::printf("%.6f %.6f %s\n", std::chrono::duration<double>(end - start).count(),
              upgrade::TDownloaderProbe::DigestWait(d), d.Sha256().c_str());
  if (code != upgrade::TMultipartDownloader::TEnd::Done) std::fprintf(stderr, "failed: %s\n", d.FailureText().c_str());
  return code == upgrade::TMultipartDownloader::TEnd::Done ? 0 : 1;
}
