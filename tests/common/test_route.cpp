// Folders beside the program and the Windows-style path functions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/route.h"
#include "plinth/files.h"
#include "testsupport.h"

namespace {

using namespace common;

// One row of the CombinePath table: the base folder, the path taken relative to it, and the exact
// text expected back.
struct CombineCase {
  const char* base;
  const char* relative;
  const char* expected;
};

class CombinePathTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombinePathTest, Resolves) {
  const CombineCase& c = GetParam();
  EXPECT_EQ(CombinePath(c.base, c.relative), c.expected) << "base " << c.base << ", relative " << c.relative;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CombinePathTest,
    ::testing::Values(
        // Relative paths below a drive folder.
        CombineCase{R"(C:\App\)", R"(Plugins\x.dll)", R"(C:\App\Plugins\x.dll)"},
        CombineCase{R"(C:\App\)", R"(.\x.dll)", R"(C:\App\x.dll)"},
        CombineCase{R"(C:\App\)", R"(..\x.dll)", R"(C:\x.dll)"},
        CombineCase{R"(C:\App)", R"(x.dll)", R"(C:\App\x.dll)"},
        CombineCase{R"(C:\App\Sub\)", R"(..\..\x.dll)", R"(C:\x.dll)"},
        CombineCase{R"(C:\)", R"(..\x.dll)", R"(C:\x.dll)"},
        CombineCase{"C:/App/", "Plugins/x.dll", R"(C:\App\Plugins\x.dll)"},
        // Rooted relative paths go to the drive, the share's server or the web host.
        CombineCase{R"(C:\App\Sub\)", R"(\x.dll)", R"(C:\x.dll)"},
        CombineCase{R"(\\srv\share\dir)", R"(\x)", R"(\\srv\x)"}, CombineCase{R"(\\srv)", R"(\x)", R"(\\srv\x)"},
        CombineCase{"web://h/a/b", R"(\x)", "web://h/x"}, CombineCase{"web://h", R"(\x)", "web://h/x"},
        CombineCase{"web://h/a/b/", R"(..\x)", "web://h/a/x"}, CombineCase{"web://h/a/", "b/c", "web://h/a/b/c"},
        CombineCase{"App", R"(\x)", R"(\x)"}, CombineCase{"App", "/x", "/x"},
        // Absolute relative paths come back unchanged.
        CombineCase{R"(C:\App\)", R"(D:\y)", R"(D:\y)"}, CombineCase{R"(C:\App\)", R"(\\srv\y)", R"(\\srv\y)"},
        CombineCase{R"(C:\App\)", "web://y", "web://y"}, CombineCase{"web://h/a/", "http://other/z", "http://other/z"},
        // C:/y is not absolute as received.
        CombineCase{R"(C:\App\)", "C:/y", R"(C:\App\C:\y)"},
        // "..\" anywhere cuts one level and the first three characters.
        CombineCase{R"(C:\App\)", R"(a\..\b)", R"(C:\.\b)"},
        // A base without "\" or ":" that loses a level leaves R alone.
        CombineCase{"App", R"(..\x)", "x"},
        // Empty parts.
        CombineCase{"", R"(a\b)", R"(a\b)"}, CombineCase{R"(C:\App\)", "", R"(C:\App\)"}, CombineCase{"", "", ""}));

struct TextCase {
  const char* input;
  const char* expected;
};

class AddBackslashTest : public ::testing::TestWithParam<TextCase> {};

