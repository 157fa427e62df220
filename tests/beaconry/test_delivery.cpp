// Record files that cannot be read, parsed, renamed or deleted, and runs killed in the middle of
// a hand-over. The record driver reports and hands over through the logging component's
// stand-in (its outbox); a second run goes on from what the first left; every use is delivered
// exactly once. Faults are injected with strace at a call that a watched run of the same
// driver over the same files found, or made by a file this account may not read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "automation/registry.h"
#include "beaconry/records.h"
#include "fixture.h"

namespace fs = std::filesystem;
using namespace beaconry_test;

namespace {

constexpr const char* kOlder = "20240305143000_Behavior.xml";
constexpr const char* kCurrent = "Behavior.xml";
constexpr int kReports = 3;  // each run; the driver's keys are K1, K2, K3

// A fault: the nth call of call whose traced line holds all texts gets the action
// ("error=EACCES", "signal=KILL").
struct Fault {
  std::string call;
  std::vector<std::string> texts;
  std::string action;
  int nth = 1;
};

class Delivery : public BeaconryTest {
 protected:
  void SetUp() override {
    BeaconryTest::SetUp();
    ASSERT_EQ(automation::RegisterServerLibrary(STANDINS_LIB), automation::S_OK);
  }
  std::string Outbox() const { return app.Path() + "Log/Outbox.jsonl"; }
  // Empties the record folder (which may lie elsewhere, behind a link) and the log folder,
  // and lays the files of the test.
  void Reset(const std::function<void()>& lay) const {
    fs::create_directories(RecordDir());
    // A case run as another account gave it the folders; they are this account's again.
    ASSERT_EQ(::chown(app.Path().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(RecordDir().c_str(), ::geteuid(), ::getegid()), 0);
    for (const auto& e : fs::directory_iterator(RecordDir())) fs::remove_all(e.path());
    fs::remove_all(app.Path() + "Log");
    lay();
  }
  // Lays the files, finds each fault's call in a watched run, lays the files again and runs
  // the driver with the faults injected; false when a fault's call was not found (the test
  // has failed then).
  bool RunWithFaults(const std::function<void()>& lay, int reports, const std::vector<Fault>& faults, bool asNobody,
                     bool* killed = nullptr) {
    DriverRun how{asNobody, {}};
    std::string calls;
    for (const Fault& f : faults) {
      // Watched with the faults found so far injected: a later fault may follow from them.
      Reset(lay);
      calls += (calls.empty() ? "" : ",") + f.call;
      const std::vector<std::string> lines = TraceDriver(app.Path(), reports, calls, how);
      const int number = CallNumber(lines, f.call, f.texts, f.nth);
      if (number == 0) {
        ADD_FAILURE() << "no call " << f.call << " holding " << ::testing::PrintToString(f.texts) << " among "
                      << ::testing::PrintToString(lines);
        return false;
      }
      how.strace.push_back("-e");
      how.strace.push_back("inject=" + f.call + ":" + f.action + ":when=" + std::to_string(number));
    }
    if (!calls.empty()) how.strace.insert(how.strace.begin(), {"-e", "trace=" + calls});
    Reset(lay);
    RunDriver(app.Path(), reports, how, killed);
    return true;
  }
  // The names in the record folder that end so.
  std::vector<std::string> Ending(const std::string& end) const {
    std::vector<std::string> names;
    for (const std::string& name : RecordFiles())
      if (name.ends_with(end)) names.push_back(name);
    return names;
  }
};

TEST_F(Delivery, FilesThatCannotBeReadParsedRenamedOrDeletedLoseNoUse) {
  const std::string older = RecordFileOf({{"OLD", 5}});
  const std::string current = RecordFileOf({{"CUR", 7}});
  const std::map<std::string, long> everything = {{"OLD", 5}, {"CUR", 7}, {"K1", 2}, {"K2", 2}, {"K3", 2}};
  struct Case {
    const char* name;
    std::string older, current;  // the files before the first run ("" for none)
    const char* unreadable;      // a file of this account's own that another account may not read
    std::vector<Fault> faults;
    std::map<std::string, long> delivered;  // after both runs
    const char* logged;
    const char* left;  // a file of the first run's ending so ("" none)
  };
  const std::string sending = std::string(beaconry::kSendingEnd);
  const Case cases[] = {
      {"older file another account may not read",
       older,
       current,
       kOlder,
       {},
       everything,
       "无法读取",
       beaconry::kUnreadableEnd},
      {"current file another account may not read",
       older,
       current,
       kCurrent,
       {},
       everything,
       "无法读取",
       beaconry::kUnreadableEnd},
      {"older file that fails to open once",
       older,
       current,
       nullptr,
       {{"openat", {"\"" + std::string(kOlder) + "\""}, "error=EACCES"}},
       everything,
       "无法读取",
       beaconry::kUnreadableEnd},
      {"current file that fails to open once",
       older,
       current,
       nullptr,
       {{"openat", {"\"" + std::string(kCurrent) + "\""}, "error=EACCES"}},
       everything,
       "无法读取",
       ""},
      {"older file that fails to read",
       older,
       current,
       nullptr,
       {{"read", {kOlder, sending + ">"}, "error=EIO"}},
       everything,
       "无法读取",
       beaconry::kUnreadableEnd},
      {"older file of no XML",
       "no XML",
       current,
       nullptr,
       {},
       {{"CUR", 7}, {"K1", 2}, {"K2", 2}, {"K3", 2}},
       "格式错误",
       beaconry::kDamagedEnd},
      {"current file of no XML",
       older,
       "<Behavior><Data>",
       nullptr,
       {},
       {{"OLD", 5}, {"K1", 2}, {"K2", 2}, {"K3", 2}},
       "格式错误",
       beaconry::kDamagedEnd},
      {"older file that fails to be renamed for its hand-over",
       older,
       current,
       nullptr,
       {{"renameat2", {"\"" + std::string(kOlder) + "\"", sending}, "error=EIO"}},
       everything,
       "无法改名",
       ""},
      {"current file that fails to be renamed for its hand-over",
       older,
       current,
       nullptr,
       {{"renameat2", {"\"" + std::string(kCurrent) + "\"", sending}, "error=EACCES"}},
       everything,
       "无法改名",
       ""},
      {"delivered file that fails to be deleted",
       older,
       current,
       nullptr,
       {{"unlinkat", {sending + "\""}, "error=EIO"}},
       everything,
       nullptr,
       ""},
      {"delivered file that fails to be deleted and renamed",
       older,
       current,
       nullptr,
       {{"unlinkat", {sending + "\""}, "error=EIO"}, {"renameat", {beaconry::kSentEnd}, "error=EIO"}},
       everything,
       nullptr,
       ""},
  };
  const std::string cannotSwitch = WhyNobodyCannotRunTheDriver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool asNobody = c.unreadable != nullptr;
    if (asNobody && !cannotSwitch.empty()) {
      std::printf("skipped \"%s\": %s\n", c.name, cannotSwitch.c_str());
      continue;
    }
    auto lay = [&] {
      if (!c.older.empty()) testsupport::WriteFile(RecordDir() + kOlder, c.older);
      if (!c.current.empty()) testsupport::WriteFile(RecordDir() + kCurrent, c.current);
      if (!asNobody) return;
      // The program folder is the other account's; the one file stays ours, and private.
      fs::create_directories(app.Path() + "Log");
      for (const auto& e : fs::recursive_directory_iterator(app.Path()))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
      ASSERT_EQ(::chown(app.Path().c_str(), 65534, 65534), 0);
      ::chmod(app.Path().c_str(), 0755);
      const std::string mine = RecordDir() + c.unreadable;
      ASSERT_EQ(::chown(mine.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(mine.c_str(), 0), 0);
    };
    ASSERT_TRUE(RunWithFaults(lay, kReports, c.faults, asNobody));
    if (c.logged) {
      EXPECT_GE(LogCount(c.logged), 1) << MonthlyLog();
    }
    if (*c.left) {
      EXPECT_EQ(Ending(c.left).size(), 1u) << ::testing::PrintToString(RecordFiles());
    }
    // The file that could not be read is readable again, as after a repair.
    if (asNobody)
      for (const std::string& name : Ending(beaconry::kUnreadableEnd)) ::chmod((RecordDir() + name).c_str(), 0644);
    // The next run.
    EXPECT_EQ(RunDriver(app.Path(), kReports, {asNobody, {}}), kReports);
    EXPECT_EQ(DeliveredKeys(Outbox()), c.delivered) << "every use once";
    EXPECT_EQ(WaitingUses(RecordDir()), 0) << ::testing::PrintToString(RecordFiles());
    EXPECT_EQ(Ending(beaconry::kUnreadableEnd), std::vector<std::string>{});
    EXPECT_EQ(Ending(beaconry::kSentEnd), std::vector<std::string>{});
  }
}

// A backlog of files is handed over in batches; a run killed at any step of it leaves what the
// next run finishes: no use is lost, and only a file killed at its deletion, after the
// component took it, is delivered again.
TEST_F(Delivery, AKilledHandOverIsFinishedByTheNextRun) {
  RecordsInMemory();
  constexpr int kBacklog = 250;  // three batches
  auto name = [](int n) {
    char text[64];
    std::snprintf(text, sizeof text, "20240305%06d_Behavior.xml", n);
    return std::string(text);
  };
  auto lay = [&] {
    for (int n = 0; n < kBacklog; ++n) testsupport::WriteFile(RecordDir() + name(n), RecordFileOf({{name(n), 1}}));
  };
  const std::string sending = std::string(beaconry::kSendingEnd);
  struct Case {
    const char* name;
    Fault kill;
    int again;  // the file delivered twice, -1 for none
  };
  const Case cases[] = {
      {"while the first batch is taken", {"renameat2", {sending}, "signal=KILL", 50}, -1},
      {"while the second batch is taken", {"renameat2", {sending}, "signal=KILL", 150}, -1},
      {"at the read of a taken file", {"read", {sending + ">"}, "signal=KILL", 30}, -1},
      {"at the component's append", {"write", {"Outbox.jsonl>"}, "signal=KILL", 120}, -1},
      {"at the deletion of the first accepted file", {"unlinkat", {sending + "\""}, "signal=KILL", 1}, 0},
      {"at the deletion of the first file of the second batch",
       {"unlinkat", {sending + "\""}, "signal=KILL", 101},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool killed = false;
    ASSERT_TRUE(RunWithFaults(lay, 1, {c.kill}, false, &killed));
    ASSERT_TRUE(killed);
    EXPECT_LT(DeliveredUses(Outbox()), kBacklog) << "killed in the middle";
    EXPECT_EQ(RunDriver(app.Path(), 1), 1);
    std::map<std::string, long> expected = {{"K1", 2}};
    for (int n = 0; n < kBacklog; ++n) expected[name(n)] = n == c.again ? 2 : 1;
    EXPECT_EQ(DeliveredKeys(Outbox()), expected);
    EXPECT_EQ(WaitingUses(RecordDir()), 0) << ::testing::PrintToString(RecordFiles());
  }
}

}  // namespace
