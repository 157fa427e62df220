// A download in a process of its own, for the test that kills a download half way:
//   upgrade_fetch <address> <local file>
#include <QCoreApplication>
#include <QTimer>

#include "downloader.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  upgrade::TMultipartDownloader d;
  d.SetUrl(argv[1]);
  d.SetStateFile(std::string(argv[2]) + ".Status");
  d.SetStatsInterval(100);
  int code = -1;
  QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone, [&](int c) {
    code = c;
    app.quit();
  });
  d.Start(argv[2]);
  app.exec();
  return code == upgrade::TMultipartDownloader::kDone ? 0 : 1;
}
