// The plug-in through the real plug-in manager with the real host plug-in: requests 2 and 99,
// and request 3 from a desk script: install from a loopback server, run main.lua, upgrade when
// the version changes, and the outcomes of cancelled, failed and offline upgrades.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string_view>

#include "archives.h"
#include "common/textcodec.h"
#include "heldtool.h"
#include "plinth/errors.h"
#include "plinth/handles.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "signing.h"
#include "tax_lua.h"
#include "testserver.h"
#include "testsupport.h"
#include "uiplugin.h"
#include "upgrade.h"

namespace fs = std::filesystem;
namespace req = upgrade::req;
namespace keys = upgrade::keys;

// The numbers and texts travel: scripts, the catalogue and other plug-ins send them as they are.
static_assert(req::kCheck == 1 && req::kDownload == 2 && req::kOpenApp == 3 && req::kFreeDownloads == 99);
constexpr bool Travels(const char* name, std::string_view text) { return std::string_view(name) == text; }
static_assert(Travels(keys::kUpFile, "upfile") && Travels(keys::kStateFile, "StateFile") &&
              Travels(keys::kShowResult, "ShowResult") && Travels(keys::kParam, "Param") &&
              Travels(keys::kIntelFile, "IntelFile") && Travels(keys::kParams, "params") &&
              Travels(keys::kLocalFile, "LocalFile") && Travels(keys::kSha256, "sha256") &&
              Travels(keys::kImageFile, "imagefile") && Travels(keys::kDownloadId, "appid") &&
              Travels(keys::kAppId, "app_id") && Travels(keys::kInst, "inst") && Travels(keys::kState, "state") &&
              Travels(keys::kCallInst, "call_inst") && Travels(keys::kRebackMethod, "reback_method") &&
              Travels(keys::kResult, "Result"));
// The end states travel in "Result" as these numbers.
static_assert(upgrade::StateCode(upgrade::TState::Done) == 3 && upgrade::StateCode(upgrade::TState::Failed) == 4 &&
              upgrade::StateCode(upgrade::TState::Cancelled) == 98 &&
              upgrade::StateCode(upgrade::TState::NothingToDo) == 99);
using upgradetest::MakeArchive;
using upgradetest::TEntry;

