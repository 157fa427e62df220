// Records usage reports the way the channels worker does, with delivery failing (no
// logging component registered), and after each report whose use is written says so on
// standard output: "written <n>". The kill-and-restart tests stop it with SIGKILL mid-work.
// Arguments: the application folder, the number of reports.
#include <cstdio>
#include <string>

#include "automation/com.h"
#include "beaconry/plugin_beaconry.h"
#include "plinth/files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  plinth::SetProgramDir(argv[1]);
  automation::ThreadScope com;
  beaconry::TPluginBeaconry plugin;
  const int total = std::stoi(argv[2]);
  for (int i = 1; i <= total; ++i) {
    plinth::TBSONDocument report;
    report.SetString("FProductID", "1");
    report.SetString("FProductVer", "2.1.0");
    report.SetString("FFunctionKey", "K" + std::to_string(i % 400));  // new keys make the file grow
    try {
      plugin.ProcessReport(report);
    } catch (...) {
      // Delivery fails after every recorded use.
    }
    if (plugin.KeptUses() == 0) {
      std::printf("written %d\n", i);
      std::fflush(stdout);
    }
  }
  return 0;
}