// AddBackslash trims spaces, tabs, CR and LF at both ends and then appends "\" unless the text
// already ends with one. A trailing "/" does not count, so "C:/App/" gains "\", and blank input
// stays empty.
TEST_P(AddBackslashTest, Appends) { EXPECT_EQ(AddBackslash(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, AddBackslashTest,
                         ::testing::Values(TextCase{R"(  C:\App  )", R"(C:\App\)"},
                                           TextCase{R"(C:\App\)", R"(C:\App\)"},
                                           TextCase{"\t\r\nC:\\App\n", R"(C:\App\)"}, TextCase{"", ""},
                                           TextCase{" \t ", ""}, TextCase{"C:/App/", R"(C:/App/\)"},
                                           // UTF-8 text keeps its bytes above 0x7F.
                                           TextCase{"C:\\应用", "C:\\应用\\"}));

class TrimTrailingSlashTest : public ::testing::TestWithParam<TextCase> {};

// Only one separator is removed: "C:\App\\" keeps one backslash. Surrounding spaces are trimmed
// first, and a lone "\" becomes empty.
TEST_P(TrimTrailingSlashTest, RemovesOne) { EXPECT_EQ(TrimTrailingSlash(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, TrimTrailingSlashTest,
                         ::testing::Values(TextCase{R"(C:\App\\)", R"(C:\App\)"}, TextCase{R"(C:\App\)", R"(C:\App)"},
                                           TextCase{"C:/App/", "C:/App"}, TextCase{" C:\\App\\ ", R"(C:\App)"},
                                           TextCase{R"(C:\App)", R"(C:\App)"}, TextCase{"\\", ""}, TextCase{"", ""}));

// The byte 0xFF, negative where char is signed, must still find the bit set for 255, and '\0' must
// not match an empty slot.
TEST(InCharSet, TestsMembershipOfEveryByte) {
  TCharSet set;
  set.set('a');
  set.set(0xFF);
  EXPECT_TRUE(InCharSet('a', set));
  EXPECT_TRUE(InCharSet(static_cast<char>(0xFF), set));
  EXPECT_FALSE(InCharSet('b', set));
  EXPECT_FALSE(InCharSet('\0', set));
}

// Every getter is GetAppPath plus a fixed tail with forward slashes, and each folder ends in "/".
TEST(Folders, DeriveFromTheProgramFolder) {
  testsupport::AppFolder app;
  const std::string& a = app.Path();
  EXPECT_EQ(GetAppPath(), a);
  EXPECT_EQ(GetPluginsPath(), a + "Plugins/");
  EXPECT_EQ(GetPicturesPath(), a + "Pictures/");
  EXPECT_EQ(GetConfigPath(), a + "Config/");
  EXPECT_EQ(GetPngPackFile(), a + "Config/pngs.sys");
  EXPECT_EQ(GetSysConfigFile(), a + "Config/SysConfig.Xml");
  EXPECT_EQ(GetUserConfigFile(), a + "Config/UserConfig.Xml");
  EXPECT_EQ(GetIssueFile(), a + "Plugins/Appstore/Issue.xml");
  // Only the log and download folders are made on demand.
  EXPECT_FALSE(app.Exists("Plugins"));
  // Asking for the Plugins or Config paths leaves the disk untouched.
  EXPECT_FALSE(app.Exists("Config"));
}

TEST(Folders, LogAndDownloadFoldersAreCreatedWhenMissing) {
  testsupport::AppFolder app;
  EXPECT_FALSE(app.Exists("Log"));
  EXPECT_EQ(GetLogPath(), app.Path() + "Log/");
  EXPECT_TRUE(std::filesystem::is_directory(app.Path() + "Log"));
  // The folder is removed between calls, and the next call makes it again, so the getter checks
  // the disk on each call.
  std::filesystem::remove(app.Path() + "Log");
  EXPECT_EQ(GetLogPath(), app.Path() + "Log/");
  EXPECT_TRUE(std::filesystem::is_directory(app.Path() + "Log"));

  EXPECT_EQ(GetDownloadPath(), app.Path() + "Download/");
  EXPECT_TRUE(std::filesystem::is_directory(app.Path() + "Download"));
}

// With "log" already present, GetLogPath makes no second "Log". Whatever path it returns is one
// plinth::DirExists accepts.
TEST(Folders, AnExistingFolderInOtherCaseIsUsed) {
  testsupport::AppFolder app;
  std::filesystem::create_directory(app.Path() + "log");
  GetLogPath();
  EXPECT_FALSE(std::filesystem::exists(app.Path() + "Log"));
  EXPECT_TRUE(plinth::DirExists(GetLogPath()));
}

// Backslashes in the argument act as separators, and every missing level down to c is made. A
// second call on existing folders raises nothing.
TEST(ForceDir, CreatesEveryMissingParent) {
  testsupport::AppFolder app;
  ForceDir(app.Path() + R"(a\b\c)");
  EXPECT_TRUE(std::filesystem::is_directory(app.Path() + "a/b/c"));
  ForceDir(app.Path() + "a/b/c");  // already there
  EXPECT_TRUE(std::filesystem::is_directory(app.Path() + "a/b/c"));
}

// A regular file in the way, or an empty path, makes no folder and raises nothing.
TEST(ForceDir, IgnoresAFolderThatCannotBeMade) {
  testsupport::AppFolder app;
  app.Write("file", "x");
  EXPECT_NO_THROW(ForceDir(app.Path() + "file/sub"));
  EXPECT_FALSE(std::filesystem::exists(app.Path() + "file/sub"));
  EXPECT_NO_THROW(ForceDir(""));
}

}  // namespace
