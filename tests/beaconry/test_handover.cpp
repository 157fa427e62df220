// Handing record files to the logging component: listing, JSON texts, status codes.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "automation/object.h"
#include "automation/registry.h"
#include "beaconry/handover.h"
#include "beaconry/plugin_beaconry.h"
#include "beaconry/records.h"
#include "common/log.h"
#include "fixture.h"
#include "plinth/cancel.h"

namespace fs = std::filesystem;
using namespace beaconry_test;
using beaconry::TPluginBeaconry;

namespace {

// day: its date and its functions with their counts.
using Day = std::pair<std::string, std::vector<std::pair<std::string, int>>>;

// Builds one <Data> element with the product ID fixed at "1", the account fields at "0", one
// FOperationDays element per day and one self-closing FFunctions element per function. For
// example, Record("0", {{"20240305", {{"A", 1}}}}) ends in <FOperationDays
// FOperationDay="20240305"><FFunctions FFunctionKey="A"
// FOperationCount="1"/></FOperationDays></Data>. Texts go in unescaped, so a case may not use
// characters that XML reserves, such as < or &.
std::string Record(const std::string& user, const std::vector<Day>& days, const std::string& version = "2.1.0") {
  std::string x = "<Data><FProductID>1</FProductID><FProductVer>" + version +
                  "</FProductVer><FProductRegNO>0</FProductRegNO><FAccountName>0</FAccountName>"
                  "<FAccountUser>0</FAccountUser><FLKUser>" +
                  user + "</FLKUser><FAdditionalInfo>0</FAdditionalInfo>";
  for (const auto& [date, functions] : days) {
    x += "<FOperationDays FOperationDay=\"" + date + "\">";
    for (const auto& [key, count] : functions)
      x += "<FFunctions FFunctionKey=\"" + key + "\" FOperationCount=\"" + std::to_string(count) + "\"/>";
    x += "</FOperationDays>";
  }
  return x + "</Data>";
}

// The declaration only names the encoding, and the bytes are not converted, so the cases with
// Chinese texts pass "utf-8" to match what the string holds.
std::string File(const std::vector<std::string>& records, const std::string& encoding = "gb2312") {
  std::string x = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n<Behavior>";
  for (const auto& r : records) x += r;
  return x + "</Behavior>";
}

// Each test gets its own plugin object; Write puts the bytes straight into LKLOG/ under the given
// name.
class Handover : public BeaconryTest {
 protected:
  void Write(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFile(RecordDir() + name, bytes);
  }
  // Deleting the current log file lets LogCount count only what the following steps log.
  void ClearLog() const { fs::remove(common::TTaxLog::GetLogFileName()); }
  TPluginBeaconry plugin;
};

// Indexed in the order of the statuses #01 to #06, as the StatusCodes cases pair them: "#01" with
// 0 up to "#06" with 5.
const char* const kStatusLogs[] = {
    "功能统计：已经调用SetSendComplete", "功能统计：网络异常",
    "功能统计：发送的数据不对",          "功能统计：InternetOpen",
    "功能统计：HttpQueryInfo",           "功能统计：连接服务器时网络异常",
};

TEST_F(Handover, ListFiles) {
  // The list starts non-empty so the first check also shows that ListFiles replaces its output
  // rather than appending to it.
  std::vector<std::string> list{"left over"};
  beaconry::ListFiles(list, app.Path() + "LKLOG/*.xml");
  EXPECT_TRUE(list.empty()) << "no folder, no files";

  for (const char* name : {"b.xml", "A.XML", "c.txt", ".Behavior.xml.1.0.tmp", "d.xml.damaged", "e.xmlx"})
    Write(name, "x");
  fs::create_directories(RecordDir() + "folder.xml");
  // Only A.XML and b.xml match: the match ignores letter case, skips the folder named folder.xml,
  // and rejects names that merely contain .xml (.tmp, .damaged, .xmlx). The result comes back
  // sorted, with A before b.
  beaconry::ListFiles(list, app.Path() + "LKLOG/*.xml");
  EXPECT_EQ(list, (std::vector<std::string>{RecordDir() + "A.XML", RecordDir() + "b.xml"}));
  // Both the lower-case folder name and the backslash still reach LKLOG/, and ? stands for exactly
  // one character, so only c.txt matches.
  beaconry::ListFiles(list, app.Path() + "lklog\\?.TXT");
  EXPECT_EQ(list, std::vector<std::string>{RecordDir() + "c.txt"}) << "backslashes and letter case";
}

TEST_F(Handover, JsonOfARecordWithTwoDays) {
  Write("Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}, {"B", 2}}}, {"20240306", {{"C", 1}}}})}));
  EXPECT_TRUE(plugin.SendFile(RecordDir() + "Behavior.xml"));
  ASSERT_EQ(Fake().Texts().size(), 1u);
  const std::string text = Fake().Texts()[0];
  // The member order is fixed and not alphabetical, and every count is a JSON string ("1"), not a
  // number.
  EXPECT_EQ(text,
            "{\"FProductVer\":\"2.1.0\",\"FAdditionalInfo\":\"0\",\"FOperationDays\":["
            "{\"FOperationDay\":\"20240305\",\"FFunctions\":[{\"FFunctionKey\":\"A\",\"FOperationCount\":\"1\"},"
            "{\"FFunctionKey\":\"B\",\"FOperationCount\":\"2\"}]},"
            "{\"FOperationDay\":\"20240306\",\"FFunctions\":[{\"FFunctionKey\":\"C\",\"FOperationCount\":\"1\"}]}],"
            "\"FAccountUser\":\"0\",\"FAccountName\":\"0\",\"FLKUser\":\"0\",\"FProductRegNO\":\"0\","
            "\"FProductID\":\"1\"}");
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["FOperationDays"].size(), 2u);
}

// Every shape of record file reaches the logging component in the one form: each record an
// object of texts in the fixed member order, days and functions always arrays (one of each
// too), several records an array, texts kept whatever they hold.
TEST_F(Handover, JsonTextsOfRecordFiles) {
  struct RecordCase {
    std::string user;
    std::vector<Day> days;
    std::string version = "2.1.0";
  };
  struct Case {
    const char* name;
    std::vector<RecordCase> records;
  };
  const Day d1a{"20240305", {{"A", 1}}};
  const Day d1ab{"20240305", {{"A", 3}, {"B", 1}}};
  const Day d2c{"20240306", {{"C", 1}}};
  const Day d2cd{"20240306", {{"C", 2}, {"D", 1}}};
  const Day d3e{"20240307", {{"E", 12}}};
  const Case cases[] = {
      {"one day, one function", {{"0", {d1a}}}},
      {"one day, two functions", {{"0", {d1ab}}}},
      {"two days of one function", {{"0", {d1a, d2c}}}},
      {"two days, the first with two functions", {{"0", {d1ab, d2c}}}},
      {"two days, the second with two functions", {{"0", {d1a, d2cd}}}},
      {"three days", {{"0", {d1ab, d2c, d3e}}}},
      {"two records", {{"0", {d1a}}, {"u", {d1ab, d2c}}}},
      {"three records", {{"0", {d1a}}, {"u", {d2c}}, {"v", {d1ab, d2cd, d3e}}}},
      {"Chinese texts", {{"张三", {{"20240305", {{"功能", 2}}}}, "版本 2.1"}}},
      {"quotes and backslashes", {{"0", {d1a}, "2.1 \"beta\" \\x"}}},
      {"texts that look like JSON", {{"0", {d1a}, "x}},y"}, {"],{\"FOperationDay\":", {d2c}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> records;
    // ordered_json keeps the insertion order on dump, so the expected text can be compared byte
    // for byte with the member order the plugin sends.
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const RecordCase& r : c.records) {
      records.push_back(Record(r.user, r.days, r.version));
      nlohmann::ordered_json days = nlohmann::ordered_json::array();
      for (const auto& [date, functions] : r.days) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [key, count] : functions)
          list.push_back({{"FFunctionKey", key}, {"FOperationCount", std::to_string(count)}});
        days.push_back({{"FOperationDay", date}, {"FFunctions", list}});
      }
      expected.push_back({{"FProductVer", r.version},
                          {"FAdditionalInfo", "0"},
                          {"FOperationDays", days},
                          {"FAccountUser", "0"},
                          {"FAccountName", "0"},
                          {"FLKUser", r.user},
                          {"FProductRegNO", "0"},
                          {"FProductID", "1"}});
    }
    // A file of one record is sent as a bare object, not as an array of one, so the expected array
    // is unwrapped here.
    if (expected.size() == 1) {
      nlohmann::ordered_json one = expected.front();
      expected = std::move(one);
    }

    // The fake keeps the texts of every earlier case, so this case's text is checked as the one
    // added after this count.
    const size_t sent = Fake().Texts().size();
    Write("Behavior.xml", File(records, "utf-8"));
    ASSERT_TRUE(plugin.SendFile(RecordDir() + "Behavior.xml")) << c.name;
    ASSERT_EQ(Fake().Texts().size(), sent + 1) << c.name;
    EXPECT_EQ(Fake().Texts().back(), expected.dump()) << c.name;
  }
}

TEST_F(Handover, StatusCodes) {
  struct Case {
    std::string status;
    bool accepted;
    std::vector<int> logged;  // indexes into kStatusLogs
  };
  // A status is accepted only when it holds "#00" anywhere: "#00#02" and "status #00 at the end"
  // pass. Each of #01 to #06 it holds logs its text, even on acceptance. "ok", "" and "#07" are
  // refused and log nothing.
  const Case cases[] = {
      {"#00", true, {}},
      {"#01", false, {0}},
      {"#02", false, {1}},
      {"#03", false, {2}},
      {"#04", false, {3}},
      {"#05", false, {4}},
      {"#06", false, {5}},
      {"#00#02", true, {1}},
      {"#03 and #06", false, {2, 5}},
      {"ok", false, {}},
      {"", false, {}},
      {"#07", false, {}},
      {"status #00 at the end", true, {}},
  };
  for (const Case& c : cases) {
    ClearLog();
    Fake().Reset();
    // Only the first text gets the case's status; any later one would get the default "#00".
    Fake().SetStatuses({c.status}, "#00");
    Write("Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}}}})}));
    EXPECT_EQ(plugin.SendFile(RecordDir() + "Behavior.xml"), c.accepted) << c.status;
    EXPECT_EQ(fs::exists(RecordDir() + "Behavior.xml"), !c.accepted) << c.status;
    EXPECT_EQ(Fake().Completes(), c.accepted ? 1 : 0) << c.status;
    EXPECT_EQ(Fake().Objects(), 1) << c.status << ": one component object per file";
    // All six texts are checked both ways, so a missing log and an extra log each fail the case.
    for (int i = 0; i < 6; ++i) {
      const bool expected = std::find(c.logged.begin(), c.logged.end(), i) != c.logged.end();
      EXPECT_EQ(LogCount(kStatusLogs[i]), expected ? 1 : 0) << c.status << " / " << kStatusLogs[i];
    }
  }
}

TEST_F(Handover, ComponentNotReady) {
  Fake().SetReady(false);
  Write("Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}}}})}));
  Write("1_Behavior.xml", File({Record("0", {{"20240305", {{"B", 1}}}})}));
  // Every rename in the folder is seen.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, RecordDir().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  EXPECT_FALSE(plugin.SendFile(RecordDir() + "Behavior.xml"));
  plugin.SendAll();
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the files are not even taken";
  ::close(watch);
  EXPECT_EQ(Fake().Sent(), 0);
  EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"1_Behavior.xml", "Behavior.xml"}));
  EXPECT_EQ(MonthlyLog(), "") << "nothing is logged";
}

