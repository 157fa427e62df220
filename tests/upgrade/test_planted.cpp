// Links and pipes planted at the paths the desk and the upgrade plug-in write (settings, INI
// state files, download resume files, the monthly log): nothing outside the program folder is
// touched and nothing waits. Each write runs in a child process with a ceiling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/inifile.h"
#include "common/log.h"
#include "plinth/files.h"
#include "status.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Plants a link to a file outside the program folder, a named pipe or, under root only, a link
// owned by another account in place of the target's folder, at each writer's path in turn, then
// runs the write in a child process with a ten-second ceiling. The writer table supplies the
// expected outcome for links and pipes, while a planted folder link always expects refusal.
// Afterwards the outside folder must hold exactly its one decoy file with unchanged content, and a
// write expected to replace must leave a regular file at the path.
enum class TPlant { Link, Pipe, ForeignFolderLink };
// What the write must do: replace the planted entry by a regular file, or refuse.
enum class TOutcome { Replaced, Refused };

// Each row pairs a path below the program folder with a write closure and the outcomes it must
// reach for a planted link and a planted pipe.
struct TWriter {
  const char* name;
  std::string file;  // below the program folder
  // The write; false when it reported a failure.
  std::function<bool(const std::string& path)> write;
  TOutcome onLink, onPipe;
};

TEST(Planted, NothingIsWrittenThroughALinkAndNothingWaitsOnAPipe) {
  const std::vector<TWriter> writers = {
      {"settings file", "Config/UserConfig.Xml",
       [](const std::string& path) {
         // An exception is turned into false, so a write that refuses by throwing counts as a
         // reported failure rather than crashing the child.
         try {
           common::TXmlConfig config;
           config.LoadFromFile(path);
           config.WriteString("bench_bg", "x.png");
           return true;
         } catch (...) {
           return false;
         }
       },
       TOutcome::Replaced, TOutcome::Refused},
      {"INI state file", "Download/1001.ini",
       [](const std::string& path) {
         try {
           return common::IniWriteString(path, "Down", "States", "98");
         } catch (...) {
           return false;
         }
       },
       TOutcome::Replaced, TOutcome::Replaced},
      {"download resume file", "Download/main.zip.Status",
       [](const std::string& path) {
         upgrade::TDownloadStatus status;
         status.url = "http://127.0.0.1/main.zip";
         status.length = 10;
         status.parts.push_back({0, 9, 4, "http://127.0.0.1/main.zip", false, 0});
         return upgrade::SaveStatus(path, status);
       },
       TOutcome::Replaced, TOutcome::Replaced},
      {"monthly log", "Log/LOG202403.log",
       [](const std::string& path) {
         try {
           common::TTaxLog::WriteToFile(path, "entry");
           return true;
         } catch (...) {
           return false;
         }
       },
       TOutcome::Refused, TOutcome::Refused},
  };
  for (const TWriter& w : writers) {
    for (const TPlant plant : {TPlant::Link, TPlant::Pipe, TPlant::ForeignFolderLink}) {
      SCOPED_TRACE(std::string(w.name) + (plant == TPlant::Link   ? ": link"
                                          : plant == TPlant::Pipe ? ": pipe"
                                                                  : ": folder link"));
      // Giving the link another owner with lchown needs root, so other runs skip this plant.
      if (plant == TPlant::ForeignFolderLink && ::geteuid() != 0) continue;  // only root plants another user's link
      testsupport::AppFolder app;
      const std::string outside = app.Path() + "outside/";
      const std::string precious = "<params><bench_bg>mine.png</bench_bg></params>";
      // The decoy has the same file name as the target, so a write that followed the link would
      // land on it.
      app.Write("outside/" + fs::path(w.file).filename().string(), precious);
      const std::string path = app.Path() + w.file;
      const std::string folder = fs::path(path).parent_path().string();
      fs::create_directories(folder);
      switch (plant) {
        case TPlant::Link: fs::create_symlink(outside + fs::path(w.file).filename().string(), path); break;
        case TPlant::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
        case TPlant::ForeignFolderLink:
          // The folder was made empty just above, so remove succeeds; the link then makes, say,
          // Config/UserConfig.Xml resolve into outside/.
          fs::remove(folder);
          fs::create_directory_symlink(outside, folder);
          ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
          break;
      }
      const TOutcome expected = plant == TPlant::ForeignFolderLink ? TOutcome::Refused
                                : plant == TPlant::Link            ? w.onLink
                                                                   : w.onPipe;
      // The program folder is set inside the child; status 0 means the write's result matched the
      // expectation, and a write blocked on a pipe is killed at the ceiling.
      const int status = testsupport::RunChildWithin(
          [&] {
            plinth::SetProgramDir(app.Path());
            return w.write(path) == (expected == TOutcome::Replaced);
          },
          10);
      EXPECT_EQ(status, 0) << (status == -SIGALRM ? "it waited" : "wrong outcome");
      std::vector<std::string> names;
      // Listing outside/ catches any file created through the link, not only a changed decoy.
      for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{fs::path(w.file).filename().string()}) << "nothing new outside";
      EXPECT_EQ(app.Read("outside/" + fs::path(w.file).filename().string()), precious) << "nothing outside changed";
      if (expected == TOutcome::Replaced) {
        // symlink_status does not follow the path, so a link left in place is not mistaken for a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      }
    }
  }
}

}  // namespace
