// The plug-in's downloader in a process of its own, as the desk runs it: a window thread with
// its event loop and the download a job on its worker.
//   bench_fetch <address> <local file> [parts]
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "downloader.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  upgrade::TMultipartDownloader d;
  d.SetUrl(argv[1]);
  d.SetStateFile(std::string(argv[2]) + ".Status");
  if (argc > 3) d.SetPartCount(std::atoi(argv[3]));
  int code = -1;
  QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone, [&](int c) {
    code = c;
    app.quit();
  });
  d.Start(argv[2]);
  app.exec();
  if (code != upgrade::TMultipartDownloader::kDone) std::fprintf(stderr, "failed: %s\n", d.FailureText().c_str());
  return code == upgrade::TMultipartDownloader::kDone ? 0 : 1;
}
