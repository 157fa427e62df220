// The version check against a server on loopback, and the upgrade dialog's runs offscreen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "archives.h"
#include "callback.h"
#include "common/dialogs.h"
#include "frm_upgrade.h"
#include "plinth/files.h"
#include "plinth/handles.h"
#include "netstate.h"
#include "plinth/modal.h"
#include "signing.h"
#include "testserver.h"
#include "testsupport.h"
#include "upgrade.h"

namespace fs = std::filesystem;
using namespace upgrade;
using upgradetest::MakeArchive;
using upgradetest::TEntry;

namespace {

upgradetest::TNetState& Net() {
  static upgradetest::TNetState net;
  return net;
}

// A call-back receiver, as request 3 would be.
struct TReceiver {
  QObject object;
  std::vector<int> results;
  std::unique_ptr<TCallBackMethod> method;
  TReceiver() {
    method = std::make_unique<TCallBackMethod>(plinth::Handles().Register(&object),
                                               [this](const plinth::TBSONDocument& d) { results.push_back(d.GetInt("Result")); });
  }
};

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    Net().Set(true);
    fs::copy_file(UNPACK_TOOL, app.Path() + "QOB_Compress.JW");
    upgradetest::TrustSampleKey(app);
  }
  void TearDown() override { plinth::SetModalAnswer(nullptr); }

  // The local description and the server's.
  void Describe(const std::string& localVer, const std::string& serverVer, const std::string& force = "",
                const std::string& silentLocal = "", const std::string& silentServer = "", int logLines = 2) {
    app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/main.zip") + "\r\nver=" + localVer +
                                        "\r\n[silent]\r\nver=" + silentLocal + "\r\nurl=" + server.Url("pkg/silent.zip") +
                                        "\r\n");
    std::string text = "[upgrade]\r\nver=" + serverVer + "\r\nforce=" + force + "\r\nparams=\r\nurl=" +
                       server.Url("pkg/main.zip") + "\r\n[silent]\r\nver=" + silentServer + "\r\n;VER " + serverVer +
                       " BUILD 1\r\n";
    for (int i = 1; i < logLines; ++i) text += "change " + std::to_string(i) + "\r\n";
    server.SetFile("pkg/upgrade.zip", text);
    upgradetest::PublishSigned(server, "pkg/main.zip", MakeArchive({TEntry::File("apps/1/main.txt", "main " + serverVer)}));
    upgradetest::PublishSigned(server, "pkg/silent.zip",
                               MakeArchive({TEntry::File("apps/1/silent.txt", "silent " + silentServer)}));
  }
  std::string Description() const { return app.Path() + "apps/1/Upgrade.txt"; }
  void Request1(TUpgrade& plugin, TReceiver* receiver, const std::string& upfile = "apps\\1\\Upgrade.txt",
                const std::string& stateFile = "", bool showResult = false) {
    plinth::TBSONDocument req;
    req.SetInt("@ReqCMD", 1);
    req.SetString("upfile", upfile);
    req.SetString("StateFile", stateFile.empty() ? app.Path() + "Download/1.ini" : stateFile);
    if (showResult) req.SetDouble("ShowResult", 1);  // as the bench icon's script sends it
    if (receiver) receiver->method->AddTo(req);
    plinth::TBSONDocument res(req);
    plugin.REQ_1(req, res);
  }

  testsupport::AppFolder app;
  upgradetest::TTestServer server;
};

