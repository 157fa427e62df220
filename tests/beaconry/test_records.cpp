// Counting uses in the record files of LKLOG/.
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "automation/registry.h"
#include "beaconry/plugin_beaconry.h"
#include "beaconry/records.h"
#include "common/log.h"
#include "common/textcodec.h"
#include "common/xmldoc.h"
#include "fixture.h"
#include "plinth/errors.h"

namespace fs = std::filesystem;
using namespace beaconry_test;
using beaconry::TPluginBeaconry;

namespace {

// A record file of user "0" holding function A used count times on 5 March 2024, padded
// with line ends after the root to exactly size bytes (when size is given).
std::string RecordFile(int count, size_t size = 0) {
  // RecordFileOf gives the smallest well-formed file for the count. Padding with line ends after
  // the root changes only the byte size and keeps the XML loadable. EXPECT_LT reports a requested
  // size that the unpadded text already reaches.
  std::string text = RecordFileOf({{"A", count}});
  // A size of 0 means no padding. The rotation tests pass 7299 to 7301 bytes to sit on either side
  // of the limit.
  if (size) {
    EXPECT_LT(text.size(), size);
    text.append(size - text.size(), '\n');
  }
  return text;
}

// The uses counted in the record files ("*.xml") of the folder; the names of all its
// entries but the lock file go to names.
long CountedUses(const std::string& dir, std::vector<std::string>& names) {
  // Only entries ending in ".xml" add to the count. Every other entry (".tmp", ".damaged" and the
  // like) still goes to names, so callers can check that none of those were left.
  long counted = 0;
  names.clear();
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The lock file is skipped entirely. It never counts as a use, and the name lists the tests
    // compare stay free of it.
    if (name == beaconry::kRecordLockFile) continue;
    names.push_back(name);
    // extension() keeps the dot and compares case-sensitively, so an upper-case ".XML" would not
    // be counted here.
    if (e.path().extension() == ".xml") counted += UsesInFile(e.path().string());
  }
  return counted;
}

// The helpers work relative to RecordDir(). Clear removes the whole record folder, so the next use
// must create the folder again as well as the file.
class Records : public BeaconryTest {
 protected:
  std::string Read(const std::string& name) const { return testsupport::ReadFile(RecordDir() + name); }
  void Write(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFile(RecordDir() + name, bytes);
  }
  // remove_all on a folder that does not exist removes nothing and does not throw, so Clear can
  // open every case.
  void Clear() const { fs::remove_all(RecordDir()); }
};

// The fixture's clock stands at 5 March 2024, 14:30:00 (the stamp 20240305143000 in the rotation
// tests). That is why the day attribute here is 20240305. Every field the report does not set is
// written as "0".
TEST_F(Records, FirstUseWritesTheWholeLayout) {
  EXPECT_FALSE(fs::exists(RecordDir()));
  TPluginBeaconry plugin;
  plugin.RecordUse(Use("S2S007S001S001S001"));
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{"Behavior.xml"});
  // The layout is compared byte for byte: CRLF line ends, two-space indents, and the element order
  // shown.
  EXPECT_EQ(Read("Behavior.xml"),
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
            "<Behavior>\r\n"
            "  <Data>\r\n"
            "    <FProductID>1</FProductID>\r\n"
            "    <FProductVer>2.1.0</FProductVer>\r\n"
            "    <FProductRegNO>0</FProductRegNO>\r\n"
            "    <FAccountName>0</FAccountName>\r\n"
            "    <FAccountUser>0</FAccountUser>\r\n"
            "    <FLKUser>0</FLKUser>\r\n"
            "    <FAdditionalInfo>0</FAdditionalInfo>\r\n"
            "    <FOperationDays FOperationDay=\"20240305\">\r\n"
            "      <FFunctions FFunctionKey=\"S2S007S001S001S001\" FOperationCount=\"1\"/>\r\n"
            "    </FOperationDays>\r\n"
            "  </Data>\r\n"
            "</Behavior>\r\n");
}

