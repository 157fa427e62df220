// The unpacking tool: extracts into its working folder, refuses hostile archives whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <cstring>
#include <filesystem>

#include "archives.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using upgradetest::MakeArchive;
using upgradetest::TEntry;

namespace {

struct TRun {
  int exit = -1;
  std::string said;   // the last line of its standard error: its cause, when it installs nothing
  std::string after;  // the files the folder then holds, a line each ("" for none), its install lock's file left out
};

std::string LastLine(const QByteArray& text) {
  const QList<QByteArray> lines = text.trimmed().split('\n');
  return lines.isEmpty() ? std::string() : lines.last().toStdString();
}

// The line the tool ends with when it does not install: its cause for the person.
std::string Said(const std::string& cause) { return "QOB_Compress.JW: " + cause; }

// Runs the tool in folder with a small tmpfs mounted there (in a mount namespace of its own),
// under strace when inject holds an -e inject= option.
TRun UnpackOnSmallDisk(const std::string& folder, const std::string& archive, const std::string& size,
                       const std::string& inject = {}) {
  QStringList args = testsupport::PrivateMountCommand();
  args += {"sh", "-c",
           QString::fromStdString(
               "mount -t tmpfs -o size=" + size + " none '" + folder + "' && cd '" + folder +
               "' && { \"$0\" \"$@\"; rc=$?; find . -type f ! -name .Install.lock -printf '%P\\n'; exit $rc; }")};
  if (!inject.empty())
    args += {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e", QString::fromStdString(inject)};
  args += {UNPACK_TOOL, "X", "-Y", QString::fromStdString(archive)};
  QProcess p;
  p.start(args.takeFirst(), args);
  if (!p.waitForFinished(20000)) return {-1, "no end", {}};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, LastLine(p.readAllStandardError()),
          p.readAllStandardOutput().toStdString()};
}

// The install lock's file, which the tool makes in the folder it installs into.
constexpr const char* kInstallLock = ".Install.lock";

// Runs the tool in folder, with the arguments given or "X -Y <archive>".
TRun UnpackIn(const std::string& folder, const std::string& archive, QStringList args = {}) {
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(folder));
  if (args.isEmpty()) args = {"X", "-Y", QString::fromStdString(archive)};
  p.start(UNPACK_TOOL, args);
  if (!p.waitForFinished(20000)) return {-1, "no end", {}};
  std::string after;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename() != kInstallLock)
      after += fs::relative(e.path(), folder).string() + "\n";
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, LastLine(p.readAllStandardError()), after};
}

// A tar archive of one file whose header gives the size, followed by data of its own length.
std::string TarWithDeclaredSize(const std::string& name, unsigned long long size, const std::string& data) {
  std::string header(512, '\0');
  auto field = [&](size_t at, size_t width, unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), value);
    std::memcpy(&header[at], text, width - 1);
  };
  std::memcpy(&header[0], name.data(), name.size());
  field(100, 8, 0644);
  field(108, 8, 0);
  field(116, 8, 0);
  field(124, 12, size);
  field(136, 12, 0);
  header[156] = '0';
  std::memcpy(&header[257],
              "ustar\0"
              "00",
              8);
  std::memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  std::memcpy(&header[148], check, 7);
  std::string padded = data + std::string((512 - data.size() % 512) % 512, '\0');
  return header + padded + std::string(1024, '\0');
}

// A ZIP archive whose one entry inflates to data but whose headers give its size as declared.
std::string ZipWithDeclaredSize(const std::string& name, const std::string& data, uint32_t declared) {
  std::string zip = MakeArchive({TEntry::File(name, data)});
  const uint32_t real = static_cast<uint32_t>(data.size());
  auto patch = [&](const char* signature, size_t offset) {
    for (size_t at = zip.find(signature, 0, 4); at != std::string::npos; at = zip.find(signature, at + 4, 4)) {
      uint32_t value;
      std::memcpy(&value, &zip[at + offset], 4);
      if (value == real) std::memcpy(&zip[at + offset], &declared, 4);
    }
  };
  patch("PK\x03\x04", 22);  // local header
  patch("PK\x07\x08", 12);  // data descriptor
  patch("PK\x01\x02", 24);  // central directory
  return zip;
}