TEST_F(Check, ModesAndReports) {
  struct Row {
    const char* name;
    std::string local, server, force, silentLocal, silentServer;
    int report, mode;
    size_t tasks;
  };
  const std::vector<Row> rows = {
      {"up to date", "1.0", "1.0", "", "", "", 99, 0, 0},
      {"letter case only", "1.0a", "1.0A", "1", "s1", "S1", 99, 0, 0},
      {"empty server version", "1.0", " ", "", "", "", 99, 0, 0},
      {"main due", "1.0", "1.1", "", "", "", 0, 1, 1},
      {"main due forced", "1.0", "1.1", "1", "", "", 0, 3, 1},
      {"force not a number", "1.0", "1.1", "yes", "", "", 0, 1, 1},
      {"force 2", "1.0", "1.1", "2", "", "", 0, 1, 1},
      {"both due", "1.0", "1.1", "", "s1", "s2", 0, 2, 2},
      {"both due forced", "1.0", "1.1", "1", "s1", "s2", 0, 3, 2},
      {"silent only", "1.0", "1.0", "1", "s1", "s2", 0, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Describe(r.local, r.server, r.force, r.silentLocal, r.silentServer);
    const TCheckResult c = CheckVersionOf(Description());
    EXPECT_EQ(c.report, r.report);
    EXPECT_EQ(c.mode, r.mode);
    ASSERT_EQ(c.tasks.size(), r.tasks);
    if (r.tasks > 0) {
      EXPECT_EQ(plinth::NativePath(c.tasks[0].localFile), app.Path() + "Download/" + (c.mainDue ? "main.zip" : "silent.zip"));
    }
    EXPECT_FALSE(app.Exists("apps/1/Upgrade.ini")) << "the copy of the server description is deleted";
  }
  server.SetBehaviour("pkg/upgrade.zip", upgradetest::TBehaviour{.status = 404});
  EXPECT_EQ(CheckVersionOf(Description()).report, 99) << "no server description";
}

TEST_F(Check, PackageNameThatIsNoPlainNameFails) {
  Describe("1", "2");
  app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/") + "\r\nver=1\r\n");
  server.SetFile("pkg/upgrade.zip", "[upgrade]\r\nver=2\r\nurl=" + server.Url("pkg/main.zip") + "\r\n");
  const TCheckResult c = CheckVersionOf(Description());
  EXPECT_EQ(c.report, 4);
  EXPECT_TRUE(c.tasks.empty());
}

// The dialog's runs: what the receiver of request 1 hears, what was unpacked, and what the
// dialog showed.
TEST_F(Check, OptionalUpgradeOfBothPackagesReportsOnceAfterBoth) {
  Describe("1.0", "1.1", "", "s1", "s2", 12);
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  Qt::ScrollBarPolicy bars = Qt::ScrollBarAsNeeded;
  QString text;
  plinth::SetModalAnswer([&](QDialog& d) {
    ++shown;
    auto& dialog = dynamic_cast<TFrmUpgrade&>(d);
    bars = dialog.cxmInfo->verticalScrollBarPolicy();
    text = dialog.cxmInfo->toPlainText();
    EXPECT_EQ(dialog.windowTitle(), QString("升级提示"));
    EXPECT_TRUE(dialog.btnDown->isEnabled());
    QTimer::singleShot(0, dialog.btnDown, &QPushButton::click);
    return d.exec();
  });
  Request1(plugin, &receiver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 20000));
  EXPECT_EQ(receiver.results, std::vector<int>{3});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(bars, Qt::ScrollBarAlwaysOn) << "12 lines";
  EXPECT_TRUE(text.startsWith("1.1\nchange 1\n")) << text.toStdString();
  EXPECT_EQ(app.Read("apps/1/main.txt"), "main 1.1");
  EXPECT_EQ(app.Read("apps/1/silent.txt"), "silent s2");
  QTest::qWait(50);
  EXPECT_EQ(receiver.results.size(), 1u);
}

TEST_F(Check, SilentPackageAloneDownloadsWithoutTheDialog) {
  Describe("1.0", "1.0", "", "s1", "s2");
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  plinth::SetModalAnswer([&](QDialog&) { return ++shown, 0; });
  Request1(plugin, &receiver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 20000));
  EXPECT_EQ(receiver.results, std::vector<int>{3});
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(app.Read("apps/1/silent.txt"), "silent s2");
}

TEST_F(Check, NothingDueReports99WithoutTheDialog) {
  Describe("1.0", "1.0");
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  plinth::SetModalAnswer([&](QDialog&) { return ++shown, 0; });
  Request1(plugin, &receiver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
  EXPECT_EQ(receiver.results, std::vector<int>{99});
  EXPECT_EQ(shown, 0);
}

TEST_F(Check, CancelAndCloseEndTheWait) {
  struct Case {
    const char* name;
    std::string force;
    bool closeBox;
    int expected;
  };
  const std::vector<Case> cases = {
      {"取消 before the download", "", false, 98},
      {"close box before the download", "", true, 98},
      {"取消 of a forced download", "1", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe("1.0", "1.1", c.force);
    server.SetBehaviour("pkg/main.zip", upgradetest::TBehaviour{.bytesPerSecond = 20});
    TUpgrade plugin;
    TReceiver receiver;
    bool downHidden = false, running = false;
    plinth::SetModalAnswer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TFrmUpgrade&>(d);
      downHidden = dialog.btnDown->isHidden();
      running = dialog.Bar()->Busy();
      QTimer::singleShot(200, &dialog, [&dialog, &c] {
        if (c.closeBox) {
          dialog.close();
        } else {
          dialog.btnCancle->click();
        }
      });
      return d.exec();
    });
    Request1(plugin, &receiver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
    EXPECT_EQ(receiver.results, std::vector<int>{c.expected});
    EXPECT_EQ(downHidden, c.force == "1");
    EXPECT_EQ(running, c.force == "1") << "a forced upgrade starts by itself";
    EXPECT_FALSE(plugin.Dialog()->isVisible());
  }
}

// The unpacking tool started by this process, or 0.
pid_t UnpackingTool() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = testsupport::ReadProcFile((e.path() / "stat").string());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (text.substr(open + 1, close - open - 1) != "QOB_Compress.JW") continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Whether the process has the signal waiting.
bool SignalPending(pid_t pid, int signal) {
  std::istringstream in(testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) return true;
  }
  return false;
}

