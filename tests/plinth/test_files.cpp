// Which file a program name that a setting holds stands for: a bare name is looked up on
// PATH (the unpacking tool builds this in without Qt), a path is taken in the program folder
// or as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plinth/files.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh tree under the test temp dir, named by process id. Programs sit in b, c
// and app/tools, a/tool is not executable and c/tool is a folder. The program folder is root/app/,
// so relative names resolve there. TearDown restores PATH and clears the program folder, so later
// tests see neither.
class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    root_ = fs::path(testing::TempDir()) / ("program-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"a", "b", "c/tool", "app/tools"}) fs::create_directories(root_ / dir);
    Program("b/tool");
    Program("c/other");
    Program("app/tools/browser");
    testsupport::WriteFile((root_ / "a/tool").string(), "not a program\n");  // not executable
    plinth::SetProgramDir((root_ / "app").string() + "/");
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    plinth::SetProgramDir("");
    fs::remove_all(root_);
  }
  // Mode 0755 makes the script executable, unlike a/tool, which keeps the default mode and so must
  // be passed over.
  void Program(const std::string& name) {
    testsupport::WriteFile((root_ / name).string(), "#!/bin/sh\n");
    ::chmod((root_ / name).c_str(), 0755);
  }
  std::string In(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  std::string savedPath_;
};

TEST_F(ProgramFiles, ABareNameIsTheFirstProgramOfThatNameOnPath) {
  struct Case {
    const char* what;
    std::string path;
    std::string name;
    std::string file;
  };
  // In the first case c/tool is a folder and a/tool cannot be run, so the lookup goes on to b. An
  // empty PATH or name finds nothing. A name with a slash is taken in the program folder, or as it
  // is when absolute, whatever PATH holds.
  const Case cases[] = {
      {"a file that cannot be run and a folder are passed over", In("a") + ":" + In("c") + ":" + In("b"), "tool",
       In("b/tool")},
      {"the first folder that holds it wins", In("c") + ":" + In("b") + ":" + In("a"), "other", In("c/other")},
      {"empty entries are passed over", "::" + In("b") + ":", "tool", In("b/tool")},
      {"no folder holds it", In("a") + ":" + In("c"), "tool", ""},
      {"PATH is empty", "", "tool", ""},
      {"an empty name", In("b"), "", ""},
      {"a relative path is in the program folder", In("b"), "tools/browser", In("app/tools/browser")},
      {"an absolute path stays", In("b"), In("c/other"), In("c/other")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(plinth::ProgramFile(c.name), c.file);
  }
  ::unsetenv("PATH");
  // An unset PATH gives the same empty result as an empty one.
  EXPECT_EQ(plinth::ProgramFile("tool"), "") << "without PATH";
}

}  // namespace
