// Beaconry loaded through the plug-in manager: requests 1, 101 and 301, the worker
// behind them, and loading and unloading while reports are on their way.
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string_view>
#include <thread>

#include "automation/registry.h"
#include "beaconry/plugin_beaconry.h"
#include "fixture.h"
#include "plinth/document.h"
#include "plinth/plugin.h"

namespace fs = std::filesystem;
using namespace beaconry_test;
using nlohmann::json;

namespace {

// The numbers and texts travel: the desk and the calculator send them as they are.
static_assert(beaconry::req::kOpenForum == 1 && beaconry::req::kNothing == 101 && beaconry::req::kReport == 301);
constexpr bool Travels(const char* name, std::string_view text) { return std::string_view(name) == text; }
static_assert(Travels(beaconry::keys::kFProductID, "FProductID") &&
              Travels(beaconry::keys::kFProductVer, "FProductVer") &&
              Travels(beaconry::keys::kFFunctionKey, "FFunctionKey") && Travels(beaconry::keys::kFLKUser, "FLKUser") &&
              Travels(beaconry::keys::kLogName, "LogName") && Travels(beaconry::keys::kFAccountName, "FAccountName") &&
              Travels(beaconry::keys::kFAccountUser, "FAccountUser"));

class Plugin : public BeaconryTest {
 protected:
  void SetUp() override {
    BeaconryTest::SetUp();
    fs::copy_file(BEACONRY_PLUGIN, app.Path() + "Beaconry.so");
    // The name under which the desk and the calculator address the plug-in.
    file = app.Path() + "Beaconry.dll";
  }
  void TearDown() override {
    plinth::Orvik_Free();
    unsetenv("BEACONRY_PORTWAY_LOG");
    BeaconryTest::TearDown();
  }
  plinth::DataDocumentPtr Send(const plinth::TBSONDocument& request) { return plinth::Orvik().Invoke(file, request); }
  // The texts handed over so far, parsed.
  std::vector<json> Delivered() {
    std::vector<json> out;
    for (const auto& text : Fake().Texts()) out.push_back(json::parse(text));
    return out;
  }
  // The summary of the current record file with every date as "DAY" (the loaded
  // library dates uses by the system clock), "" while there is none.
  std::string CurrentSummary() const {
    try {
      return std::regex_replace(Summary(testsupport::ReadFile(RecordDir() + "Behavior.xml")), std::regex("[0-9]{8}:"),
                                "DAY:");
    } catch (const std::exception&) {
      return {};
    }
  }