// 取消, or Escape, while the package that arrived is being installed: the tool is stopped and
// its install undone before the dialog has gone, and whoever waits hears "cancelled". The
// tool is held while it stages the package, so that the person's key meets it at work.
TEST_F(Check, CancelOrEscapeDuringTheInstallStopsAndUndoesIt) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "取消");
    Describe("1.0", "1.1");
    upgradetest::PublishSigned(server, "pkg/main.zip",
                               MakeArchive({TEntry::File("apps/1/Upgrade.txt", "[upgrade]\r\nver=1.1\r\n"),
                                            TEntry::File("apps/1/main.txt", "main 1.1"),
                                            TEntry::File("apps/1/big.bin", upgradetest::Pattern(40 << 20, 3))}));
    const std::string before = app.Read("apps/1/Upgrade.txt");
    TUpgrade plugin;
    TReceiver receiver;
    std::atomic<pid_t> held{0};
    std::atomic<bool> resumed{false};
    std::thread watcher([&] {
      pid_t tool = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until &&
             !((tool = UnpackingTool()) && fs::exists(app.Path() + ".Install/New/apps/1/main.txt")))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!tool) return;
      ::kill(tool, SIGSTOP);
      held = tool;
      // Let it go once the stop has reached it.
      while (std::chrono::steady_clock::now() < until && !SignalPending(tool, SIGTERM))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      resumed = true;
      ::kill(tool, SIGCONT);
    });
    plinth::SetModalAnswer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TFrmUpgrade&>(d);
      QTimer::singleShot(0, dialog.btnDown, &QPushButton::click);
      auto* poll = new QTimer(&dialog);
      QObject::connect(poll, &QTimer::timeout, &dialog, [&, poll] {
        if (!held) return;
        poll->stop();
        if (escape) {
          QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
          dialog.btnCancle->click();
        }
      });
      poll->start(2);
      return d.exec();
    });
    Request1(plugin, &receiver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 60000));
    watcher.join();
    ASSERT_NE(held.load(), 0) << "the tool was met at work";
    EXPECT_TRUE(resumed.load());
    EXPECT_EQ(receiver.results, std::vector<int>{98});
    EXPECT_FALSE(plugin.Dialog()->isVisible());
    EXPECT_NE(::kill(held, 0), 0) << "the tool has ended";
    EXPECT_EQ(app.Read("apps/1/Upgrade.txt"), before);
    EXPECT_FALSE(app.Exists("apps/1/main.txt"));
    EXPECT_FALSE(app.Exists("apps/1/big.bin"));
    EXPECT_FALSE(app.Exists(".Install")) << "undone as asked: nothing left to tell";
    plinth::SetModalAnswer(nullptr);
  }
}

TEST_F(Check, MissingDescriptionWrites98AndTellsTheReceiver) {
  TUpgrade plugin;
  TReceiver receiver;
  fs::create_directories(app.Path() + "Download");
  QString message;
  plinth::SetModalAnswer([&](QDialog& d) {
    if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) message = box->MessageLabel()->text();
    return 1;
  });
  Request1(plugin, &receiver);
  EXPECT_EQ(message.toStdString(), app.Path() + "apps/1/目录下的升级文件不存在！") << "the folder in native form";
  EXPECT_NE(app.Read("Download/1.ini").find("States=98"), std::string::npos);
  EXPECT_EQ(receiver.results, std::vector<int>{98});
}

TEST_F(Check, OfflineRequestDoesNothing) {
  Describe("1.0", "1.1");
  Net().Set(false);
  TUpgrade plugin;
  TReceiver receiver;
  Request1(plugin, &receiver);
  QTest::qWait(200);
  EXPECT_TRUE(receiver.results.empty());
  EXPECT_EQ(plugin.Dialog(), nullptr);
  EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 0);
}