TEST_F(Records, SequencesOfUses) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> uses;  // day after 5 March, function key
    std::string expected;
  };
  // Summary strings read "user|day:key=count,...;nextday:...". Separate records are joined with "
  // / ", as LoadedFiles shows.
  const Case cases[] = {
      {"first use", {{0, "A"}}, "0|20240305:A=1"},
      {"the same function twice on one day", {{0, "A"}, {0, "A"}}, "0|20240305:A=2"},
      {"two functions on one day", {{0, "A"}, {0, "B"}, {0, "A"}}, "0|20240305:A=2,B=1"},
      {"the next day", {{0, "A"}, {1, "A"}}, "0|20240305:A=1;20240306:A=1"},
      {"the next day, then more of the first", {{0, "A"}, {1, "B"}, {1, "B"}}, "0|20240305:A=1;20240306:B=2"},
      {"a key with Chinese text", {{0, "功能"}, {0, "功能"}}, "0|20240305:功能=2"},
  };
  for (const Case& c : cases) {
    // Each case starts with no record folder. One plug-in object serves all the uses of that case,
    // so its state carries from use to use.
    Clear();
    TPluginBeaconry plugin;
    for (const auto& [day, key] : c.uses) {
      // Moving the clock by whole days makes the plug-in open a new FOperationDays element. For
      // example, {0,A},{1,A} gives 20240305:A=1;20240306:A=1.
      now = StartTime() + days{day};
      plugin.RecordUse(Use(key));
    }
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{"Behavior.xml"}) << c.name;
    EXPECT_EQ(Summary(Read("Behavior.xml")), c.expected) << c.name;
  }
}

TEST_F(Records, LoadedFiles) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
  auto record = [](const std::string& tag, const std::string& user, const std::string& count) {
    return "<" + tag + "><FLKUser>" + user +
           "</FLKUser><FOperationDays FOperationDay=\"20240305\"><FFunctions FFunctionKey=\"A\" FOperationCount=\"" +
           count + "\"/></FOperationDays></" + tag + ">";
  };
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // A count that is not a number, or is missing, is taken as 0, so one use gives A=1. A lower-case
  // "data" record is still found: 4+1 gives 5.
  const Case cases[] = {
      {"a root without records", head + "<Behavior/>", "0|20240305:A=1"},
      {"a count that is no number", head + "<Behavior>" + record("Data", "0", "x") + "</Behavior>", "0|20240305:A=1"},
      {"a missing count",
       head + "<Behavior><Data><FLKUser>0</FLKUser><FOperationDays FOperationDay=\"20240305\">"
              "<FFunctions FFunctionKey=\"A\"/></FOperationDays></Data></Behavior>",
       "0|20240305:A=1"},
      {"the record element in other letter case", head + "<Behavior>" + record("data", "0", "4") + "</Behavior>",
       "0|20240305:A=5"},
      {"another user's record first",
       head + "<Behavior>" + record("Data", "x", "3") + record("Data", "0", "7") + "</Behavior>",
       "x|20240305:A=3 / 0|20240305:A=7 / 0|20240305:A=1"},
  };
  // In the last case the first record belongs to user "x". Because only the first record is
  // examined (see FindUserRecord), user 0's record with 7 is not found. It is left as it is, and a
  // new record with A=1 is appended.
  for (const Case& c : cases) {
    Clear();
    Write("Behavior.xml", c.file);
    TPluginBeaconry plugin;
    plugin.RecordUse(Use("A"));
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{"Behavior.xml"}) << c.name;
    EXPECT_EQ(Summary(Read("Behavior.xml")), c.expected) << c.name;
  }
}