namespace {

upgradetest::TNetState& Net() {
  static upgradetest::TNetState net;
  return net;
}

// One program folder for the whole program: the host's settings load once per process.
testsupport::AppFolder& App() {
  static testsupport::AppFolder app;
  return app;
}

class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    Net().Set(true);
    const std::string p = App().Path();
    for (const char* f : {"Upgrade.so", "QOB_Compress.JW", "libcorvane_net.so"}) fs::remove(p + f);
    fs::copy_file(UPGRADE_PLUGIN, p + "Upgrade.so");
    // The plug-in finds the transport beside itself, as in the application folder.
    fs::copy_file(NET_LIBRARY, p + "libcorvane_net.so");
    fs::copy_file(UNPACK_TOOL, p + "QOB_Compress.JW");
    fs::remove_all(p + "apps");
    fs::remove_all(p + "Download");
    fs::remove(p + "Config/AppInstall.sys");
    fs::remove(p + "ran.txt");
    upgradetest::TrustTestKey(App());
    host = std::make_unique<desk::TUIPlugin>();
    plinth::Orvik().HostPlugin = host.get();
    desk::FreeTaxLua();
    plinth::SetModalAnswer([this](QDialog& d) { return Answer(d); });
  }
  void TearDown() override {
    plinth::SetModalAnswer(nullptr);
    desk::FreeTaxLua();
    plinth::Orvik_Free();
    plinth::Orvik().HostPlugin = nullptr;
  }

  int Answer(QDialog& d) {
    if (QLabel* message = d.findChild<QLabel*>("Message")) {
      messages.push_back(message->text().toStdString());
      return 1;
    }
    ++dialogs[d.objectName().toStdString()];
    if (d.objectName() == "InstallMyappFrm" && onInstall) onInstall(d);
    if (d.objectName() == "FrmUpgrade") {
      QPushButton* button = d.findChild<QPushButton*>(upgradeAnswer);
      QTimer::singleShot(50, button, &QPushButton::click);
    }
    return d.exec();
  }

  // The catalogue with application 1001 at the version, its installer, and the server's
  // description of version serverVer whose package is a zip (or a program).
  // A non-empty archive is served in place of the one made here.
  void Publish(const std::string& catalogueVer, const std::string& serverVer, bool program = false,
               const std::string& archiveInstead = "") {
    const std::string p = App().Path();
    // clang-format off
    App().Write("Plugins/Appstore/Issue.xml",
                common::ToGbk("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<issue><category name=\"工具\">"
                              "<app id=\"1001\" name=\"计算器\" ver=\"" + catalogueVer + "\" url=\"" +
                              server.Url("1001.exe") + "\" params=\"--quiet\"/></category></issue>"));
    const std::string mainV1 = "local f = io.open(\"" + p + "ran.txt\", \"a\") f:write(\"v1\\n\") f:close()\n";
    upgradetest::PublishSigned(server, "1001.exe",
                   "#!/bin/sh\n[ \"$1\" = --quiet ] || exit 1\nroot=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n"
                   "mkdir -p \"$root/apps/1001\" \"$root/Config\"\n"
                   "cat > \"$root/apps/1001/main.lua\" <<'LUA'\n" + mainV1 + "LUA\n"
                   "printf '[upgrade]\\r\\nurl=" + server.Url("pkg/app.zip") + "\\r\\nver=1.0\\r\\n' > \"$root/apps/1001/Upgrade.txt\"\n"
                   "printf '[1001]\\r\\npath=apps\\\\1001\\r\\n' > \"$root/Config/AppInstall.sys\"\n");
    const std::string package = program ? "pkg/update.exe" : "pkg/app.zip";
    const std::string mainV2 = "local f = io.open(\"" + p + "ran.txt\", \"a\") f:write(\"" + serverVer + "\\n\") f:close()\n";
    const std::string desc = "[upgrade]\r\nurl=" + server.Url("pkg/app.zip") + "\r\nver=" + serverVer + "\r\n";
    const std::string archive = !archiveInstead.empty() ? archiveInstead
                                                        : MakeArchive({TEntry::File("apps/1001/main.lua", mainV2),
                                                                       TEntry::File("apps/1001/Upgrade.txt", desc)});
    const std::string update = "#!/bin/sh\nroot=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n"
                               "cat > \"$root/apps/1001/main.lua\" <<'LUA'\n" + mainV2 + "LUA\n"
                               "printf '" + desc + "' > \"$root/apps/1001/Upgrade.txt\"\n";
    upgradetest::PublishDescription(server, "pkg/upgrade.zip",
                                    "[upgrade]\r\nver=" + serverVer + "\r\nurl=" + server.Url(package) + "\r\nsha256=" +
                                        upgradetest::Sha256Hex(program ? update : archive) + "\r\n;VER " + serverVer +
                                        " BUILD 2\r\nnew things\r\n");
    upgradetest::PublishSigned(server, "pkg/app.zip", archive);
    upgradetest::PublishSigned(server, "pkg/update.exe", update);
    // clang-format on
  }

  // Request 3 through the plug-in manager; "state" as "t", "f" or "-" when absent.
  std::string Open(int id) {
    auto doc = plinth::TakeDataDocument(req::kOpenApp);
    doc->Document().SetDouble(keys::kAppId, id);  // as a script sends it
    auto answer = plinth::Orvik().Invoke(App().Path() + "Upgrade.dll", doc->Document());
    const plinth::TBSONItem* state = answer->Document().Find(keys::kState);
    return state ? (state->AsBoolean() ? "t" : "f") : "-";
  }
  std::string Ran() { return App().Exists("ran.txt") ? App().Read("ran.txt") : ""; }
  // A new run of the desk: the host's store starts empty.
  void NewDeskRun() {
    plinth::Orvik_Free();
    host = std::make_unique<desk::TUIPlugin>();
    plinth::Orvik().HostPlugin = host.get();
  }

  upgradetest::TTestServer server;
  std::unique_ptr<desk::TUIPlugin> host;
  std::vector<std::string> messages;
  std::map<std::string, int> dialogs;
  const char* upgradeAnswer = "btnDown";
  std::function<void(QDialog&)> onInstall;  // called as the install dialog is shown
};

TEST_F(Plugin, DeskScriptInstallsRunsAndUpgradesACatalogueApplication) {
  Publish("1.0", "1.0");
  // upgrade::req::kOpenApp as a script sends it.
  App().Write("Config/open.lua", "plugin_invoke({plugin = \"Upgrade.dll\", req_id = 3, app_id = 1001})\n");
  const std::string script = App().Path() + "Config/open.lua";

  EXPECT_EQ(desk::TaxLua().DoFile(script), 0);
  EXPECT_EQ(dialogs["InstallMyappFrm"], 1);
  EXPECT_EQ(Ran(), "v1\n") << "installed by its installer, then its main.lua ran";
  EXPECT_FALSE(App().Exists("Download/1001.exe")) << "the installer is deleted";
  EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 0) << "no version test right after the install";

  // The same run of the desk: started again at once.
  EXPECT_EQ(desk::TaxLua().DoFile(script), 0);
  EXPECT_EQ(Ran(), "v1\nv1\n");

  // A later run, catalogue and server at 1.1: upgraded through the dialog, then run.
  NewDeskRun();
  Publish("1.1", "1.1");
  EXPECT_EQ(desk::TaxLua().DoFile(script), 0);
  EXPECT_EQ(dialogs["FrmUpgrade"], 1);
  EXPECT_EQ(Ran(), "v1\nv1\n1.1\n");
  EXPECT_EQ(App().Read("apps/1001/Upgrade.txt").find("ver=1.1") != std::string::npos, true);
  EXPECT_FALSE(App().Exists("Download/1001.ini")) << "the wait's state file is deleted";
  EXPECT_FALSE(App().Exists("Download/app.zip")) << "the archive is deleted";
  EXPECT_TRUE(messages.empty());
}

