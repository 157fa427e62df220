// The request functions every deliverable uses, the usage report, and the desk's two
// start-up runs (the start-up list, then the upgrade script and the usage report).
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_exception.h"
#include "common/config.h"
#include "common/consts.h"
#include "common/helper.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "frm_desk.h"
#include "plinth/errors.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "recorder.h"
#include "tax_lua.h"
#include "testsupport.h"
#include "uiplugin.h"

namespace fs = std::filesystem;
using recorder::TRecord;

// The tests run under the desk's own application class rather than a plain QApplication.
QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

// One program folder for the whole program: the settings objects load once per process. It
// goes at the program's end.
testsupport::AppFolder& App() {
  static testsupport::AppFolder folder;
  // The lambda runs only on the first call, so the settings and pictures are written a single time
  // and every later call returns the same folder.
  static testsupport::AppFolder* app = [] {
    testsupport::AppFolder* a = &folder;
    a->Write("Config/SysConfig.Xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\"?><params><app_title>Corvane</app_title>"
             "<app_type>3</app_type></params>");
    // The desk's pictures, from the built application folder.
    const std::string built = testsupport::BuiltAppDir();
    a->Write("Config/pngs.sys", testsupport::ReadFile(built + "Config/pngs.sys"));
    a->Write("Pictures/PgSkin.bmp", testsupport::ReadFile(built + "Pictures/PgSkin.bmp"));
    return a;
  }();
  return *app;
}

// The first three parts of the project's version, as the usage report carries it.
std::string ExpectedProductVersion() {
  std::string v = CORVANE_PROJECT_VERSION;
  int dots = static_cast<int>(std::count(v.begin(), v.end(), '.'));
  for (; dots < 3; ++dots) v += ".0";
  return v.substr(0, v.rfind('.'));
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    libLog = App().Path() + "lib.log";
    // Removing the log first means LibRecords sees only the requests of this test.
    fs::remove(libLog);
    setenv("RECORDER_LOG", libLog.c_str(), 1);
    // Both copies of the recording library append to the same RECORDER_LOG, so Reports and Steps
    // see requests sent to either of them.
    for (const char* f : {"Beaconry.so", "Plugins/rec.so"}) Install(f);
    // Each test starts without a start-up list, an upgrade script or the login plug-in; a test
    // that needs Portway.so installs it itself.
    for (const char* f : {"Config/boot.xml", "Config/Upgrade.lua", "Plugins/Login/Portway.so"})
      fs::remove(App().Path() + f);
    desk::FreeTaxLua();
    // Dialogs handed to the modal answer get 1 at once instead of waiting for a user, after their
    // label texts are added to dialogs; the earlier answer is kept for TearDown.
    previous = plinth::SetModalAnswer([this](QDialog& d) {
      for (auto* label : d.findChildren<QLabel*>()) dialogs += label->text().toStdString() + "\n";
      return 1;
    });
  }
  void TearDown() override {
    plinth::SetModalAnswer(previous);
    desk::FreeTaxLua();
    // Some tests point HostPlugin at a stack TUIPlugin that is already destroyed by now, so it is
    // cleared before the plug-ins are freed.
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
    unsetenv("RECORDER_LOG");
  }
  // Copies the recording library once: a library file is never rewritten while it may be mapped.
  static void Install(const std::string& relative) {
    if (fs::exists(App().Path() + relative)) return;
    fs::create_directories(fs::path(App().Path() + relative).parent_path());
    fs::copy_file(RECORDER_PLUGIN_FILE, App().Path() + relative);
  }
  // One record per log line; an absent log gives an empty list.
  std::vector<TRecord> LibRecords() const {
    std::vector<TRecord> out;
    std::ifstream in(libLog);
    for (std::string line; std::getline(in, line);) out.push_back(recorder::Parse(line));
    return out;
  }
  std::vector<TRecord> Reports() const {
    std::vector<TRecord> out;
    for (const TRecord& r : LibRecords())
      if (r.Get("@ReqCMD") == "i:301") out.push_back(r);
    return out;
  }
  // The "step" fields the scripts sent to the recording plug-in, in order.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const TRecord& r : LibRecords())
      if (const auto* f = r.Find("step")) out.push_back(f->value);
    return out;
  }

  std::string libLog;
  // The label texts of every dialog answered since the last clear, one per line.
  std::string dialogs;
  plinth::ModalAnswer previous;
};