TEST_F(Handover, ComponentFailures) {
  Write("Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}}}})}));
  // With the component's call failing, SendFile raises automation::Error and the record file stays
  // in place.
  Fake().SetFailure(automation::E_FAIL);
  EXPECT_THROW(plugin.SendFile(RecordDir() + "Behavior.xml"), automation::Error);
  EXPECT_TRUE(fs::exists(RecordDir() + "Behavior.xml"));

  Fake().SetFailure(0);
  testsupport::WriteFile(app.Path() + "empty.reg.json", "{}");
  // A registry path pointing at an empty JSON object leaves the component unregistered, so
  // creating it fails with REGDB_E_CLASSNOTREG.
  automation::SetRegistryPath(app.Path() + "empty.reg.json");
  try {
    plugin.SendFile(RecordDir() + "Behavior.xml");
    ADD_FAILURE() << "an unregistered component raises";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.Code(), automation::REGDB_E_CLASSNOTREG);
  }
  automation::SetRegistryPath("");
  EXPECT_TRUE(fs::exists(RecordDir() + "Behavior.xml"));
}

TEST_F(Handover, NoRecordFolderSendsNothing) {
  plugin.SendAll();
  EXPECT_EQ(Fake().Objects(), 0);
  EXPECT_EQ(Fake().Sent(), 0);
}