TEST_F(Records, ProductIdIsWrittenAsANumber) {
  // The given text is read as an integer. Leading zeros go ("0012" becomes 12), a sign stays
  // ("-3"), and text that is no number becomes "0".
  const std::pair<const char*, const char*> cases[] = {{"1", "1"}, {"0012", "12"}, {"abc", "0"}, {"-3", "-3"}};
  for (const auto& [given, written] : cases) {
    Clear();
    plinth::TBSONDocument report = Use("A");
    report.SetString("FProductID", given);
    TPluginBeaconry plugin;
    plugin.RecordUse(report);
    const auto doc = common::TXmlDocument::Parse(Read("Behavior.xml"));
    EXPECT_EQ(doc.Root().FirstChild("Data").FirstChild("FProductID").Text(), written) << given;
  }
}

TEST_F(Records, EncodingOfNewAndLoadedFiles) {
  TPluginBeaconry plugin;
  plugin.RecordUse(Use("功能"));
  const std::string gb = Read("Behavior.xml");
  // A new file declares gb2312, so the key is expected in the bytes ToGbk produces. The raw UTF-8
  // bytes of the key must not appear anywhere.
  EXPECT_NE(gb.find(common::ToGbk("FFunctionKey=\"功能\"")), std::string::npos) << "written in GB18030";
  EXPECT_EQ(gb.find("功能"), std::string::npos) << "no UTF-8 bytes in a gb2312 file";

  // The same plug-in object is reused after Clear. The second half shows that the file's own
  // declaration, and not the object, decides the encoding.
  Clear();
  Write("Behavior.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Behavior/>");
  plugin.RecordUse(Use("功能"));
  const std::string utf8 = Read("Behavior.xml");
  // rfind with position 0 matches only at the start, so this checks that the file begins with the
  // kept declaration.
  EXPECT_EQ(utf8.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << "keeps its own declaration";
  EXPECT_NE(utf8.find("FFunctionKey=\"功能\""), std::string::npos);
}

TEST_F(Records, RotationAtTheSizeLimit) {
  struct Case {
    size_t size;
    bool rotated;
  };
  // 7299 bytes is below the limit and 7300 reaches it, so the limit is at 7300. 7301 checks that a
  // file already over the limit also rotates.
  for (const Case c : {Case{7299, false}, Case{7300, true}, Case{7301, true}}) {
    Clear();
    const std::string full = RecordFile(5, c.size);
    Write("Behavior.xml", full);
    TPluginBeaconry plugin;
    plugin.RecordUse(Use("A"));
    // When the file rotates, the full file is left unchanged for delivery. The new use goes to a
    // file named by the clock's stamp, and RecordFileName reports that name from then on.
    if (c.rotated) {
      EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"20240305143000_Behavior.xml", "Behavior.xml"})) << c.size;
      EXPECT_EQ(Read("Behavior.xml"), full) << "the full file stays for delivery";
      EXPECT_EQ(Summary(Read("20240305143000_Behavior.xml")), "0|20240305:A=1") << c.size;
      EXPECT_EQ(plugin.RecordFileName(), "20240305143000_Behavior.xml");
    } else {
      EXPECT_EQ(RecordFiles(), std::vector<std::string>{"Behavior.xml"}) << c.size;
      EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=6") << c.size;
      EXPECT_EQ(plugin.RecordFileName(), "Behavior.xml");
    }
  }
}