// ---- the request functions -------------------------------------------------------------------

TEST(RequestFunctions, FunctionKeyAndProductVersion) {
  // From the cases: the prefix is S2S007, then each number as S plus at least three digits with
  // the sign in front and longer numbers kept whole, so -5 gives S-005 and 1000 gives S1000.
  struct KeyCase {
    int type, first, second;
    const char* key;
  };
  const KeyCase keys[] = {
      {0, 1, 1, "S2S007S000S001S001"},
      {3, 102, 5, "S2S007S003S102S005"},
      {3, 1000, 2, "S2S007S003S1000S002"},
      {-5, 102, 12, "S2S007S-005S102S012"},
  };
  for (const KeyCase& c : keys) EXPECT_EQ(common::FunctionKey(c.type, c.first, c.second), c.key);

  // ProductVersion drops the last dot-separated part: "1.2" gives "1", and a text with no dot is
  // kept whole.
  const std::pair<const char*, const char*> versions[] = {{"2.1.0.15", "2.1.0"}, {"", ""}, {"7", "7"}, {"1.2", "1"}};
  for (const auto& [file, product] : versions) EXPECT_EQ(common::ProductVersion(file), product) << file;
}

TEST(RequestFunctions, FileVersionIsEmbeddedAtBuildTime) {
  testsupport::AppFolder app;
  std::string full = CORVANE_PROJECT_VERSION;
  for (int dots = static_cast<int>(std::count(full.begin(), full.end(), '.')); dots < 3; ++dots) full += ".0";

  const std::string corvane = testsupport::BuiltAppDir() + "Corvane";
  EXPECT_EQ(common::GetFileVersionText(corvane), full);
  EXPECT_EQ(common::GetFileVersionText("/proc/self/exe"), full) << "every program that links the framework";

  const std::string elf = testsupport::ReadFile(corvane);
  app.Write("text.txt", "not a program");
  app.Write("head.bin", elf.substr(0, 100));
  std::string badTable = elf;
  // Bytes 0x28 to 0x2F hold the 64-bit ELF header's section table offset; setting its lowest and
  // highest bytes makes it point far past the end of the file.
  badTable[0x28] = '\xFF';  // the section table's offset points far beyond the file
  badTable[0x2F] = '\x7F';
  app.Write("bad.bin", badTable);
  const std::pair<std::string, const char*> none[] = {
      {app.Path() + "text.txt", "a text file"},     {app.Path() + "head.bin", "a cut program"},
      {app.Path() + "bad.bin", "a broken program"}, {"/bin/sh", "a program of others"},
      {app.Path() + "nope", "a missing file"},      {app.Path(), "a folder"},
  };
  for (const auto& [file, label] : none) EXPECT_EQ(common::GetFileVersionText(file), "") << label;
}