TEST_F(Handover, ThreeFilesTheSecondRefused) {
  for (const char* version : {"1", "2", "3"})
    Write(std::string(version) + "_Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}}}}, version)}));
  // Files go in name order: 1 gets "#00" and is deleted, and 2 gets "#02" and stops the pass. In
  // the next SendAll the list is used up, so 2 and 3 both get the default "#00".
  Fake().SetStatuses({"#00", "#02"}, "#00");
  plugin.SendAll();
  const auto texts = Fake().Texts();
  ASSERT_EQ(texts.size(), 2u) << "the hand-over stops at the refused file";
  EXPECT_EQ(nlohmann::json::parse(texts[0])["FProductVer"], "1");
  EXPECT_EQ(nlohmann::json::parse(texts[1])["FProductVer"], "2");
  EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"2_Behavior.xml", "3_Behavior.xml"}));
  EXPECT_EQ(Fake().Completes(), 1) << "the component is told of the file it accepted";
  EXPECT_EQ(LogCount("功能统计：网络异常"), 1);

  plugin.SendAll();
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{}) << "the next hand-over delivers the rest";
}

// The function keys of the texts handed over so far, in order.
std::vector<std::string> DeliveredKeyList() {
  std::vector<std::string> keys;
  for (const std::string& text : Fake().Texts()) {
    const nlohmann::json record = nlohmann::json::parse(text);
    for (const auto& day : record["FOperationDays"])
      for (const auto& f : day["FFunctions"]) keys.push_back(f["FFunctionKey"]);
  }
  return keys;
}