TEST_F(Plugin, RequestThreeOutcomes) {
  Publish("1.0", "1.0");
  ASSERT_EQ(Open(1001), "t") << "installed";
  ASSERT_EQ(Ran(), "v1\n");

  struct Case {
    const char* name;
    std::string catalogueVer, serverVer;
    bool program, online, missing;
    const char* answer;
    std::string state;
    std::string ranAdds;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"installed and current", "1.0", "1.0", false, true, false, "btnDown", "-", "v1\n", {}},
      {"letter case only", "1.0", "1.0", false, true, false, "btnDown", "-", "v1\n", {}},
      {"server says current", "1.5", "1.0", false, true, false, "btnDown", "f", "v1\n", {}},
      {"offline", "1.5", "1.5", false, false, false, "btnDown", "f", "v1\n", {}},
      {"cancelled", "1.5", "1.5", false, true, false, "btnCancle", "f", "v1\n", {}},
      {"failed", "1.5", "1.5", false, true, true, "btnDown", "f", "", {"升级包无法解压：升级包已损坏或不是压缩包"}},
      {"upgraded by a program", "2.0", "2.0", true, true, false, "btnDown", "t", "2.0\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDeskRun();
    // A package the unpacking tool cannot read: the upgrade fails and nothing starts.
    Publish(c.catalogueVer, c.serverVer, c.program, c.missing ? "this is no archive" : "");
    // The local description names the package file the download is saved as.
    if (c.program)
      App().Write("apps/1001/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/update.exe") + "\r\nver=1.0\r\n");
    Net().Set(c.online);
    upgradeAnswer = c.answer;
    const std::string before = Ran();
    messages.clear();
    EXPECT_EQ(Open(1001), c.state);
    EXPECT_EQ(Ran(), before + c.ranAdds);
    EXPECT_EQ(messages, c.said);
    Net().Set(true);
  }
}

// Escape on the install dialog, or its abort picture, while the installer is being downloaded
// cancels the install itself: the download stops and the installer never runs.
TEST_F(Plugin, EscapeOrAbortPictureCancelsTheInstall) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "abort picture");
    NewDeskRun();
    fs::remove_all(App().Path() + "apps");
    Publish("1.0", "1.0");
    // The installer, padded so that its download takes a while.
    server.SetFile("1001.exe",
                   "#!/bin/sh\nmkdir -p \"$(dirname \"$0\")/../apps\"\n"
                   "touch \"$(dirname \"$0\")/../apps/installed\"\n#" +
                       std::string(400 * 1000, 'x') + "\n");
    server.SetBehaviour("1001.exe", upgradetest::TBehaviour{.bytesPerSecond = 100 * 1000});
    QPointer<QWidget> bar;
    onInstall = [&](QDialog& d) {
      // Once the parts are on their way, the user gives up.
      auto* poll = new QTimer(&d);
      QObject::connect(poll, &QTimer::timeout, &d, [&, poll] {
        bar = d.findChild<QWidget*>("FrmDownload");
        if (!bar || server.Requests("1001.exe") < 3) return;
        poll->stop();
        if (escape) {
          QTest::keyClick(&d, Qt::Key_Escape);
        } else {
          auto* abort = bar->findChild<QLabel*>("imgAbort");
          ASSERT_NE(abort, nullptr);
          QTest::mouseClick(abort, Qt::LeftButton);
        }
      });
      poll->start(10);
    };
    EXPECT_EQ(Open(1001), "f");
    onInstall = nullptr;
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    // The download has ended when its file is gone: aborted at once, or (were it going on
    // hidden) deleted only after its installer ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !App().Exists("Download/1001.exe"); }, 20000));
    EXPECT_FALSE(App().Exists("Download/1001.exe.Status"));
    EXPECT_FALSE(App().Exists("apps/installed")) << "the installer never ran";
    EXPECT_EQ(Ran(), "");
  }
}