TEST_F(Records, RotatedNamesGetOneStampAndACounter) {
  Write("Behavior.xml", RecordFile(5, 7300));
  TPluginBeaconry plugin;
  plugin.RecordUse(Use("A"));
  // The second use still goes to the stamped file (A=2), even though Behavior.xml is not full any
  // more.
  plugin.RecordUse(Use("A"));
  EXPECT_EQ(Summary(Read("20240305143000_Behavior.xml")), "0|20240305:A=2") << "the new name stays in force";

  // Full again within the same second: the stamped name is taken, a counter follows.
  Write("20240305143000_Behavior.xml", RecordFile(9, 7300));
  // The stamped name already exists within the same second, so "_2" is added. The next rotation in
  // that second gives "_3".
  plugin.RecordUse(Use("A"));
  EXPECT_EQ(plugin.RecordFileName(), "20240305143000_Behavior_2.xml");
  Write("20240305143000_Behavior_2.xml", RecordFile(9, 7300));
  plugin.RecordUse(Use("A"));
  EXPECT_EQ(plugin.RecordFileName(), "20240305143000_Behavior_3.xml");

  Write("20240305143000_Behavior_3.xml", RecordFile(9, 7300));
  // With the clock 65 seconds later, the stamp becomes 143105 with no counter, although the file
  // that filled up was "_3".
  now = StartTime() + 1min + 5s;
  plugin.RecordUse(Use("A"));
  EXPECT_EQ(plugin.RecordFileName(), "20240305143105_Behavior.xml") << "one stamp, whatever the full file's name";
  EXPECT_EQ(RecordFiles(),
            (std::vector<std::string>{"20240305143000_Behavior.xml", "20240305143000_Behavior_2.xml",
                                      "20240305143000_Behavior_3.xml", "20240305143105_Behavior.xml", "Behavior.xml"}));
  EXPECT_EQ(Summary(Read("20240305143105_Behavior.xml")), "0|20240305:A=1");

  // The current file name lives in the plug-in object only, so a new object starts again at
  // Behavior.xml.
  TPluginBeaconry reloaded;
  EXPECT_EQ(reloaded.RecordFileName(), "Behavior.xml") << "a new plug-in object starts with the first name";
}

TEST_F(Records, DamagedFileIsSetAsideOnce) {
  // The three cases are bytes that are no XML, no bytes at all, and a record file cut off after
  // 120 bytes. Each must be set aside rather than counted into.
  const std::pair<const char*, std::string> cases[] = {
      {"no XML", "this is no XML"},
      {"an empty file", ""},
      {"a cut-off file", RecordFile(5).substr(0, 120)},
  };
  for (const auto& [name, bytes] : cases) {
    Clear();
    // The log is removed before each case, so LogCount sees only the messages of this case.
    fs::remove(common::TTaxLog::GetLogFileName());
    Write("Behavior.xml", bytes);
    TPluginBeaconry plugin;
    plugin.RecordUse(Use("A"));
    // The aside name is the record name, then the clock's stamp, then ".damaged".
    const std::string aside = "Behavior.xml.20240305143000.damaged";
    EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"Behavior.xml", aside})) << name;
    EXPECT_EQ(Read(aside), bytes) << name;
    EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=1") << name << ": the use is counted in a new file";
    EXPECT_EQ(LogCount("功能统计：文件(" + RecordDir() + "Behavior.xml)格式错误!已改名为" + RecordDir() + aside), 1)
        << name;

    // The file written after setting the old one aside is sound, so this use adds to it (A=2) and
    // logs nothing more.
    plugin.RecordUse(Use("A"));
    EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=2") << name;
    EXPECT_EQ(LogCount("格式错误"), 1) << name << ": logged once";
  }
}

TEST_F(Records, FindUserRecord) {
  struct Case {
    const char* name;
    const char* xml;
    const char* user;
    const char* found;  // the "id" of the expected record, "" for none
  };
  // Record element names match whatever their letter case. The user value and the FLKUser element
  // name must match case exactly. Any FLKUser child of the record may match, but only the first
  // record is examined.
  const Case cases[] = {
      {"no record", "<Behavior><Other/></Behavior>", "0", ""},
      {"the user's record", "<Behavior><Other/><Data id='1'><FLKUser>0</FLKUser></Data></Behavior>", "0", "1"},
      {"record element in other case", "<Behavior><DATA id='1'><FLKUser>u</FLKUser></DATA></Behavior>", "u", "1"},
      {"another user", "<Behavior><Data id='1'><FLKUser>x</FLKUser></Data></Behavior>", "0", ""},
      {"user name in other case", "<Behavior><Data id='1'><FLKUser>U</FLKUser></Data></Behavior>", "u", ""},
      {"user element in other case", "<Behavior><Data id='1'><flkuser>u</flkuser></Data></Behavior>", "u", ""},
      {"a later user element matches",
       "<Behavior><Data id='1'><FLKUser>x</FLKUser><FLKUser>u</FLKUser></Data></Behavior>", "u", "1"},
      {"only the first record is examined",
       "<Behavior><Data id='1'><FLKUser>x</FLKUser></Data><Data id='2'><FLKUser>u</FLKUser></Data></Behavior>", "u",
       ""},
  };
  for (const Case& c : cases) {
    const auto doc = common::TXmlDocument::Parse(c.xml);
    const common::TXmlElement record = TPluginBeaconry::FindUserRecord(doc, c.user);
    // An element that was not found tests false, and its absence compares as "".
    EXPECT_EQ(record ? record.Attribute("id") : std::string(), c.found) << c.name;
  }
}