TEST_F(Startup, UsageReport) {
  desk::TUIPlugin host;
  plinth::Orvik().HostPlugin = &host;
  // The key's 003 agrees with the app_type 3 that App() writes to SysConfig.Xml.
  common::ReportFunctionUse(1, 1);
  // The user name is set between the two reports, so the first carries an empty FLKUser and the
  // second the new name.
  common::SetConfigValue("Login", "UserName", "张三");
  common::ReportFunctionUse(102, 5);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  const std::string product = ExpectedProductVersion();
  const std::vector<std::vector<std::string>> expected = {
      {"@ReqCMD=i:301", "FProductID=s:1", "FProductVer=s:" + product,
       "FLKUser=s:", "FFunctionKey=s:S2S007S003S001S001"},
      {"@ReqCMD=i:301", "FProductID=s:1", "FProductVer=s:" + product, "FLKUser=s:张三",
       "FFunctionKey=s:S2S007S003S102S005"},
  };
  for (size_t i = 0; i < reports.size(); ++i) {
    std::vector<std::string> got;
    // Comparing name, kind and value in sequence checks the order of the items and that all but
    // @ReqCMD are sent as text.
    for (const auto& f : reports[i].fields) got.push_back(f.name + "=" + f.kind + ":" + f.value);
    EXPECT_EQ(got, expected[i]) << "items in their order";
  }
}

TEST_F(Startup, KeyValueLuaAndPluginRequests) {
  desk::TUIPlugin host;
  plinth::Orvik().HostPlugin = &host;

  common::SetConfigValue("Upgrade", "1001", "main.lua");
  // The namespace is written as Upgrade and read back as upgrade, so the lookup must ignore case;
  // the answer also names its method.
  auto got = common::GetConfigValue("upgrade", "1001");
  EXPECT_EQ(got->Document().GetString("value"), "main.lua");
  EXPECT_EQ(got->Document().GetString("method"), "get");

  const std::string missing = App().Path() + "none.lua";
  try {
    common::ExecLuaFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const plinth::ETax& e) {
    // The message must be SFileNotExists formatted with the missing path, and the location text
    // must match exactly.
    EXPECT_EQ(std::string(e.what()), plinth::FormatText(common::SFileNotExists, {missing}));
    EXPECT_EQ(e.Location(), "procedure ExecLuaFile(LuaFile: String)");
  }
  App().Write(
      "Config/exec.lua",
      "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'exec', value = 'ran'})\n");
  // The script's set request goes to the uip host slot, so reading the value back shows the script
  // reached the host.
  common::ExecLuaFile(App().Path() + "Config/exec.lua");
  EXPECT_EQ(common::GetConfigValue("n", "exec")->Document().GetString("value"), "ran");
  App().Write("Config/bad.lua", "plugin_unload({})\n");
  EXPECT_THROW(common::ExecLuaFile(App().Path() + "Config/bad.lua"), plinth::ELua)
      << "the script's exception reaches the sender";

  // A plug-in file below Plugins/, and the login plug-in's address request.
  auto doc = plinth::TakeDataDocument(5);
  doc->Document().SetString("step", "direct");
  plinth::DataDocumentPtr answer;
  // "REC.dll" must find Plugins/rec.so despite the different case and suffix.
  common::InvokePluginFile("REC.dll", doc->Document(), answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Document().GetString("answered_by"), "lib");
  plinth::DataDocumentPtr none;
  common::InvokePluginFile("Login\\absent.dll", doc->Document(), none);
  EXPECT_FALSE(none) << "nothing is sent to a missing file";

  // Without Portway.so the address request is not sent and none stays empty.
  common::OpenUrlNode("forum_addr", none);
  EXPECT_FALSE(none);
  Install("Plugins/Login/Portway.so");
  common::OpenUrlNode("forum_addr", answer);
  ASSERT_TRUE(answer);
  const auto lib = LibRecords();
  // Only the direct request and the second address request reached the library: the missing file
  // and the first address request added no line.
  ASSERT_EQ(lib.size(), 2u);
  EXPECT_EQ(lib[0].Get("step"), "s:direct");
  EXPECT_EQ(lib[1].Get("@ReqCMD"), "i:9");
  EXPECT_EQ(lib[1].Get("UrlNode"), "s:forum_addr");
}

// ---- the start-up runs -----------------------------------------------------------------------