TEST_F(Plugin, NotInstalledFailures) {
  Publish("1.0", "1.0");
  EXPECT_THROW(
      {
        try {
          Open(77);
        } catch (const plinth::EPlugin& e) {
          EXPECT_EQ(e.Message(), "应用(77)不存在！");
          throw;
        }
      },
      plinth::EPlugin);
  Net().Set(false);
  EXPECT_EQ(Open(1001), "f");
  EXPECT_EQ(messages, std::vector<std::string>{"网络已断开，下载安装失败！"});
  Net().Set(true);
  server.SetBehaviour("1001.exe", upgradetest::TBehaviour{.status = 500});
  EXPECT_EQ(Open(1001), "f") << "download failed";
  EXPECT_EQ(Ran(), "");
  // An installer that cannot run: the install dialog does not just vanish.
  server.SetBehaviour("1001.exe", upgradetest::TBehaviour{});
  upgradetest::PublishSigned(server, "1001.exe", std::string("MZ\x90\x00garbage", 10));
  messages.clear();
  EXPECT_EQ(Open(1001), "f");
  EXPECT_EQ(messages, std::vector<std::string>{"安装程序无法启动！"});

  // Installed and opened, then its main.lua goes: the error names it in native form.
  Publish("1.0", "1.0");
  ASSERT_EQ(Open(1001), "t");
  fs::remove(App().Path() + "apps/1001/main.lua");
  try {
    Open(1001);
    ADD_FAILURE() << "no error for a missing main.lua";
  } catch (const plinth::EPlugin& e) {
    EXPECT_EQ(e.Message(), "文件(" + App().Path() + "apps/1001/main.lua)不存在！");
  }
}

// The plug-in unloads while its unpacking tool installs: the unload does not wait for the
// tool, which is told to stop (SIGHUP: nobody cancelled) and ends alone; nothing of the
// unloaded library runs afterwards.
TEST_F(Plugin, UnloadingWhileTheToolInstallsNeitherWaitsNorCrashes) {
  const std::string plugin = App().Path() + "Upgrade.dll";
  for (const char* f : {"tool.started", "tool.signals"}) fs::remove(App().Path() + f);
  upgradetest::THeldTool tool(App().Path(), App().Path() + "QOB_Compress.JW");
  upgradetest::PublishSigned(server, "held.zip", MakeArchive({TEntry::File("x.txt", "x")}));
  auto doc = plinth::TakeDataDocument(req::kDownload);
  doc->Document().SetString(keys::kIntelFile, server.Url("held.zip"));
  doc->Document().SetString(keys::kLocalFile, "Download\\held.zip");
  auto answer = plinth::Orvik().Invoke(plugin, doc->Document());
  ASSERT_TRUE(answer->Document().HasItem(keys::kInst));
  ASSERT_TRUE(tool.WaitStarted());

  plinth::Orvik().UnloadPlugin(plugin);
  EXPECT_FALSE(plinth::Orvik().IsLoaded(plugin));
  EXPECT_TRUE(tool.Alive()) << "the unload did not wait for the tool";
  ASSERT_TRUE(tool.WaitSignals("HUP\n"));
  ASSERT_TRUE(tool.Release());
  // The window's events go on while the tool ends.
  ASSERT_TRUE(tool.Reap());
  EXPECT_EQ(tool.Signals(), "HUP\n");
  EXPECT_FALSE(App().Exists("x.txt"));
}

TEST_F(Plugin, RequestTwoAnswersItsBarAndNinetyNineFreesIt) {
  server.SetFile("f.dat", upgradetest::Pattern(5000));
  auto doc = plinth::TakeDataDocument(req::kDownload);
  doc->Document().SetString(keys::kIntelFile, server.Url("f.dat"));
  doc->Document().SetString(keys::kLocalFile, App().Path() + "f.dat");
  Net().Set(false);
  auto offline = plinth::Orvik().Invoke(App().Path() + "Upgrade.dll", doc->Document());
  EXPECT_FALSE(offline->Document().HasItem(keys::kInst));
  Net().Set(true);
  auto first = plinth::Orvik().Invoke(App().Path() + "Upgrade.dll", doc->Document());
  auto second = plinth::Orvik().Invoke(App().Path() + "Upgrade.dll", doc->Document());
  const int32_t bar = first->Document().GetInt(keys::kInst);
  EXPECT_TRUE(plinth::Handles().IsValid(bar));
  EXPECT_NE(bar, second->Document().GetInt(keys::kInst));
  EXPECT_EQ(plinth::Handles().Get<QWidget>(bar)->objectName(), "FrmDownload");
  ASSERT_TRUE(QTest::qWaitFor([&] { return App().Exists("f.dat") && App().Read("f.dat").size() == 5000; }, 10000));
  auto free = plinth::TakeDataDocument(req::kFreeDownloads);
  plinth::Orvik().Invoke(App().Path() + "Upgrade.dll", free->Document());
  EXPECT_FALSE(plinth::Handles().IsValid(bar));
  EXPECT_FALSE(plinth::Handles().IsValid(second->Document().GetInt(keys::kInst)));
}

}  // namespace