TEST_F(Records, ThousandsOfReportsUnderFailingDelivery) {
  struct Case {
    const char* name;
    const char* standins;  // Config/Standins.json of the logging component; nullptr: none
    const char* logged;    // what each failed hand-over logs
  };
  // Both cases make every hand-over fail. Counting must still succeed and must log exactly one
  // failure message per report.
  const Case cases[] = {
      // The component only posts over https: a plain address is refused before any traffic.
      {"collector that cannot be reached", R"({"collector": "http://127.0.0.1:9/"})", "功能统计：连接服务器时网络异常"},
      {"outbox that cannot be written", nullptr, "功能统计：网络异常"},
  };
  // The component library is registered once for both cases. Only Config/Standins.json changes
  // between them.
  ASSERT_EQ(automation::RegisterServerLibrary(STANDINS_LIB), automation::S_OK);
  // Rotated names carry the 14:30 stamp, with seconds up to 143999 as the clock moves, and an
  // optional counter.
  const std::regex recordName("(20240305143[0-9]{3}_)?Behavior(_[0-9]+)?\\.xml");
  for (const Case& c : cases) {
    RecordsInMemory();
    fs::remove_all(app.Path() + "Log");
    fs::remove(app.Path() + "Config/Standins.json");
    if (c.standins)
      app.Write("Config/Standins.json", c.standins);
    else
      fs::create_directories(app.Path() + "Log/Outbox.jsonl");  // a folder where the outbox goes
    TPluginBeaconry plugin;
    const int total = 3000;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
      // There are 400 distinct keys, so the file keeps growing and rotates many times over the
      // 3000 reports.
      plinth::TBSONDocument report = Report("K" + std::to_string(i % 400));  // new keys make the file grow
      // The clock moves one second at reports 999, 1999 and 2999, so later rotations get new
      // stamps. now is atomic, hence load().
      if (i % 1000 == 999) now = now.load() + 1s;
      try {
        plugin.ProcessReport(report);
      } catch (const std::exception& e) {
        // Only the first exception is recorded as a failure, so a broken run does not print
        // thousands of messages.
        if (failed++ == 0) ADD_FAILURE() << c.name << ": report " << i << ": " << e.what();
      }
    }
    EXPECT_EQ(failed, 0) << c.name;
    EXPECT_EQ(plugin.KeptUses(), 0u) << c.name;
    std::vector<std::string> names;
    EXPECT_EQ(CountedUses(RecordDir(), names), total) << c.name << ": every report is counted once";
    EXPECT_GT(names.size(), 20u) << c.name << ": the files were rotated";
    for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, recordName)) << c.name << ": " << name;
    EXPECT_EQ(LogCount(c.logged), total) << c.name;
  }
}

TEST_F(Records, UsesThatCannotBeWrittenAreKeptForTheNextAttempt) {
  RecordsInMemory();
  Fake().SetReady(false);
  // A folder where the record file goes: every write fails.
  fs::create_directories(RecordDir() + "Behavior.xml");
  TPluginBeaconry plugin;
  for (int i = 1; i <= 50; ++i) {
    plinth::TBSONDocument report = Report("A");
    EXPECT_THROW(plugin.ProcessReport(report), plinth::ETax);
    // One more kept use per failed report. With i running from 1 to 50, the count rises one for
    // one.
    EXPECT_EQ(plugin.KeptUses(), static_cast<size_t>(i));
  }
  fs::remove(RecordDir() + "Behavior.xml");
  // The clock moves a day before the write that succeeds. The 50 kept uses still land on 20240305
  // and B on 20240306, so each kept use remembers its own day.
  now = StartTime() + 24h;
  plinth::TBSONDocument report = Report("B");
  plugin.ProcessReport(report);
  EXPECT_EQ(plugin.KeptUses(), 0u);
  EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=50;20240306:B=1") << "each use on its own day";
}

