// The pieces without network: the resume file, parameter splitting, package names, the
// check's mode table, the change log, the catalogue lookup and the worker's pending list.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <mutex>

#include "catalogue.h"
#include "common/route.h"
#include "common/textcodec.h"
#include "downloader.h"
#include "frm_download.h"
#include "frm_upgrade.h"
#include "package_job.h"
#include "status.h"
#include "testsupport.h"
#include "upgrade.h"

using namespace upgrade;

namespace {

// A download of 100 bytes in three parts that cover 0–39, 40–79 and 80–99 exactly. Each part is
// {start, end, count, url}, and 10, 40 and 0 bytes of them have arrived, so the sample is valid
// but not complete.
TDownloadStatus Sample() {
  TDownloadStatus s;
  s.url = "http://h/下载/a.zip";
  s.length = 100;
  s.parts = {{0, 39, 10, s.url}, {40, 79, 40, s.url}, {80, 99, 0, s.url}};
  return s;
}

TEST(Status, WrittenFileReadsBackAndValidates) {
  testsupport::AppFolder app;
  const TDownloadStatus s = Sample();
  const std::string file = app.Path() + "a.zip.Status";
  ASSERT_TRUE(SaveStatus(file, s));
  // The status file is written in GBK, so it is decoded before the address with Chinese characters
  // is searched for.
  const std::string text = common::FromGbk(testsupport::ReadFile(file));
  EXPECT_NE(text.find("[GLOBAL]\r\nUrl=http://h/下载/a.zip\r\nContentLength=100\r\nPartCount=3\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("[PART_1]\r\nStartOffset=40\r\nEndOffset=79\r\nDataCount=40\r\nURL=http://h/下载/a.zip\r\n"),
            std::string::npos);
  TDownloadStatus back;
  std::string why;
  ASSERT_TRUE(LoadStatus(file, s.url, back, &why)) << why;
  EXPECT_EQ(back.length, 100);
  ASSERT_EQ(back.parts.size(), 3u);
  EXPECT_EQ(back.parts[1].count, 40);
  // Received sums the part counts: 10 + 40 + 0 = 50.
  EXPECT_EQ(back.Received(), 50);
  EXPECT_FALSE(back.Complete());
  // LoadStatus refuses a file whose recorded address differs from the one asked for, even though
  // the file itself is well formed.
  EXPECT_FALSE(LoadStatus(file, "http://h/other.zip", back)) << "another address";
}

// The entity tag, the last-modified text and a per-part check value all survive a save and load. A
// part without a check keeps hasCheck false.
TEST(Status, ValidatorsAndChecksReadBackAndOlderFilesStillLoad) {
  testsupport::AppFolder app;
  TDownloadStatus s = Sample();
  s.etag = "W/\"abc 1\"";
  s.lastModified = "Mon, 04 May 2026 10:00:00 GMT";
  s.parts[1].hasCheck = true;
  s.parts[1].check = 0x0a0b0c0d;
  const std::string file = app.Path() + "a.zip.Status";
  ASSERT_TRUE(SaveStatus(file, s));
  TDownloadStatus back;
  std::string why;
  ASSERT_TRUE(LoadStatus(file, s.url, back, &why)) << why;
  EXPECT_EQ(back.etag, s.etag);
  EXPECT_EQ(back.lastModified, s.lastModified);
  EXPECT_TRUE(back.parts[1].hasCheck);
  EXPECT_EQ(back.parts[1].check, 0x0a0b0c0du);
  EXPECT_FALSE(back.parts[0].hasCheck);
  // A file of the older form: no validators, no checks.
  testsupport::WriteFile(file,
                         "[GLOBAL]\r\nUrl=http://h/a\r\nContentLength=10\r\nPartCount=1\r\n"
                         "[PART_0]\r\nStartOffset=0\r\nEndOffset=9\r\nDataCount=4\r\nURL=http://h/a\r\n");
  // A file with no validator keys and no check keys still loads: the validators come back empty
  // and no part has a check.
  ASSERT_TRUE(LoadStatus(file, "http://h/a", back, &why)) << why;
  EXPECT_EQ(back.etag, "");
  EXPECT_EQ(back.lastModified, "");
  EXPECT_EQ(back.parts[0].count, 4);
  EXPECT_FALSE(back.parts[0].hasCheck);
  // A validator that cannot be sent back is refused.
  s.etag = "a\x01";
  // An entity tag holding a control character does not make the save fail; it is simply left out
  // of the file, so it reads back empty.
  ASSERT_TRUE(SaveStatus(file, s));
  ASSERT_TRUE(LoadStatus(file, s.url, back, &why)) << why;
  EXPECT_EQ(back.etag, "") << "not written";
}

// Each case alters one thing in the sample and expects ValidateStatus to accept or refuse it. The
// reason comes back through why.
TEST(Status, ValidationTable) {
  struct Case {
    const char* name;
    void (*change)(TDownloadStatus&);
    bool valid;
  };
  // The numbers, traced against the sample: a start of 39 overlaps part 0, which ends at 39. A
  // start of 41 leaves byte 40 uncovered. An end of 98 leaves byte 99 uncovered, and an end of 100
  // lies past a length of 100. A count of 21 exceeds the 20 bytes of 80–99.
  const Case cases[] = {
      {"as written", [](TDownloadStatus&) {}, true},
      {"parts in any order", [](TDownloadStatus& s) { std::swap(s.parts[0], s.parts[2]); }, true},
      {"no length", [](TDownloadStatus& s) { s.length = 0; }, false},
      {"overlap", [](TDownloadStatus& s) { s.parts[1].start = 39; }, false},
      {"gap", [](TDownloadStatus& s) { s.parts[1].start = 41; }, false},
      {"short of the end", [](TDownloadStatus& s) { s.parts[2].end = 98; }, false},
      {"beyond the end", [](TDownloadStatus& s) { s.parts[2].end = 100; }, false},
      {"count above part", [](TDownloadStatus& s) { s.parts[2].count = 21; }, false},
      {"negative count", [](TDownloadStatus& s) { s.parts[0].count = -1; }, false},
      {"reversed range", [](TDownloadStatus& s) { s.parts[0].end = -1; }, false},
      {"part address", [](TDownloadStatus& s) { s.parts[1].url = "http://h/b.zip"; }, false},
      {"no parts", [](TDownloadStatus& s) { s.parts.clear(); }, false},
      {"too many parts",
       [](TDownloadStatus& s) {
         // kMaxStatusParts + 1 one-byte parts cover the whole length exactly, so only the number
         // of parts can make this case invalid.
         s.length = kMaxStatusParts + 1;
         s.parts.clear();
         for (int i = 0; i <= kMaxStatusParts; ++i) s.parts.push_back({i, i, 0, s.url});
       },
       false},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh sample, so the changes never add up.
    TDownloadStatus s = Sample();
    c.change(s);
    std::string why;
    EXPECT_EQ(ValidateStatus(s, s.url, &why), c.valid) << c.name << ": " << why;
  }
}

// Only "bytes a-b/n" with a numeric total is accepted. The start, end and total come back through
// the three outputs.
TEST(ContentRange, OnlyTheExactFormIsAccepted) {
  int64_t a = 0, b = 0, n = 0;
  EXPECT_TRUE(ParseContentRange("bytes 10-19/100", a, b, n));
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 19);
  EXPECT_EQ(n, 100);
  // Refused: an unknown total, the unsatisfied form, a reversed range, an end equal to the total,
  // another unit, a negative start, trailing text, and the empty string.
  for (const char* bad : {"bytes 10-19/*", "bytes */100", "bytes 20-10/100", "bytes 10-100/100", "items 1-2/3",
                          "bytes -1-2/3", "bytes 1-2/3x", ""})
    EXPECT_FALSE(ParseContentRange(bad, a, b, n)) << bad;
}

// Text is split on runs of spaces, and double quotes group a word that holds spaces. Empty input
// gives no arguments at all.
TEST(Params, SplitIntoArgumentsWithoutAShell) {
  EXPECT_EQ(SplitParams(""), std::vector<std::string>{});
  EXPECT_EQ(SplitParams("/S /D=x"), (std::vector<std::string>{"/S", "/D=x"}));
  EXPECT_EQ(SplitParams("a \"b c\"  d"), (std::vector<std::string>{"a", "b c", "d"}));
  // Shell syntax comes through as literal arguments; nothing in it is interpreted.
  EXPECT_EQ(SplitParams("; rm -rf / `x` $(y)"), (std::vector<std::string>{";", "rm", "-rf", "/", "`x`", "$(y)"}));
}

TEST(Names, OnlyPlainFileNamesAreAccepted) {
  // Dots inside a name are allowed. Names that are empty, ".", "..", hold either kind of
  // separator, or hold a control character are refused.
  for (const char* ok : {"a.zip", "升级包.exe", "x..y"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "a\nb"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(Check, ModeTable) {
  struct Row {
    bool main, silent, force;
    int mode;
  };
  // Read from the rows: main with force gives 3, and main silent without force gives 2. Main alone
  // gives 1, silent without main gives 1, and neither main nor silent gives 0, whatever force is.
  const Row rows[] = {{true, true, true, 3},   {true, true, false, 2},  {true, false, true, 3},
                      {true, false, false, 1}, {false, true, true, 1},  {false, true, false, 1},
                      {false, false, true, 0}, {false, false, false, 0}};
  for (const Row& r : rows) EXPECT_EQ(CheckMode(r.main, r.silent, r.force), r.mode) << r.main << r.silent << r.force;
}

TEST(Check, ChangeLog) {
  testsupport::AppFolder app;
  struct Case {
    const char* name;
    std::string text;
    QStringList log;
  };
  // The first entry comes from the ver value, with its v in any case written as "Ver " (v2.1
  // becomes "Ver 2.1", 2.V1 becomes "2.Ver 1"). The lines after the "Ver … Build" marker follow
  // it. A marker on the last line adds an empty entry, and with no marker the last line is used.
  const Case cases[] = {
      {"lines after the marker",
       "[upgrade]\r\nver=v2.1\r\n; Ver 2.1 Build 7\r\nfixed a\r\nfixed b\r\n",
       {"Ver 2.1", "fixed a", "fixed b"}},
      {"marker last", "[upgrade]\r\nver=2.V1\r\nVER 3 build", {"2.Ver 1", ""}},
      {"marker last with line end", "[upgrade]\r\nver=V3\r\nver 3 BUILD 1\r\n", {"Ver 3", ""}},
      {"no marker", "[upgrade]\r\nver=9\r\nlast line", {"9", "last line"}},
      {"chinese", common::ToGbk("[upgrade]\r\nver=1\r\nVER 1 BUILD 2\r\n修正错误\r\n"), {"1", "修正错误"}},
  };
  for (const Case& c : cases) {
    app.Write("u.ini", c.text);
    QStringList log;
    ASSERT_TRUE(LoadChangeLog(app.Path() + "u.ini", log)) << c.name;
    EXPECT_EQ(log, c.log) << c.name << ": " << log.join("|").toStdString();
  }
  // When the file is missing, the function returns false and leaves the caller's list as it was.
  QStringList unchanged{"x"};
  EXPECT_FALSE(LoadChangeLog(app.Path() + "none.ini", unchanged));
  EXPECT_EQ(unchanged, QStringList{"x"});
}

TEST(Catalogue, FirstMatchingAppAtAnyDepth) {
  testsupport::AppFolder app;
  // With no Issue.xml written yet, the lookup fails.
  EXPECT_FALSE([] {
    TCatalogueApp a;
    return LookupCatalogueApp("1", a);
  }()) << "no catalogue";
  // The element name is matched in any letter case and at any depth, and the first match wins over
  // the later app with id 7. The ver value is upper-cased, and sha256 is trimmed and lower-cased.
  app.Write("Plugins/Appstore/Issue.xml",
            common::ToGbk("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<issue><cat><APP id=\"7\" name=\"税\" "
                          "ver=\"1.0a\" url=\"http://x/7.exe\" params=\"/S\" sha256=\" AB \"/></cat>"
                          "<app id=\"7\" name=\"second\"/></issue>"));
  TCatalogueApp a;
  ASSERT_TRUE(LookupCatalogueApp("7", a));
  EXPECT_EQ(a.name, "税");
  EXPECT_EQ(a.ver, "1.0A");
  EXPECT_EQ(a.url, "http://x/7.exe");
  EXPECT_EQ(a.params, "/S");
  EXPECT_EQ(a.sha256, "ab");
  EXPECT_FALSE(LookupCatalogueApp("8", a));
}

// Add refuses a description that is already pending or running, comparing its path without regard
// to case. An item whose request carries reback_method is queued even so.
TEST(Worker, PendingDescriptionsAreNotQueuedTwice) {
  std::mutex m;
  std::vector<std::string> checked;
  std::atomic<bool> release{false}, taken{false};
  {
    TUpthrd worker([&](TDownload_Upfile& item) {
      taken = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard g(m);
      checked.push_back(item.path);
    });
    auto item = [](const char* p) {
      auto i = std::make_unique<TDownload_Upfile>();
      i->path = p;
      return i;
    };
    EXPECT_TRUE(worker.Add(item("/a/Upgrade.txt")));
    // The first batch is taken at once and blocks; these wait as one batch.
    EXPECT_TRUE(QTest::qWaitFor([&] { return taken.load(); }, 10000));
    EXPECT_TRUE(worker.Add(item("/b/Upgrade.txt")));
    EXPECT_FALSE(worker.Add(item("/B/upgrade.TXT"))) << "same description, other case";
    EXPECT_FALSE(worker.Add(item("/a/Upgrade.txt"))) << "a second click while it runs does nothing";
    auto waiting = item("/a/Upgrade.txt");
    waiting->request.SetInt(upgrade::keys::kRebackMethod, 1);
    EXPECT_TRUE(worker.Add(std::move(waiting))) << "a request that waits for a report is queued again";
    release = true;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          std::lock_guard g(m);
          return checked.size() == 3;
        },
        20000));
  }  // joined here
  // Three items are checked in the order of the accepted additions: the first /a, then /b, then
  // the waiting /a.
  EXPECT_EQ(checked, (std::vector<std::string>{"/a/Upgrade.txt", "/b/Upgrade.txt", "/a/Upgrade.txt"}));
}

// Paths in messages: the Windows text forms the plug-in works with, shown in native form.
TEST(Messages, PathsAreShownInNativeForm) {
  // Backslashes become slashes in file paths, but a URL is left untouched. Empty input stays
  // empty.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\\tmp\\app\\", "/tmp/app/"},
      {"/tmp/app/apps\\1001\\main.lua", "/tmp/app/apps/1001/main.lua"},
      {"Download\\升级.ini", "Download/升级.ini"},
      {"http://h/a\\b.zip", "http://h/a\\b.zip"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(common::DisplayPath(in), out) << in;
}

}  // namespace
