// A download or a version check in a process of its own, for the tests that kill a download
// half way or run it on a full or read-only file system:
//   upgrade_fetch <address> <local file> [piece size]
//                                            downloads; prints why it failed
//   upgrade_fetch check <description>        checks the version, in the program folder that
//                                            holds the description; prints what came of it
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "downloader.h"
#include "downloader_probe.h"
#include "frm_upgrade.h"
#include "plinth/files.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "check") != 0)) return 2;
  if (std::strcmp(argv[1], "check") == 0) {
    plinth::SetProgramDir(std::filesystem::path(argv[2]).parent_path().string());
    const upgrade::TCheckResult r = upgrade::CheckVersionOf(argv[2]);
    std::printf("report=%d unreachable=%d why=%s\n", upgrade::StateCode(r.report), r.unreachable ? 1 : 0,
                r.why.c_str());
    return r.report == upgrade::TState::None ? 0 : 1;
  }
  upgrade::TMultipartDownloader d;
  d.SetUrl(argv[1]);
  d.SetStateFile(std::string(argv[2]) + ".Status");
  d.SetStatsInterval(100);
  if (argc == 4) upgrade::TDownloaderProbe::SetPieceSize(d, std::atoll(argv[3]));
  auto code = upgrade::TMultipartDownloader::TEnd::Failed;
  QObject::connect(&d, &upgrade::TMultipartDownloader::RequestDone, [&](upgrade::TMultipartDownloader::TEnd c) {
    code = c;
    app.quit();
  });
  d.Start(argv[2]);
  app.exec();
  if (code != upgrade::TMultipartDownloader::TEnd::Done) std::printf("why=%s\n", d.FailureText().c_str());
  return code == upgrade::TMultipartDownloader::TEnd::Done ? 0 : 1;
}