TEST_F(Records, KeptUsesAreBounded) {
  RecordsInMemory();
  Fake().SetReady(false);
  fs::create_directories(RecordDir() + "Behavior.xml");
  TPluginBeaconry plugin;
  const size_t bound = TPluginBeaconry::kMaxKeptUses;
  for (size_t i = 0; i < bound + 5; ++i) {
    // The first five reports use the key "old". With bound+5 failures, exactly those five are the
    // oldest and are dropped, leaving bound uses of A.
    plinth::TBSONDocument report = Report(i < 5 ? "old" : "A");
    EXPECT_THROW(plugin.ProcessReport(report), plinth::ETax);
  }
  EXPECT_EQ(plugin.KeptUses(), bound);
  EXPECT_EQ(LogCount("最早的记录被丢弃"), 1) << "the first drop of the spell is logged";
  fs::remove(RecordDir() + "Behavior.xml");
  plinth::TBSONDocument report = Report("B");
  plugin.ProcessReport(report);
  EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=" + std::to_string(bound) + ",B=1")
      << "the oldest uses went, the rest are written";
}

// A driver process records reports and is killed with SIGKILL in the middle of its work,
// again and again; each new run goes on with the files the killed one left.
TEST_F(Records, KillDuringWritesLosesNothingReportedWritten) {
  fs::create_directories(RecordDir());
  app.Write("Config/Automation.reg.json", "{}");  // no logging component: delivery fails
  long written = 0;
  int rounds = 0;
  bool leftTemporary = false;
  qint64 killedPid = 0;
  // Starts a driver for the folder with a number of reports. For a killed run it reads output
  // until killAfter lines arrive, then sends SIGKILL. The last "written N" line is taken as what
  // that run reported, and it is added to written.
  auto run = [&](int reports, int killAfter) {
    QProcess driver;
    driver.start(RECORD_DRIVER, {QString::fromStdString(app.Path()), QString::number(reports)});
    EXPECT_TRUE(driver.waitForStarted());
    if (killAfter > 0) killedPid = driver.processId();
    std::string out;
    auto lines = [&] { return static_cast<int>(std::count(out.begin(), out.end(), '\n')); };
    // The loop also ends when no output comes for 60 s or the driver exits, so a silent driver
    // cannot hold the test.
    while (killAfter > 0 && lines() < killAfter && driver.waitForReadyRead(60000))
      out += driver.readAllStandardOutput().toStdString();
    if (killAfter > 0) ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
    EXPECT_TRUE(driver.waitForFinished(60000));
    out += driver.readAllStandardOutput().toStdString();
    const std::regex line("written ([0-9]+)\n");
    long last = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
      last = std::stol((*it)[1]);
    written += last;
  };
  // Until a kill has caught a write half done (nearly always the first), at least three.
  for (; rounds < 3 || (!leftTemporary && rounds < 20); ++rounds) {
    // 100000 reports keep the driver busy far past the kill. The kill point cycles from 5 to 11
    // lines so that kills land at different moments.
    run(100000, 5 + rounds % 7);
    for (const std::string& name : RecordFiles())
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) leftTemporary = true;
  }
  // Where no kill happened to land inside a write (slow builds shift the timing), the
  // last killed writer's half-written temporary file is laid down as such a kill leaves it.
  if (!leftTemporary)
    app.Write("LKLOG/.Behavior.xml." + std::to_string(killedPid) + ".1.tmp", "<?xml version=\"1.0\"?><beh");
  // A run that ends normally, which must clear away temporary files left by killed runs.
  run(1, 0);  // a last run to its end
  std::vector<std::string> names;
  const long counted = CountedUses(RecordDir(), names);
  EXPECT_GE(counted, written) << "nothing reported written is lost: " << ::testing::PrintToString(names);
  // Each killed run may have finished at most one write before it could print its line. That
  // allows up to rounds extra uses.
  EXPECT_LE(counted, written + rounds) << "a killed run may have written one report it had not told yet";
  for (const std::string& name : names) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << ": stale temporary files are gone";
    EXPECT_EQ(name.find(".damaged"), std::string::npos) << name;
  }
}