std::string StepScript(const std::string& step) {
  // The step value is a Lua expression, so "order .. '+three'" reads the global that one.lua set
  // and shows the listed scripts share one Lua state.
  return "plugin_invoke({plugin = 'rec.dll', req_id = 5, step = " + step + "})\n";
}

TEST_F(Startup, StartUpRuns) {
  App().Write("Config/one.lua", "order = 'one'\n" + StepScript("'one'"));
  // The middle line sends a request without a plugin and raises, so raise-end is never sent, while
  // the list still goes on to the next script.
  App().Write("Config/raise.lua",
              StepScript("'raise-start'") + "plugin_invoke({req_id = 1})\n" + StepScript("'raise-end'"));
  App().Write("Config/Three.lua", StepScript("order .. '+three'"));
  const std::string upgrade = StepScript("'upgrade'");
  const std::string raisingUpgrade =
      StepScript("'upgrade-start'") + "plugin_unload({})\n" + StepScript("'upgrade-end'");
  struct Case {
    const char* label;
    const char* boot;     // nullptr: no boot.xml
    const char* upgrade;  // nullptr: no Upgrade.lua
    std::vector<std::string> steps;
    bool report;
    const char* dialog;  // a text the information box shows, or nullptr for none
  };
  // From the cases: missing.lua, an s without file and a comment are passed over without a dialog,
  // a nested element is not run, file names match in any case, no boot.xml skips both the upgrade
  // and the report, a missing Upgrade.lua still lets the report go, and a raising upgrade or a
  // broken list shows a dialog and sends no report.
  const Case cases[] = {
      {"the whole list",
       "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<boot>\n  <s file=\"Config\\one.lua\"/>\n"
       "  <s file=\"Config\\missing.lua\"/>\n  <s/>\n  <!-- a comment -->\n  <s file=\"Config\\raise.lua\"/>\n"
       "  <s file=\"config\\THREE.lua\" other=\"x\"><deeper file=\"Config\\one.lua\"/></s>\n</boot>\n",
       upgrade.c_str(),
       {"one", "raise-start", "one+three", "upgrade"},
       true,
       nullptr},
      {"no boot.xml", nullptr, upgrade.c_str(), {}, false, nullptr},
      {"an empty root", "<boot/>", upgrade.c_str(), {"upgrade"}, true, nullptr},
      {"no Upgrade.lua", "<boot/>", nullptr, {}, true, nullptr},
      {"Upgrade.lua raises",
       "<boot/>",
       raisingUpgrade.c_str(),
       {"upgrade-start"},
       false,
       "param <plugin=?> must input"},
      {"a broken boot.xml", "<boot><s file='Config\\one.lua'></boot>", upgrade.c_str(), {}, false, "boot.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(libLog);
    dialogs.clear();
    // Each run starts from a fresh Lua state, so no global from the previous case leaks into it.
    desk::FreeTaxLua();
    fs::remove(App().Path() + "Config/boot.xml");
    fs::remove(App().Path() + "Config/Upgrade.lua");
    if (c.boot) App().Write("Config/boot.xml", c.boot);
    if (c.upgrade) App().Write("Config/Upgrade.lua", c.upgrade);
    {
      desk::TFrmDesk deskWindow;
      // Constructing the desk window starts the boot timer; QTRY keeps processing events until
      // both timers have stopped, for at most ten seconds.
      ASSERT_TRUE(deskWindow.BootTimer()->isActive());
      QTRY_VERIFY_WITH_TIMEOUT(!deskWindow.BootTimer()->isActive() && !deskWindow.UpgradeTimer()->isActive(), 10000);
      EXPECT_EQ(Steps(), c.steps);
      EXPECT_EQ(Reports().size(), c.report ? 1u : 0u);
      if (c.dialog) {
        EXPECT_NE(dialogs.find(c.dialog), std::string::npos) << dialogs;
      } else {
        // No dialog at all may appear when the runs succeed.
        EXPECT_EQ(dialogs, "");
      }
    }
  }
}

}  // namespace
