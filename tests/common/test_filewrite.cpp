// The shared atomic writer: whole-file replacement and the clean-up of temporary files that
// killed writers left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/filewrite.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A process id that no process can have (above the kernel's limit of 2^22).
const std::string kDeadPid = "99999999";

enum class Kind { File, Folder, Link };

struct Entry {
  std::string name;
  Kind kind;
  bool recent;   // changed after the test started rather than an hour before
  bool removed;  // what the clean-up must do with it
};

void Make(const fs::path& dir, const Entry& e) {
  const fs::path path = dir / e.name;
  switch (e.kind) {
    case Kind::File:
      testsupport::WriteFile(path.string(), "left over");
      break;
    case Kind::Folder:
      fs::create_directory(path);
      break;
    case Kind::Link:
      fs::create_symlink(dir / "target", path);
      return;
  }
  fs::last_write_time(path, fs::file_time_type::clock::now() + (e.recent ? 1h : -1h));
}

TEST(FileWrite, FirstWriteIntoAFolderRemovesStaleTemporaryFiles) {
  testsupport::AppFolder app;
  const fs::path dir = fs::path(app.Path()) / "LKLOG";
  fs::create_directories(dir);
  testsupport::WriteFile((dir / "target").string(), "x");
  const std::string own = std::to_string(::getpid());
  const Entry entries[] = {
      {".Behavior.xml." + kDeadPid + ".3.tmp", Kind::File, false, true},
      {".20240305143000_Behavior.xml." + kDeadPid + ".0.tmp", Kind::File, false, true},
      {".a.b." + kDeadPid + ".12.tmp", Kind::File, false, true},
      {".recent.xml." + kDeadPid + ".1.tmp", Kind::File, true, false},
      {".own.xml." + own + ".1.tmp", Kind::File, false, false},
      {".live.xml.1.1.tmp", Kind::File, false, false},  // process 1 always runs
      {".folder.xml." + kDeadPid + ".4.tmp", Kind::Folder, false, false},
      {".link.xml." + kDeadPid + ".5.tmp", Kind::Link, false, false},
      {".Behavior.xml.tmp", Kind::File, false, false},
      {"Behavior.xml." + kDeadPid + ".3.tmp", Kind::File, false, false},
      {".Behavior.xml." + kDeadPid + ".x.tmp", Kind::File, false, false},
      {".Behavior.xml.abc.3.tmp", Kind::File, false, false},
      {"." + kDeadPid + ".3.tmp", Kind::File, false, false},
      {".Behavior.xml." + kDeadPid + ".3.tmp.bak", Kind::File, false, false},
      {"Behavior.xml.20240305143000.damaged", Kind::File, false, false},
  };
  for (const Entry& e : entries) Make(dir, e);

  common::ReplaceFile((dir / "Behavior.xml").string(), "new");
  EXPECT_EQ(testsupport::ReadFile((dir / "Behavior.xml").string()), "new");
  for (const Entry& e : entries) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / e.name)), e.removed) << e.name;

  // Once per folder and process: a later write does not look again.
  const Entry late{".late.xml." + kDeadPid + ".9.tmp", Kind::File, false, true};
  Make(dir, late);
  common::ReplaceFile((dir / "Behavior.xml").string(), "newer");
  EXPECT_TRUE(fs::exists(dir / late.name));
  common::RemoveStaleTemporaries(dir.string() + "/");
  EXPECT_FALSE(fs::exists(dir / late.name));

  // Another folder is cleaned on its own first write.
  const fs::path other = fs::path(app.Path()) / "Config";
  fs::create_directories(other);
  Make(other, {".Settings.ini." + kDeadPid + ".2.tmp", Kind::File, false, true});
  common::ReplaceFile((other / "Settings.ini").string(), "[a]");
  EXPECT_FALSE(fs::exists(other / (".Settings.ini." + kDeadPid + ".2.tmp")));
}

}  // namespace