// The size an archive's reader sees for its first entry.
long long FirstEntrySize(const std::string& bytes) {
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  long long size = -1;
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK &&
      archive_read_next_header(a, &entry) == ARCHIVE_OK)
    size = archive_entry_size(entry);
  archive_read_free(a);
  return size;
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
    EXPECT_EQ(UnpackIn(app.Path() + "work", app.Path() + "pkg").exit, 0) << format;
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
    std::string cause;  // the person's words, the last line the tool says
  };
  const std::vector<Case> cases = {
      {"parent folder",
       {TEntry::File("../escape.txt", "x")},
       ARCHIVE_FORMAT_ZIP,
       "升级包中有不安全的文件名(../escape.txt)"},
      {"parent inside",
       {TEntry::File("a/../../escape.txt", "x")},
       ARCHIVE_FORMAT_ZIP,
       "升级包中有不安全的文件名(a/../../escape.txt)"},
      {"backslash parent",
       {TEntry::File("..\\escape.txt", "x")},
       ARCHIVE_FORMAT_ZIP,
       "升级包中有不安全的文件名(../escape.txt)"},  // the reader gives ZIP names with "/"
      {"absolute",
       {TEntry::File("/tmp/escape.txt", "x")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
       "升级包中有不安全的文件名(/tmp/escape.txt)"},
      {"drive", {TEntry::File("C:/escape.txt", "x")}, ARCHIVE_FORMAT_ZIP, "升级包中有不安全的文件名(C:/escape.txt)"},
      {"work folder",
       {TEntry::File(".install/Journal", "x")},
       ARCHIVE_FORMAT_ZIP,
       "升级包中有不安全的文件名(.install/Journal)"},
      {"control character",
       {TEntry::File("a\nb", "x")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
       "升级包中有不安全的文件名(a?b)"},
      {"symlink",
       {TEntry::Symlink("link", "/tmp")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
       "升级包中的(link)不是普通文件或文件夹"},
      {"symlink then through it",
       {TEntry::Symlink("d", ".."), TEntry::File("d/escape.txt", "x")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
       "升级包中的(d)不是普通文件或文件夹"},
      {"hard link",
       {TEntry::File("f", "x"), TEntry::Hardlink("h", "/etc/passwd")},
       ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
       "升级包中的(h)不是普通文件或文件夹"},
      {"device", {TEntry::Device("null")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, "升级包中的(null)不是普通文件或文件夹"},
      {"pipe", {TEntry::Fifo("fifo")}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, "升级包中的(fifo)不是普通文件或文件夹"},
  };
  // An install that began and was undone leaves only its journal, which keeps the reason for
  // the person.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::AppFolder app;
    fs::create_directories(app.Path() + "a/b/work");
    std::vector<TEntry> entries = {TEntry::File("first.txt", "ok")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    app.Write("pkg", MakeArchive(entries, c.format));
    const TRun run = UnpackIn(app.Path() + "a/b/work", app.Path() + "pkg");
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.said, Said(c.cause));
    for (const auto& e : fs::directory_iterator(app.Path() + "a/b/work"))
      EXPECT_EQ(e.path().filename(), kInstallLock) << "not even the harmless entry";
    EXPECT_FALSE(app.Exists("a/escape.txt"));
    EXPECT_FALSE(app.Exists("a/b/escape.txt"));
  }
}

// Sizes are bounded before anything is written: files that together exceed the limit or the
// free space of the folder's disk are refused (the disk case under a fault that would show
// any write), and an entry whose data inflates past its declared size fails at that size.
TEST(Unpack, ArchivesTooLargeForTheLimitOrTheDiskAreRefusedBeforeWriting) {
  struct Case {
    const char* name;
    std::string archive;
    std::string disk;    // a small tmpfs of this size on the folder; "": none
    std::string inject;  // a fault for strace on the small disk
    int exit;
    std::string said;
    std::string left;  // the files left
  };
  const std::string over = TarWithDeclaredSize("huge.bin", 3ULL << 30, "just a few bytes");
  ASSERT_EQ(FirstEntrySize(over), 3LL << 30);
  const std::string liar = ZipWithDeclaredSize("liar.bin", std::string(4 * 1024 * 1024, 'z'), 10);
  ASSERT_EQ(FirstEntrySize(liar), 10) << "the fixture declares 10 bytes";
  const std::vector<Case> cases = {
      {"one entry over the limit", over, "", "", 2, "升级包解压后的大小(3 GB)超过了允许的大小(2 GB)", ""},
      {"together over the free space",
       MakeArchive(
           {TEntry::File("a.bin", std::string(700 * 1024, 'a')), TEntry::File("b.bin", std::string(700 * 1024, 'b'))}),
       "1m", "inject=pwrite64:error=EIO", 4, "磁盘空间不足(解压需要 1.3 MB，只有 ", ".Install/Journal\n"},
      {"inflating past its declared size", liar, "1m", "", 2, "升级包中的文件(liar.bin)比它声明的大小(10 字节)大",
       ".Install/Journal\n"},
  };
  // An install that began and was undone leaves only its journal, which keeps the reason for
  // the person.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.disk.empty()) SKIP_WITHOUT_PRIVATE_MOUNTS();
    testsupport::AppFolder app;
    fs::create_directories(app.Path() + "work");
    app.Write("pkg", c.archive);
    const TRun run = c.disk.empty() ? UnpackIn(app.Path() + "work", app.Path() + "pkg")
                                    : UnpackOnSmallDisk(app.Path() + "work", app.Path() + "pkg", c.disk, c.inject);
    EXPECT_EQ(run.exit, c.exit) << run.said;
    EXPECT_TRUE(run.said.starts_with(Said(c.said))) << run.said;
    EXPECT_EQ(run.after, c.left) << "nothing else is left written";
  }
}

TEST(Unpack, WrongArgumentsAndUnreadableArchives) {
  testsupport::AppFolder app;
  fs::create_directories(app.Path() + "work");
  app.Write("junk.zip", "this is no archive");
  const std::string zip = MakeArchive({TEntry::File("a.txt", std::string(100000, 'a'))});
  app.Write("cut.zip", zip.substr(0, zip.size() / 2));
  ::mkfifo((app.Path() + "pipe.zip").c_str(), 0644);
  EXPECT_EQ(UnpackIn(app.Path() + "work", "", {"X"}).exit, 1);
  EXPECT_EQ(UnpackIn(app.Path() + "work", "", {"A", "-Y", "x.zip"}).exit, 1);
  struct Case {
    const char* archive;
    std::string cause;
  };
  const Case cases[] = {
      {"missing.zip", "升级包不存在"},
      {"junk.zip", "升级包已损坏或不是压缩包"},
      {"cut.zip", "升级包已损坏或不是压缩包"},
      {"pipe.zip", "升级包无法打开：它不是普通文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const TRun run = UnpackIn(app.Path() + "work", app.Path() + c.archive);
    EXPECT_EQ(run.exit, 3) << "a truncated archive is no success";
    EXPECT_EQ(run.said, Said(c.cause));
    EXPECT_EQ(run.after, "") << "nothing is left written";
  }
}

// The probe behind every test that needs a mount namespace of its own: where the machine
// gives one it says so; in a plain chroot (its / no mount point) it says why not, in the
// words the tests then print when they skip.
TEST(PrivateMounts, APlainChrootHasNoneAndSaysWhy) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();  // the chroot is made in a mount namespace of its own too
  if (::geteuid() != 0) GTEST_SKIP() << "only root can enter a chroot";
  if (!fs::is_symlink("/bin")) GTEST_SKIP() << "the system's programs do not all lie in /usr";
  EXPECT_EQ(testsupport::PrivateMountsUnavailable(), "");
  // A minimal root: the system's /usr bound in, the usual links to it; the folder itself is
  // no mount point.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const std::string r = root.path().toStdString();
  fs::create_directory(r + "/usr");
  for (const char* link : {"bin", "sbin", "lib", "lib64"})
    if (fs::is_symlink("/" + std::string(link)))
      fs::create_symlink(fs::read_symlink("/" + std::string(link)), r + "/" + link);
  const QStringList inside = {"unshare",  "-m", "sh", "-c", "mount --bind /usr \"$0/usr\" && exec chroot \"$0\" \"$@\"",
                              root.path()};
  EXPECT_EQ(testsupport::PrivateMountsUnavailable(inside),
            "unshare: cannot change root filesystem propagation: Invalid argument");
  for (const auto& e : fs::directory_iterator(r))
    if (fs::is_symlink(e.symlink_status())) fs::remove(e.path());
}

}  // namespace