TEST_F(Handover, ABacklogGoesInBatchesOfOneComponentObjectEach) {
  // Two full batches plus 50 need three component objects. The offset of 1000 keeps the keys four
  // digits wide (for fewer than 9000 files), so name order matches creation order.
  const size_t files = 2 * TPluginBeaconry::kBatchSize + 50;
  std::vector<std::string> keys;
  for (size_t n = 0; n < files; ++n) {
    keys.push_back("K" + std::to_string(1000 + n));
    Write(keys.back() + "_Behavior.xml", File({Record("0", {{"20240305", {{keys.back(), 1}}}})}));
  }
  plugin.SendAll();
  EXPECT_EQ(DeliveredKeyList(), keys) << "each once, in name order";
  EXPECT_EQ(Fake().Objects(), 3) << "one component object a batch";
  EXPECT_EQ(Fake().Completes(), 3) << "told once a batch";
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{});
}

// The worker's end is seen between records: the record in hand is finished, the rest of its
// batch is offered first by the next run, and every record goes once.
TEST_F(Handover, AStopIsSeenBetweenRecords) {
  std::vector<std::string> keys;
  for (int n = 0; n < 10; ++n) {
    keys.push_back("K" + std::to_string(n));
    Write(keys.back() + "_Behavior.xml", File({Record("0", {{"20240305", {{keys.back(), 1}}}})}));
  }
  plinth::TCancel cancel;
  // Holding makes the fake block inside its first record until it is released or cancelled, which
  // puts the stop at a known record.
  Fake().Hold(true);
  std::thread worker([&] {
    // The worker thread needs its own ThreadScope, and the TCancelScope ties cancel to the SendAll
    // running on that thread.
    automation::ThreadScope com;
    const plinth::TCancelScope scope(&cancel);
    EXPECT_NO_THROW(plugin.SendAll());
  });
  EXPECT_TRUE(WaitFor([] { return Fake().Holding(); }));
  cancel.Cancel();  // also ends the component's wait
  worker.join();
  EXPECT_EQ(Fake().Sent(), 1) << "only the record in hand";
  std::vector<std::string> left = RecordFiles();
  EXPECT_EQ(left.size(), 9u);
  // The whole batch was renamed to its hand-over name before the first record went out, so the
  // nine unsent files carry the sending ending.
  for (const std::string& name : left) EXPECT_TRUE(name.ends_with(beaconry::kSendingEnd)) << name;

  Fake().Hold(false);
  TPluginBeaconry next;  // the next run
  next.SendAll();
  std::vector<std::string> delivered = DeliveredKeyList();
  // Sorted because only the set delivered once each matters here, not the order across the two
  // runs.
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, keys);
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{});
}

TEST_F(Handover, DamagedFilesAreSetAsideAndTheRestGoesOn) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* logged;
  };
  const Case cases[] = {
      {"no XML", [this](const std::string&) { Write("1_Behavior.xml", "<Behavior><Data>"); }, "格式错误"},
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
       beaconry::kForeignEntryReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder clears the file the previous case set aside, so each case starts with
    // exactly three entries.
    fs::remove_all(RecordDir());
    fs::create_directories(RecordDir());
    ClearLog();
    Fake().Reset();
    const std::string bad = RecordDir() + "1_Behavior.xml";
    c.make(bad);
    Write("2_Behavior.xml", File({Record("0", {{"20240305", {{"A", 1}}}})}));
    Write("3_Behavior.xml", File({Record("0", {{"20240305", {{"B", 1}}}})}));
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { EXPECT_NO_THROW(plugin.SendAll()); }, bad));
    EXPECT_EQ(Fake().Sent(), 2) << "the files behind it are handed over in the same pass";
    // The set-aside name is the original name, then the fixture clock's time (20240305143000 from
    // StartTime), then ".damaged".
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{"1_Behavior.xml.20240305143000.damaged"});
    EXPECT_EQ(LogCount(c.logged), 1) << MonthlyLog();
    plugin.SendAll();
    EXPECT_EQ(Fake().Sent(), 2) << "a file set aside is not offered again";
  }
}

}  // namespace