// A version-check answer forcing the upgrade to a program of the server's choosing, with
// arguments and a digest of its own: only a program signed with the trusted key runs.
TEST_F(Check, ForcedUpgradeRunsOnlyACorrectlySignedProgram) {
  const std::string program = "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/ran.txt\"\n";
  struct Case {
    const char* name;
    std::string signature;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"unsigned", "", false},
      {"signed with another key", upgradetest::Sign(program, UPGRADE_OTHER_KEY), false},
      {"signed with the trusted key", upgradetest::Sign(program), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "evil" + std::to_string(++n) + ".exe";
    app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/" + name) + "\r\nver=1.0\r\n");
    server.SetFile("pkg/upgrade.zip", "[upgrade]\r\nver=6.6\r\nforce=1\r\nparams=owned\r\nsha256=" +
                                          upgradetest::Sha256Hex(program) + "\r\nurl=" + server.Url("pkg/" + name) +
                                          "\r\n;VER 6.6 BUILD 1\r\n");
    server.SetFile("pkg/" + name, program);
    if (!c.signature.empty()) server.SetFile("pkg/" + name + ".sig", c.signature);
    fs::remove(app.Path() + "Download/ran.txt");
    TUpgrade plugin;
    TReceiver receiver;
    std::vector<std::string> messages;
    plinth::SetModalAnswer([&](QDialog& d) {
      if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) {
        messages.push_back(box->MessageLabel()->text().toStdString());
        return 1;
      }
      return d.exec();  // the forced download starts by itself
    });
    Request1(plugin, &receiver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 20000));
    EXPECT_EQ(receiver.results, std::vector<int>{c.runs ? 3 : 4});
    EXPECT_EQ(app.Exists("Download/ran.txt"), c.runs);
    if (c.runs) {
      EXPECT_EQ(app.Read("Download/ran.txt"), "owned");
    }
    EXPECT_FALSE(app.Exists("Download/" + name)) << "a refused package is deleted";
    EXPECT_EQ(messages, c.runs ? std::vector<std::string>{}
                               : std::vector<std::string>{c.signature.empty() ? "升级包没有签名，不能安装！"
                                                                               : "升级包的签名不正确，不能安装！"});
  }
}

// The process's current folder is another one: every relative path of a request is still
// taken in the program folder, and the folders written into are made when missing.
TEST_F(Check, RelativePathsResolveInTheProgramFolderWhateverTheCurrentFolder) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.path().toStdString());
  struct TRestore {
    fs::path dir;
    ~TRestore() { fs::current_path(dir); }
  } restore{before};
  ASSERT_FALSE(app.Exists("Download"));
  SetCheckUrlTimeout(2000);

  TUpgrade plugin;
  std::vector<std::string> messages;
  plinth::SetModalAnswer([&](QDialog& d) {
    if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) messages.push_back(box->MessageLabel()->text().toStdString());
    return 1;
  });

  // A missing description: the state file lands in the program folder's Download/, made now.
  Request1(plugin, nullptr, "apps\\9\\Upgrade.txt", "Download\\Upgrade.ini");
  ASSERT_TRUE(app.Exists("Download/Upgrade.ini"));
  EXPECT_NE(app.Read("Download/Upgrade.ini").find("States=98"), std::string::npos);
  EXPECT_FALSE(fs::exists(elsewhere.path().toStdString() + "/Download"));
  ASSERT_EQ(messages.size(), 1u);

  // A description that is current: the check runs and says so when asked to.
  messages.clear();
  Describe("1.0", "1.0");
  TReceiver receiver;
  Request1(plugin, &receiver, "apps\\1\\Upgrade.txt", "Download\\Upgrade.ini", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
  EXPECT_EQ(receiver.results, std::vector<int>{99});
  EXPECT_EQ(messages, std::vector<std::string>{"当前已是最新版本！"});
  EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 2) << "CheckUrl, then the download";

  // The sample folder's description names a reserved host: the check fails and says so.
  messages.clear();
  const std::string sample = testsupport::ReadFile(testsupport::BuiltAppDir() + "Upgrade.txt");
  EXPECT_NE(sample.find(".invalid/"), std::string::npos) << sample;
  app.Write("Upgrade.txt", sample);
  TReceiver sampleReceiver;
  Request1(plugin, &sampleReceiver, "Upgrade.txt", "Download\\Upgrade.ini", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sampleReceiver.results.empty(); }, 10000));
  EXPECT_EQ(sampleReceiver.results, std::vector<int>{99});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(messages[0]).startsWith("无法连接升级服务器(http://")) << messages[0];
  EXPECT_FALSE(app.Exists("Upgrade.ini")) << "no copy of a server description is left";

  // A program download whose local file is relative, into a Download/ that is gone again.
  fs::remove_all(app.Path() + "Download");
  server.SetFile("f.dat", "payload");
  plinth::TBSONDocument req;
  req.SetString("IntelFile", server.Url("f.dat"));
  req.SetString("LocalFile", "Download\\f.dat");
  plinth::TBSONDocument res;
  plugin.REQ_2(req, res);
  ASSERT_TRUE(res.HasItem("inst"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Exists("Download/f.dat") && app.Read("Download/f.dat") == "payload"; },
                              10000));
  EXPECT_FALSE(fs::exists(elsewhere.path().toStdString() + "/Download"));
}

}  // namespace