// Two processes reporting into one record folder at once: every use of both is in the files.
TEST_F(Records, TwoProcessesReportingIntoOneFolderLoseNoUse) {
  RecordsInMemory();
  // Without a logging component nothing is handed over, so every use both drivers counted is still
  // in the folder to be tallied.
  app.Write("Config/Automation.reg.json", "{}");  // no logging component: every file stays
  constexpr int kUses = 1000;
  QProcess drivers[2];
  // Both drivers are started before either is awaited, so they write into one folder at once.
  for (QProcess& d : drivers) d.start(RECORD_DRIVER, {QString::fromStdString(app.Path()), QString::number(kUses)});
  for (QProcess& d : drivers) {
    ASSERT_TRUE(d.waitForFinished(600000));
    EXPECT_EQ(d.exitCode(), 0);
    EXPECT_TRUE(d.readAllStandardOutput().endsWith("written " + QByteArray::number(kUses) + "\n"));
  }
  EXPECT_EQ(WaitingUses(RecordDir()), 2 * kUses);
}

TEST_F(Records, ForeignEntriesUnderTheRecordNameAreSetAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"link to a record file",
       [this](const std::string& path) {
         // The link target sits in the record folder under a non-".xml" name, so the target itself
         // is never counted as a record.
         Write("elsewhere.txt", RecordFile(5));
         fs::create_symlink(RecordDir() + "elsewhere.txt", path);
       }},
  };
  for (const Case& c : cases) {
    Clear();
    fs::remove(common::TTaxLog::GetLogFileName());
    fs::create_directories(RecordDir());
    c.make(RecordDir() + "Behavior.xml");
    TPluginBeaconry plugin;
    // The use must neither throw nor block, whether the entry is a pipe with no writer or a link.
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { EXPECT_NO_THROW(plugin.RecordUse(Use("A"))) << c.name; },
                                       RecordDir() + "Behavior.xml"))
        << c.name;
    const std::string aside = "Behavior.xml.20240305143000.damaged";
    struct stat st;
    // lstat looks at the entry itself without following a link. A link or pipe that was set aside
    // therefore still shows up under the aside name.
    EXPECT_EQ(::lstat((RecordDir() + aside).c_str(), &st), 0) << c.name << ": set aside";
    EXPECT_EQ(Summary(Read("Behavior.xml")), "0|20240305:A=1") << c.name << ": counted in a new file";
    // The reason text for a foreign entry is logged once per case.
    EXPECT_EQ(LogCount(beaconry::kForeignEntryReason), 1) << c.name << ": " << MonthlyLog();
  }
}

TEST_F(Records, ReadingANamedPipeIsAnErrorNotAWait) {
  fs::create_directories(RecordDir());
  const std::string pipe = RecordDir() + "Behavior.xml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::string error;
  EXPECT_TRUE(ReturnsWithoutBlocking(
      [&] {
        try {
          // Read directly, a named pipe with no writer must raise ETax naming the foreign-entry
          // reason. It must not wait for data.
          beaconry::ReadBytes(pipe);
        } catch (const plinth::ETax& e) {
          error = e.what();
        }
      },
      pipe));
  EXPECT_NE(error.find(beaconry::kForeignEntryReason), std::string::npos) << error;
}

}  // namespace