  std::string file;
};

std::string KeyOf(const json& record) { return record["FOperationDays"][0]["FFunctions"][0]["FFunctionKey"]; }

TEST_F(Plugin, ReportsAreRecordedAndHandedOverInOrder) {
  Send(Report("S2S007S001S001S001"));
  Send(Report("S2S007S001S102S001"));
  ASSERT_TRUE(WaitFor([] { return Fake().Sent() == 2 && Fake().Completes() == 2; }));
  const auto delivered = Delivered();
  EXPECT_EQ(KeyOf(delivered[0]), "S2S007S001S001S001");
  EXPECT_EQ(KeyOf(delivered[1]), "S2S007S001S102S001");
  EXPECT_TRUE(std::regex_match(delivered[0]["FOperationDays"][0]["FOperationDay"].get<std::string>(),
                               std::regex("20[0-9]{6}")));
  EXPECT_EQ(delivered[0]["FOperationDays"][0]["FFunctions"][0]["FOperationCount"], "1");
  EXPECT_EQ(Fake().Completes(), 2);
  EXPECT_TRUE(WaitFor([this] { return RecordFiles().empty(); })) << "accepted files are deleted";
}

TEST_F(Plugin, FieldsAreNormalisedOnTheWorker) {
  struct Case {
    const char* field;
    const char* sent;  // nullptr: the item is left out
    const char* delivered;
  };
  const Case cases[] = {
      {"FFunctionKey", "", "0"},        {"FFunctionKey", " \t ", "0"}, {"FFunctionKey", nullptr, "0"},
      {"FFunctionKey", " K ", " K "},   {"FProductVer", "", "0"},      {"FProductVer", " 2.1 ", " 2.1 "},
      {"FProductID", "", "0"},          {"FProductID", nullptr, "0"},  {"FAccountName", "someone", "0"},
      {"FAccountUser", "someone", "0"}, {"FLKUser", "张三", "0"},
  };
  int sent = 0;
  for (const Case& c : cases) {
    plinth::TBSONDocument report = Report("A");
    if (c.sent)
      report.SetString(c.field, c.sent);
    else
      report.Remove(c.field);
    Send(report);
    ++sent;
    ASSERT_TRUE(WaitFor([&] { return Fake().Sent() == sent; })) << c.field;
    json record = Delivered().back();
    if (std::string(c.field) == "FFunctionKey")
      EXPECT_EQ(KeyOf(record), c.delivered) << "[" << (c.sent ? c.sent : "none") << "]";
    else
      EXPECT_EQ(record[c.field], c.delivered) << c.field << " [" << (c.sent ? c.sent : "none") << "]";
  }
}

TEST_F(Plugin, Request301ReturnsAtOnceWhileTheWorkerIsBusy) {
  Fake().Hold(true);
  const plinth::TBSONDocument first = Report("A");
  auto answer = Send(first);
  EXPECT_EQ(answer->Document().ToDebugString(), first.ToDebugString()) << "the answer gets nothing";
  ASSERT_TRUE(WaitFor([] { return Fake().Holding(); }));
  // The worker is inside the component now; further reports only queue.
  Send(Report("B"));
  Send(Report("C"));
  EXPECT_EQ(Fake().Sent(), 1);
  Fake().Hold(false);
  ASSERT_TRUE(WaitFor([] { return Fake().Sent() == 3; }));
  const auto delivered = Delivered();
  EXPECT_EQ(KeyOf(delivered[0]), "A");
  EXPECT_EQ(KeyOf(delivered[1]), "B");
  EXPECT_EQ(KeyOf(delivered[2]), "C");
}

TEST_F(Plugin, Request101DoesNothing) {
  auto doc = plinth::TakeDataDocument(beaconry::req::kNothing);
  doc->Document().SetString("x", "y");
  auto answer = Send(doc->Document());
  EXPECT_EQ(answer->Document().ToDebugString(), doc->Document().ToDebugString());
  EXPECT_FALSE(fs::exists(RecordDir())) << "no worker, no records";
}

TEST_F(Plugin, Request1AsksTheLoginPlugInForTheForum) {
  auto doc = plinth::TakeDataDocument(beaconry::req::kOpenForum);
  EXPECT_NO_THROW(Send(doc->Document())) << "without the login plug-in nothing is sent";

  const std::string log = app.Path() + "portway.log";
  setenv("BEACONRY_PORTWAY_LOG", log.c_str(), 1);
  fs::create_directories(app.Path() + "Plugins/Login");
  fs::copy_file(PORTWAY_STANDIN, app.Path() + "Plugins/Login/Portway.so");
  auto answer = Send(doc->Document());
  EXPECT_EQ(testsupport::ReadFile(log), "forum_addr\n");
  EXPECT_EQ(answer->Document().ToDebugString(), doc->Document().ToDebugString()) << "the answer is dropped";
}

TEST_F(Plugin, ProcessingErrorsStayOnTheWorker) {
  Fake().SetFailure(automation::E_FAIL);
  EXPECT_NO_THROW(Send(Report("A")));
  ASSERT_TRUE(WaitFor([this] { return LogCount("Class:automation::Error") == 1; })) << MonthlyLog();
  EXPECT_EQ(CurrentSummary(), "0|DAY:A=1") << "the use stays recorded";

  testsupport::WriteFile(app.Path() + "empty.reg.json", "{}");
  automation::SetRegistryPath(app.Path() + "empty.reg.json");
  EXPECT_NO_THROW(Send(Report("B")));
  ASSERT_TRUE(WaitFor([this] { return LogCount("Class:automation::Error") == 2; })) << MonthlyLog();
  EXPECT_EQ(CurrentSummary(), "0|DAY:A=1,B=1");

  automation::SetRegistryPath("");
  Fake().SetFailure(0);
  Send(Report("C"));
  ASSERT_TRUE(WaitFor([] { return Fake().Sent() == 2; }));
  EXPECT_EQ(Delivered().back()["FOperationDays"][0]["FFunctions"].size(), 3u) << "delivered together later";
  EXPECT_TRUE(WaitFor([this] { return RecordFiles().empty(); }));
}

TEST_F(Plugin, TenThousandReportsWhileTheWorkerWrites) {
  RecordsInMemory();
  Fake().SetReady(false);  // the records pile up in one file
  const int total = 10000;
  for (int i = 0; i < total; ++i) Send(Report(i % 2 ? "B" : "A"));
  // Generous: every report is a file read and an atomic rewrite, slow under the sanitizers.
  EXPECT_TRUE(WaitFor([this] { return CurrentSummary() == "0|DAY:A=5000,B=5000"; }, 240s)) << CurrentSummary();
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{"Behavior.xml"});
}

TEST_F(Plugin, DestroyingThePlugInWithReportsQueued) {
  Fake().Hold(true);
  auto plugin = std::make_unique<beaconry::TPluginBeaconry>();
  for (const char* key : {"A", "B", "C", "D", "E", "F"}) plugin->Invoke(Report(key));
  ASSERT_TRUE(WaitFor([] { return Fake().Holding(); }));
  // The end of the worker cancels the component's wait, which still holds every later text.
  plugin.reset();
  EXPECT_EQ(Fake().Sent(), 1) << "only the report in hand is finished";
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{}) << "and it was delivered";
}

