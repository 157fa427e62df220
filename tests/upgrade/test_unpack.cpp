// The unpacking tool: extracts into its working folder, refuses hostile archives whole.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "archives.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using upgradetest::MakeArchive;
using upgradetest::TEntry;

namespace {

int Unpack(const std::string& folder, const std::string& archive, QStringList args = {}) {
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(folder));
  if (args.isEmpty()) args = {"X", "-Y", QString::fromStdString(archive)};
  p.start(UNPACK_TOOL, args);
  if (!p.waitForFinished(20000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

TEST(Unpack, ExtractsZipAndTarIntoTheWorkingFolder) {
  for (int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}) {
    testsupport::AppFolder app;
    fs::create_directories(app.Path() + "work");
    app.Write("work/apps/old.txt", "old");
    app.Write("pkg", MakeArchive({TEntry::Dir("apps/"), TEntry::File("apps/1001/main.lua", "print(1)\n"),
                                  TEntry::File("apps\\1001\\Upgrade.txt", "[upgrade]\nver=2\n"),
                                  TEntry::File("./apps/old.txt", "new")},
                                 format));
    EXPECT_EQ(Unpack(app.Path() + "work", app.Path() + "pkg"), 0) << format;
    EXPECT_EQ(app.Read("work/apps/1001/main.lua"), "print(1)\n");
    EXPECT_EQ(app.Read("work/apps/1001/Upgrade.txt"), "[upgrade]\nver=2\n") << "backslashes are folders";
    EXPECT_EQ(app.Read("work/apps/old.txt"), "new") << "-Y replaces";
  }
}

TEST(Unpack, HostileArchivesAreRefusedWithoutWritingAnything) {
  struct Case {
    const char* name;
    std::vector<TEntry> entries;
    int format;
  };
  const std::vector<Case> cases = {
      {"parent folder", {TEntry::File("../escape.txt", "x")}, ARCHIVE_FORMAT_ZIP},
      {"parent inside", {TEntry::File("a/../../escape.txt", "x")}, ARCHIVE_FORMAT_ZIP},
      {"backslash parent", {TEntry::File("..\\escape.txt", "x")}, ARCHIVE_FORMAT_ZIP},
      {"absolute", {TEntry::File("/tmp/escape.txt", "x")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
      {"drive", {TEntry::File("C:/escape.txt", "x")}, ARCHIVE_FORMAT_ZIP},
      {"symlink", {TEntry::Symlink("link", "/tmp")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
      {"symlink then through it", {TEntry::Symlink("d", ".."), TEntry::File("d/escape.txt", "x")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
      {"hard link", {TEntry::File("f", "x"), TEntry::Hardlink("h", "/etc/passwd")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
      {"device", {TEntry::Device("null")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
      {"pipe", {TEntry::Fifo("fifo")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::AppFolder app;
    fs::create_directories(app.Path() + "a/b/work");
    std::vector<TEntry> entries = {TEntry::File("first.txt", "ok")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    app.Write("pkg", MakeArchive(entries, c.format));
    EXPECT_EQ(Unpack(app.Path() + "a/b/work", app.Path() + "pkg"), 2);
    EXPECT_TRUE(fs::is_empty(app.Path() + "a/b/work")) << "not even the harmless entry";
    EXPECT_FALSE(app.Exists("a/escape.txt"));
    EXPECT_FALSE(app.Exists("a/b/escape.txt"));
  }
}

TEST(Unpack, WrongArgumentsAndUnreadableArchives) {
  testsupport::AppFolder app;
  app.Write("junk.zip", "this is no archive");
  EXPECT_EQ(Unpack(app.Path(), "", {"X"}), 1);
  EXPECT_EQ(Unpack(app.Path(), "", {"A", "-Y", "x.zip"}), 1);
  EXPECT_EQ(Unpack(app.Path(), app.Path() + "missing.zip"), 3);
  EXPECT_EQ(Unpack(app.Path(), app.Path() + "junk.zip"), 3);
  const std::string zip = MakeArchive({TEntry::File("a.txt", std::string(100000, 'a'))});
  app.Write("cut.zip", zip.substr(0, zip.size() / 2));
  EXPECT_NE(Unpack(app.Path() + "", app.Path() + "cut.zip"), 0) << "a truncated archive is no success";
}

}  // namespace