// A backlog of 100,000 record files. Closing (the plug-in unloaded through the plug-in manager)
// waits for the record in hand only; the next run delivers the rest; reports that come while
// the backlog goes are counted after the batch in hand, not after the backlog; every use is
// delivered once.
TEST_F(Plugin, ABacklogHoldsNeitherTheCloseNorTheReportsThatCome) {
  RecordsInMemory();
  constexpr int kBacklog = 100000;
  for (int n = 0; n < kBacklog; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "20240305%06d_Behavior.xml", n);
    testsupport::WriteFile(RecordDir() + name, RecordFileOf({{name, 1}}));
  }
  // Waits on the logging component alone: the record folder changes all the time.
  auto until = [](const std::function<bool()>& condition) {
    return WaitForChange(condition, {}, 600s, Fake().ChangeFd());
  };
  constexpr int kBatch = static_cast<int>(beaconry::TPluginBeaconry::kBatchSize);

  Send(Report("first"));
  ASSERT_TRUE(until([] { return Fake().Sent() >= 2 * kBatch; }));
  Fake().Hold(true);
  ASSERT_TRUE(until([] { return Fake().Holding(); }));
  const int inHand = Fake().Sent();
  // A close that waited for more than the record in hand would wait for ever here: the
  // component holds every later record too. After a generous ceiling the hold is let go, so
  // that such a close ends and the test fails instead of hanging.
  std::promise<void> closed;
  std::thread ceiling([&, done = closed.get_future()] {
    if (done.wait_for(120s) != std::future_status::ready) Fake().Hold(false);
  });
  plinth::Orvik().UnloadPlugin(file);
  closed.set_value();
  ceiling.join();
  EXPECT_EQ(Fake().Sent(), inHand) << "the close waited for the record in hand only";
  Fake().Hold(false);

  // The next run. A report that comes while the backlog goes is counted before the next batch.
  Send(Report("second"));
  ASSERT_TRUE(until([&] { return Fake().Sent() >= inHand + 2 * kBatch; }));
  Fake().Hold(true);
  ASSERT_TRUE(until([] { return Fake().Holding(); }));
  Send(Report("meanwhile"));
  const int later = Fake().Sent() + kBatch + 1;  // a call of the batch after the one in hand
  Fake().HoldAt(kBatch + 1);
  Fake().Hold(false);
  ASSERT_TRUE(until([&] { return Fake().Holding() && Fake().Sent() == later; }));
  EXPECT_NE(CurrentSummary().find("meanwhile=1"), std::string::npos)
      << "counted before the batch after the one in hand: " << CurrentSummary();
  Fake().Hold(false);

  // Every file of the backlog and at least one of the current file; then the folder empties.
  ASSERT_TRUE(until([] { return Fake().Sent() > kBacklog; })) << Fake().Sent();
  ASSERT_TRUE(WaitFor([this] { return RecordFiles().empty(); })) << RecordFiles().size();
  std::map<std::string, int> delivered;
  for (const json& record : Delivered())
    for (const auto& day : record["FOperationDays"])
      for (const auto& f : day["FFunctions"])
        delivered[f["FFunctionKey"]] += std::stoi(f["FOperationCount"].get<std::string>());
  EXPECT_EQ(delivered.size(), kBacklog + 3u);
  int once = 0;
  for (const auto& [key, uses] : delivered) once += uses == 1;
  EXPECT_EQ(once, kBacklog + 3) << "every use once";
  EXPECT_LE(Fake().Objects(), kBacklog / kBatch + 10) << "one component object a batch";
}

TEST_F(Plugin, UnloadingAndLoadingWhileReportsAreOnTheirWay) {
  int sent = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 25; ++i, ++sent) Send(Report("K" + std::to_string(i % 3)));
    plinth::Orvik().UnloadPlugin(file);
    ASSERT_FALSE(plinth::Orvik().IsLoaded(file));
  }
  Send(Report("last"));
  ASSERT_TRUE(WaitFor([this] {
    const auto texts = Fake().Texts();
    return !texts.empty() && texts.back().find("\"last\"") != std::string::npos;
  }));
  long counted = 0;
  for (const json& record : Delivered()) {
    for (const auto& day : record["FOperationDays"])
      for (const auto& f : day["FFunctions"]) counted += std::stol(f["FOperationCount"].get<std::string>());
  }
  EXPECT_GE(counted, 1);
  EXPECT_LE(counted, sent + 1) << "nothing is counted twice";
  EXPECT_TRUE(WaitFor([this] { return RecordFiles().empty(); }));
}

}  // namespace
