// The version check against a server on loopback, and the upgrade dialog's runs offscreen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "archives.h"
#include "callback.h"
#include "common/dialogs.h"
#include "common/log.h"
#include "frm_upgrade.h"
#include "netstate.h"
#include "plinth/files.h"
#include "plinth/handles.h"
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

// A single network switch shared by every test in this file, made on first use. SetUp turns it on,
// and OfflineRequestDoesNothing turns it off.
upgradetest::TNetState& Net() {
  static upgradetest::TNetState net;
  return net;
}

// A call-back receiver, as request 3 would be.
struct TReceiver {
  // The object whose plinth handle the call-back is registered under.
  QObject object;
  // The kResult value of each call-back, in the order they came. The tests wait for this to become
  // non-empty.
  std::vector<int> results;
  std::unique_ptr<TCallBackMethod> method;
  TReceiver() {
    // The call-back captures this. That pointer stays valid because the QObject member keeps a
    // TReceiver from being copied or moved.
    method = std::make_unique<TCallBackMethod>(
        plinth::Handles().Register(&object),
        [this](const plinth::TBSONDocument& d) { results.push_back(d.GetInt(upgrade::keys::kResult)); });
  }
};

// Each test gets its own program folder (app) and its own loopback server (server), both made
// fresh for it.
class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts online, whatever an earlier test left in the shared switch.
    Net().Set(true);
    // Copies the built unpacking tool into the program folder as QOB_Compress.JW. UnpackingTool
    // looks for a child process by exactly that name.
    fs::copy_file(UNPACK_TOOL, app.Path() + "QOB_Compress.JW");
    // Without a trusted key the check stops before asking any server (see
    // WithoutAKeyTheCheckSaysSoAndInstallsNothing).
    upgradetest::TrustTestKey(app);
  }
  // Clears the modal hook, so that no test's lambda, which captures that test's locals, is left in
  // place after the test ends.
  void TearDown() override { plinth::SetModalAnswer(nullptr); }

  // The local description and the server's, signed, naming the digests of the packages
  // served beside it.
  void Describe(const std::string& localVer, const std::string& serverVer, const std::string& force = "",
                const std::string& silentLocal = "", const std::string& silentServer = "", int logLines = 2) {
    // The local description names the installed main and silent versions and the package
    // addresses. An empty silentLocal stands for a silent package not yet installed.
    app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/main.zip") + "\r\nver=" + localVer +
                                        "\r\n[silent]\r\nver=" + silentLocal +
                                        "\r\nurl=" + server.Url("pkg/silent.zip") + "\r\n");
    // Each package holds a single file whose text carries the version, so a test can read which
    // package was unpacked.
    const std::string mainPackage = MakeArchive({TEntry::File("apps/1/main.txt", "main " + serverVer)});
    const std::string silentPackage = MakeArchive({TEntry::File("apps/1/silent.txt", "silent " + silentServer)});
    // The server description carries the versions, the force flag and the SHA-256 of each package
    // built just above. The ;VER line and the change lines after it become the text the dialog
    // shows, starting with the version.
    std::string text = "[upgrade]\r\nver=" + serverVer + "\r\nforce=" + force +
                       "\r\nparams=\r\nurl=" + server.Url("pkg/main.zip") +
                       "\r\nsha256=" + upgradetest::Sha256Hex(mainPackage) + "\r\n[silent]\r\nver=" + silentServer +
                       "\r\nsha256=" + upgradetest::Sha256Hex(silentPackage) + "\r\n;VER " + serverVer + " BUILD 1\r\n";
    // logLines counts the ;VER line too. With 12, the loop adds change 1 to change 11.
    for (int i = 1; i < logLines; ++i) text += "change " + std::to_string(i) + "\r\n";
    // Everything is published with a .sig beside it, but the check relies only on the
    // description's signature and on the digests it names.
    upgradetest::PublishDescription(server, "pkg/upgrade.zip", text);
    upgradetest::PublishSigned(server, "pkg/main.zip", mainPackage);
    upgradetest::PublishSigned(server, "pkg/silent.zip", silentPackage);
  }
  // The server description, signed again, with its [upgrade] digest line replaced.
  void ReplaceMainDigest(const std::string& line) {
    std::string text = server.File("pkg/upgrade.zip");
    // The first sha256= line is the one in [upgrade], and it is replaced together with its CRLF,
    // so line must end in its own CRLF. For example, with sha256=abc at 40, the CRLF is at 50, and
    // the replaced span is 52 - 40 = 12 characters.
    const size_t at = text.find("sha256=");
    text.replace(at, text.find("\r\n", at) + 2 - at, line);
    // Signed again, because a description whose signature does not hold is never read.
    upgradetest::PublishDescription(server, "pkg/upgrade.zip", text);
  }
  // Another main package, signed, and named by the description.
  void ServeMain(const std::string& package) {
    // The new package is published first, then the description names its digest and is signed
    // again.
    upgradetest::PublishSigned(server, "pkg/main.zip", package);
    ReplaceMainDigest("sha256=" + upgradetest::Sha256Hex(package) + "\r\n");
  }
  // Request 1 whose upgrade dialog runs (a forced download starts by itself; otherwise the
  // button named is pressed), with the message boxes collected: what the receiver heard and
  // what was said.
  struct TRun {
    std::vector<int> results;
    std::vector<std::string> messages;
  };
  // press is the objectName of a button to click once the dialog runs. Null leaves the dialog
  // alone, which suits a forced download because it starts by itself.
  TRun RunForcedCheck(const char* press = nullptr) {
    TRun run;
    TUpgrade plugin;
    TReceiver receiver;
    plinth::SetModalAnswer([&](QDialog& d) {
      // Message boxes are answered with 1 at once and their text is recorded. Any other dialog,
      // that is the upgrade dialog, really runs through exec().
      if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) {
        run.messages.push_back(box->MessageLabel()->text().toStdString());
        return 1;
      }
      // A 0 ms timer makes the click land only after exec() has started its event loop.
      if (press) QTimer::singleShot(0, d.findChild<QPushButton*>(press), &QPushButton::click);
      return d.exec();
    });
    Request1(plugin, &receiver);
    // The result comes asynchronously, after the download and the install. 20 s is the ceiling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 20000));
    // The hook captures run by reference, so it is cleared before run is returned.
    plinth::SetModalAnswer(nullptr);
    run.results = receiver.results;
    return run;
  }
  std::string Description() const { return app.Path() + "apps/1/Upgrade.txt"; }
  // Sends request 1, the check, as a caller does. Relative paths are given with backslashes, as
  // callers write them.
  void Request1(TUpgrade& plugin, TReceiver* receiver, const std::string& upfile = "apps\\1\\Upgrade.txt",
                const std::string& stateFile = "", bool showResult = false) {
    plinth::TBSONDocument req;
    req.SetInt(plinth::kReqCmd, upgrade::req::kCheck);
    req.SetString(upgrade::keys::kUpFile, upfile);
    // With no state file given, the request names Download/1.ini in the program folder.
    // MissingDescriptionWrites98AndTellsTheReceiver reads States=98 from that file.
    req.SetString(upgrade::keys::kStateFile, stateFile.empty() ? app.Path() + "Download/1.ini" : stateFile);
    if (showResult) req.SetDouble(upgrade::keys::kShowResult, 1);  // as the bench icon's script sends it
    // Only a request that carries the call-back lets the result reach a receiver. With nullptr,
    // the test sees only files and messages.
    if (receiver) receiver->method->AddTo(req);
    // The response starts as a copy of the request. The tests read the outcome through the
    // receiver and the folder, never through res.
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
    TState report;
    int mode;
    size_t tasks;
  };
  // mode, as the rows give it: 0 when nothing is due, 1 when only one package is due without
  // force, 2 when both are due, and 3 when the main package is due and force is exactly "1". force
  // has no effect when only the silent package is due, and "yes" or "2" count as no force.
  const std::vector<Row> rows = {
      {"up to date", "1.0", "1.0", "", "", "", TState::NothingToDo, 0, 0},
      {"letter case only", "V1.0", "v1.0", "1", "v2", "V2", TState::NothingToDo, 0, 0},
      {"empty server version", "1.0", " ", "", "", "", TState::NothingToDo, 0, 0},
      {"main due", "1.0", "1.1", "", "", "", TState::None, 1, 1},
      {"main due forced", "1.0", "1.1", "1", "", "", TState::None, 3, 1},
      {"force not a number", "1.0", "1.1", "yes", "", "", TState::None, 1, 1},
      {"force 2", "1.0", "1.1", "2", "", "", TState::None, 1, 1},
      {"both due", "1.0", "1.1", "", "1", "2", TState::None, 2, 2},
      {"both due forced", "1.0", "1.1", "1", "1", "2", TState::None, 3, 2},
      {"silent only", "1.0", "1.0", "1", "1", "2", TState::None, 1, 1},
      {"silent first installed", "1.0", "1.0", "", "", "2", TState::None, 1, 1},
  };
  // The rows share the folder and the server, and Describe overwrites both for each row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Describe(r.local, r.server, r.force, r.silentLocal, r.silentServer);
    const TCheckResult c = CheckVersionOf(Description());
    EXPECT_EQ(c.report, r.report);
    EXPECT_EQ(c.mode, r.mode);
    ASSERT_EQ(c.tasks.size(), r.tasks);
    if (r.tasks > 0) {
      // The first task's local file lies in Download/ under the package's name. That is main.zip
      // whenever the main package is due, and otherwise silent.zip.
      EXPECT_EQ(plinth::NativePath(c.tasks[0].localFile),
                app.Path() + "Download/" + (c.mainDue ? "main.zip" : "silent.zip"));
    }
    // The check keeps the fetched server description beside the local one as Upgrade.ini only
    // while it reads it. Afterwards it must be gone.
    EXPECT_FALSE(app.Exists("apps/1/Upgrade.ini")) << "the copy of the server description is deleted";
  }
  // A 404 on the description counts as nothing to do, not as a failure.
  server.SetBehaviour("pkg/upgrade.zip", upgradetest::TBehaviour{.status = 404});
  EXPECT_EQ(CheckVersionOf(Description()).report, TState::NothingToDo) << "no server description";
}

TEST_F(Check, PackageNameThatIsNoPlainNameFails) {
  Describe("1", "2");
  // The local url ends in a slash and so names no package file. The check must fail with no task,
  // although the server's description names pkg/main.zip.
  app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/") + "\r\nver=1\r\n");
  upgradetest::PublishDescription(
      server, "pkg/upgrade.zip",
      "[upgrade]\r\nver=2\r\nurl=" + server.Url("pkg/main.zip") + "\r\nsha256=" + std::string(64, '0') + "\r\n");
  const TCheckResult c = CheckVersionOf(Description());
  EXPECT_EQ(c.report, TState::Failed);
  EXPECT_TRUE(c.tasks.empty());
}

// Versions only go up: compared as numbers part by part, a server version that is not newer
// is never due, forced or not; a version that is no version is not due and is logged.
TEST_F(Check, OnlyANewerVersionIsDue) {
  struct Row {
    const char* name;
    std::string local, server, force;
    bool due;
    bool logged;
  };
  const std::vector<Row> rows = {
      {"lower", "1.0.0", "0.9.0", "", false, false},
      {"lower, forced", "1.0.0", "0.9.0", "1", false, false},
      {"lower by number, higher by text", "1.10", "1.9", "1", false, false},
      {"equal", "1.0.0", "1.0.0", "", false, false},
      {"equal, forced", "1.0.0", "1.0.0", "1", false, false},
      {"equal with a part more", "1.0", "1.0.0", "1", false, false},
      {"equal with leading zeros", "1.01", "1.1", "1", false, false},
      {"higher", "1.0.0", "1.0.1", "", true, false},
      {"higher, forced", "1.0.0", "1.0.1", "1", true, false},
      {"higher by number, lower by text", "1.9", "1.10", "", true, false},
      {"higher with a part more", "1.0", "1.0.0.1", "", true, false},
      {"higher with a v in front", "V1.0", "v1.1", "", true, false},
      {"higher in a part longer than any integer", "1.99999999999999999999", "1.100000000000000000000", "", true,
       false},
      {"server version malformed", "1.0", "1.1-beta", "", false, true},
      {"server version malformed, forced", "1.0", "2.x", "1", false, true},
      {"server version with an empty part", "1.0", "1..2", "", false, true},
      {"server version signed", "1.0", "+2", "", false, true},
      {"installed version malformed", "1.0 rc", "1.1", "1", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removing the log folder makes each row read only its own log lines.
    fs::remove_all(app.Path() + "Log");
    Describe(r.local, r.server, r.force);
    const TCheckResult c = CheckVersionOf(Description());
    EXPECT_EQ(c.mainDue, r.due);
    EXPECT_EQ(c.report, r.due ? TState::None : TState::NothingToDo);
    EXPECT_EQ(c.tasks.size(), r.due ? 1u : 0u);
    // Force gives mode 3 only on a due main package and only when it is exactly "1". A due row
    // without that gets 1, and a row that is not due gets 0.
    EXPECT_EQ(c.mode, r.due ? (r.force == "1" ? 3 : 1) : 0);
    const std::string log = fs::exists(common::TTaxLog::GetLogFileName())
                                ? testsupport::ReadFile(common::TTaxLog::GetLogFileName())
                                : std::string();
    // The logged sentence is matched as it stands. It must appear exactly when a version cannot be
    // compared, and then it must quote both versions.
    EXPECT_EQ(log.find("不是可比较的版本号") != std::string::npos, r.logged) << log;
    if (r.logged) {
      EXPECT_NE(log.find("本机\"" + r.local + "\"，服务器\"" + r.server + "\""), std::string::npos) << log;
    }
  }
  struct SilentRow {
    const char* name;
    std::string local, server;
    bool due;
  };
  // The main package is current in these rows, so only the silent versions decide. Its versions
  // follow the same numeric rules: 2.0 equals 2, and 3b is not due.
  for (const SilentRow& r : std::vector<SilentRow>{{"silent lower", "2", "1", false},
                                                   {"silent equal", "2.0", "2", false},
                                                   {"silent higher", "2", "2.1", true},
                                                   {"silent malformed", "2", "3b", false}}) {
    SCOPED_TRACE(r.name);
    Describe("1.0", "1.0", "1", r.local, r.server);
    const TCheckResult c = CheckVersionOf(Description());
    EXPECT_EQ(c.silentDue, r.due);
    EXPECT_EQ(c.tasks.size(), r.due ? 1u : 0u);
  }
}

// A replayed old description, correctly signed, with its correctly signed package and forced:
// an old version, so nothing is fetched, shown or installed.
TEST_F(Check, AReplayedOldDescriptionAndPackageAreRefused) {
  // What the server published back then, and replays now.
  Describe("0.8.0", "0.9.0", "1");
  // Records the four files as they were served when 0.9.0 was newer than the installed 0.8.0.
  std::map<std::string, std::string> published;
  for (const char* path : {"pkg/upgrade.zip", "pkg/upgrade.zip.sig", "pkg/main.zip", "pkg/main.zip.sig"})
    published[path] = server.File(path);
  // Shows that the recorded files were a valid, signed, forced upgrade at the time they were
  // published.
  ASSERT_EQ(CheckVersionOf(Description()).report, TState::None) << "then it was an upgrade";
  // The installed version is now 1.0.0. Describe publishes fresh files, and the loop below
  // overwrites them with the recorded ones.
  Describe("1.0.0", "1.0.0");
  const std::string installed = app.Read("apps/1/Upgrade.txt");
  for (const auto& [path, bytes] : published) server.SetFile(path, bytes);
  // Resets the request counts, so that only the replayed check's fetches are counted.
  server.ClearLog();
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  // Counts every dialog and answers 0. A refused replay must show none.
  plinth::SetModalAnswer([&](QDialog&) { return ++shown, 0; });
  Request1(plugin, &receiver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
  // 99 is what the receiver hears when nothing is due, as in NothingDueReports99WithoutTheDialog.
  EXPECT_EQ(receiver.results, std::vector<int>{99});
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(server.Requests("pkg/main.zip"), 0);
  EXPECT_EQ(app.Read("apps/1/Upgrade.txt"), installed);
  EXPECT_FALSE(app.Exists("apps/1/main.txt"));
}

// The package is taken only with the digest that the signed description names.
TEST_F(Check, APackageIsTakenOnlyWithTheDigestTheDescriptionNames) {
  struct Case {
    const char* name;
    std::string digestLine;  // "" for the package's own digest
    int result;              // what the receiver hears
    std::vector<std::string> messages;
  };
  const std::string other = MakeArchive({TEntry::File("apps/1/main.txt", "another package")});
  // 3 means installed. 4 means the package was fetched but failed its checksum, with one message.
  // 99 means the description names no usable digest: nothing is due, so the package is never even
  // fetched.
  const std::vector<Case> cases = {
      {"the package's digest", "", 3, {}},
      {"another package's digest",
       "sha256=" + upgradetest::Sha256Hex(other) + "\r\n",
       4,
       {"升级包的校验和不正确，不能安装！"}},
      {"no digest", "sha256=\r\n", 99, {}},
      {"a digest that is none", "sha256=not-a-digest\r\n", 99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's install, so each case checks main.txt on its own.
    fs::remove(app.Path() + "apps/1/main.txt");
    Describe("1.0", "1.1", "1");
    server.ClearLog();
    // ReplaceMainDigest signs the description again, so the digest line is the only thing at
    // fault.
    if (!c.digestLine.empty()) ReplaceMainDigest(c.digestLine);
    const TRun run = RunForcedCheck();
    EXPECT_EQ(run.results, std::vector<int>{c.result});
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_EQ(app.Exists("apps/1/main.txt"), c.result == 3);
    // Whether the package was installed or refused, the downloaded copy does not stay in
    // Download/.
    EXPECT_FALSE(app.Exists("Download/main.zip")) << "a refused package is deleted";
    if (c.result == 99) {
      EXPECT_EQ(server.Requests("pkg/main.zip"), 0);
      // The check is run again directly, only to read the reason it gave for 99.
      const TCheckResult check = CheckVersionOf(Description());
      EXPECT_EQ(check.why, "服务器的升级说明没有写明升级包的 SHA-256");
      EXPECT_TRUE(check.tasks.empty());
    }
  }
}

// The description is read only when its signature, fetched beside it, holds.
TEST_F(Check, ADescriptionWithoutAGoodSignatureIsNotRead) {
  struct Case {
    const char* name;
    std::function<void(upgradetest::TTestServer&)> tamper;
    std::string why;
  };
  const std::string unsignedWhy = "服务器的升级说明没有签名", badWhy = "服务器的升级说明的签名不正确";
  // Each tamper leaves a description and a signature that are otherwise valid. A missing signature
  // has a reason of its own, and every bad one shares the other reason.
  const std::vector<Case> cases = {
      {"signed", [](upgradetest::TTestServer&) {}, ""},
      {"no signature", [](upgradetest::TTestServer& s) { s.SetBehaviour("pkg/upgrade.zip.sig", {.status = 404}); },
       unsignedWhy},
      {"a signature of one byte", [](upgradetest::TTestServer& s) { s.SetFile("pkg/upgrade.zip.sig", "x"); }, badWhy},
      {"signed with another key",
       [](upgradetest::TTestServer& s) {
         // A well-formed Ed25519 signature, but made with a key the folder does not trust.
         s.SetFile("pkg/upgrade.zip.sig", upgradetest::Sign(s.File("pkg/upgrade.zip"), UPGRADE_OTHER_KEY));
       },
       badWhy},
      {"changed after signing",
       [](upgradetest::TTestServer& s) { s.SetFile("pkg/upgrade.zip", s.File("pkg/upgrade.zip") + "force=1\r\n"); },
       badWhy},
      {"a signature cut short",
       [](upgradetest::TTestServer& s) {
         // An Ed25519 signature has 64 bytes, so 63 is one byte short.
         s.SetFile("pkg/upgrade.zip.sig", s.File("pkg/upgrade.zip.sig").substr(0, 63));
       },
       badWhy},
      {"a signature too long",
       [](upgradetest::TTestServer& s) { s.SetFile("pkg/upgrade.zip.sig", s.File("pkg/upgrade.zip.sig") + "\n"); },
       badWhy},
  };
  // The 404 on the signature from the previous case is undone before this case's tamper runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe("1.0", "1.1");
    server.SetBehaviour("pkg/upgrade.zip.sig", {});
    c.tamper(server);
    const TCheckResult check = CheckVersionOf(Description());
    EXPECT_EQ(check.why, c.why);
    // A bad or missing signature means nothing to do, not a failure, and not unreachable either,
    // since the server did answer.
    EXPECT_EQ(check.report, c.why.empty() ? TState::None : TState::NothingToDo);
    EXPECT_EQ(check.tasks.size(), c.why.empty() ? 1u : 0u);
    EXPECT_FALSE(check.unreachable);
    EXPECT_FALSE(app.Exists("apps/1/Upgrade.ini")) << "the copy of the server description is deleted";
    EXPECT_FALSE(app.Exists("apps/1/Upgrade.ini.sig")) << "and so is its signature";
  }
  // A person's check says why.
  server.SetBehaviour("pkg/upgrade.zip.sig", {.status = 404});
  // A person's check (showResult) reports the reason in one message box. The box names the
  // description's address, and the package is not fetched.
  server.ClearLog();
  TUpgrade plugin;
  TReceiver receiver;
  std::vector<std::string> messages;
  plinth::SetModalAnswer([&](QDialog& d) {
    if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) messages.push_back(box->MessageLabel()->text().toStdString());
    return 1;
  });
  Request1(plugin, &receiver, "apps\\1\\Upgrade.txt", "", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
  EXPECT_EQ(receiver.results, std::vector<int>{99});
  EXPECT_EQ(messages,
            std::vector<std::string>{"没有检查到新版本(" + server.Url("pkg/upgrade.zip") + ")：" + unsignedWhy + "！"});
  EXPECT_EQ(server.Requests("pkg/main.zip"), 0);
}

// Without a key the check says so, asks no server and installs nothing; the sample folder
// ships without one.
TEST_F(Check, WithoutAKeyTheCheckSaysSoAndInstallsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // Config/Upgrade.ini; none: no file
    bool showResult;
  };
  // A missing settings file, an empty key and a key of blanks all count as no key. The settings
  // built for the sample folder carry none either.
  const std::vector<Case> cases = {
      {"the sample folder's settings", testsupport::ReadFile(testsupport::BuiltAppDir() + "Config/Upgrade.ini"), false},
      {"the sample folder's settings, a person's check",
       testsupport::ReadFile(testsupport::BuiltAppDir() + "Config/Upgrade.ini"), true},
      {"no settings file", std::nullopt, false},
      {"an empty key", "[Signature]\r\nPublicKey=\r\n", false},
      {"a blank key", "[Signature]\r\nPublicKey=   \r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe("1.0", "1.1", "1");
    server.ClearLog();
    // Removes the key that TrustTestKey wrote, then writes this case's settings, if the case has
    // any.
    fs::remove(app.Path() + "Config/Upgrade.ini");
    if (c.settings) app.Write("Config/Upgrade.ini", *c.settings);
    TUpgrade plugin;
    TReceiver receiver;
    std::vector<std::string> messages;
    int dialogs = 0;
    plinth::SetModalAnswer([&](QDialog& d) {
      if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) {
        messages.push_back(box->MessageLabel()->text().toStdString());
      } else {
        ++dialogs;
      }
      return 1;
    });
    Request1(plugin, &receiver, "apps\\1\\Upgrade.txt", "", c.showResult);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
    EXPECT_EQ(receiver.results, std::vector<int>{99});
    // The same single message appears whether or not showResult asks for the result to be shown.
    // The upgrade dialog is never opened.
    EXPECT_EQ(messages, std::vector<std::string>{"升级签名密钥尚未设置，不能升级。"});
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 0) << "no server is asked";
    EXPECT_EQ(server.Requests("pkg/main.zip"), 0);
    EXPECT_FALSE(app.Exists("apps/1/main.txt"));
    EXPECT_FALSE(app.Exists("Download/main.zip"));
    // Leaves the folder trusting the test key again, as SetUp left it.
    upgradetest::TrustTestKey(app);
  }
}

// The dialog's runs: what the receiver of request 1 hears, what was unpacked, and what the
// dialog showed.
TEST_F(Check, OptionalUpgradeOfBothPackagesReportsOnceAfterBoth) {
  // 12 log lines means the ;VER line plus change 1 to 11. That is enough for the dialog to keep
  // its vertical scroll bar always on.
  Describe("1.0", "1.1", "", "1", "2", 12);
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  Qt::ScrollBarPolicy bars = Qt::ScrollBarAsNeeded;
  QString text;
  plinth::SetModalAnswer([&](QDialog& d) {
    ++shown;
    // Only the upgrade dialog is expected here. A dynamic_cast to a reference throws std::bad_cast
    // for any other dialog.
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
  // Clicking btnDown fetches both packages, yet the receiver hears 3 only once, after both have
  // been unpacked.
  EXPECT_EQ(receiver.results, std::vector<int>{3});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(bars, Qt::ScrollBarAlwaysOn) << "12 lines";
  EXPECT_TRUE(text.startsWith("1.1\nchange 1\n")) << text.toStdString();
  EXPECT_EQ(app.Read("apps/1/main.txt"), "main 1.1");
  EXPECT_EQ(app.Read("apps/1/silent.txt"), "silent 2");
  // A short extra wait catches any late second report.
  QTest::qWait(50);
  EXPECT_EQ(receiver.results.size(), 1u);
}

TEST_F(Check, SilentPackageAloneDownloadsWithoutTheDialog) {
  Describe("1.0", "1.0", "", "1", "2");
  TUpgrade plugin;
  TReceiver receiver;
  int shown = 0;
  // Any dialog at all would raise shown. A silent package alone must be fetched and unpacked
  // without one.
  plinth::SetModalAnswer([&](QDialog&) { return ++shown, 0; });
  Request1(plugin, &receiver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 20000));
  EXPECT_EQ(receiver.results, std::vector<int>{3});
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(app.Read("apps/1/silent.txt"), "silent 2");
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
  // Cancelling or closing before any download gives 98, which means cancelled. A forced upgrade is
  // already downloading when the dialog appears, and btnCancle then ends it as 4.
  const std::vector<Case> cases = {
      {"取消 before the download", "", false, 98},
      {"close box before the download", "", true, 98},
      {"取消 of a forced download", "1", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe("1.0", "1.1", c.force);
    // At 20 bytes per second, the package is still arriving when the dialog is closed 200 ms
    // later.
    server.SetBehaviour("pkg/main.zip", upgradetest::TBehaviour{.bytesPerSecond = 20});
    TUpgrade plugin;
    TReceiver receiver;
    bool downHidden = false, running = false;
    plinth::SetModalAnswer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TFrmUpgrade&>(d);
      // For a forced upgrade, btnDown is already hidden and the bar already busy as the dialog is
      // shown.
      downHidden = dialog.btnDown->isHidden();
      running = dialog.Bar()->Busy();
      // Each case ends the dialog either through the close box or through btnCancle. Capturing c
      // by reference holds up, because the loop waits for the result before moving to the next
      // case.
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
    // Whatever the way out, the dialog is hidden once the receiver has heard.
    EXPECT_FALSE(plugin.Dialog()->isVisible());
  }
}

// The unpacking tool started by this process, or 0.
pid_t UnpackingTool() {
  // Scans /proc for a process named QOB_Compress.JW that is a child of this process and not a
  // zombie. The name is taken between the first ( and the last ) of stat, since a name may hold
  // parentheses itself.
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = testsupport::ReadProcFile((e.path() / "stat").string());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // The kernel keeps at most 15 characters of a name here. QOB_Compress.JW has exactly 15, so it
    // matches in full.
    if (text.substr(open + 1, close - open - 1) != "QOB_Compress.JW") continue;
    // close + 2 skips ") ". What follows begins with the state letter and then the parent's id.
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
  // Reads the thread's SigPnd mask and the process-wide ShdPnd mask, both in hex, where signal n
  // is bit n - 1. For example, SIGTERM (15) is bit 14, which is 0x4000.
  std::istringstream in(testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    // Both prefixes are 7 characters long. stoull skips the tab that follows them.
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
    // The 40 MiB member keeps the tool staging long enough for the watcher to catch it after
    // main.txt is staged.
    ServeMain(MakeArchive({TEntry::File("apps/1/Upgrade.txt", "[upgrade]\r\nver=1.1\r\n"),
                           TEntry::File("apps/1/main.txt", "main 1.1"),
                           TEntry::File("apps/1/big.bin", upgradetest::Pattern(40 << 20, 3))}));
    // An install that is undone must leave the installed description byte for byte as it was.
    const std::string before = app.Read("apps/1/Upgrade.txt");
    TUpgrade plugin;
    TReceiver receiver;
    std::atomic<pid_t> held{0};
    std::atomic<bool> resumed{false};
    // A separate thread does this, because the main thread sits in the dialog's exec(). Within 60
    // s, it waits for the tool to appear and to have staged main.txt under .Install/New, then
    // stops it with SIGSTOP so that the cancel meets it mid-install.
    std::thread watcher([&] {
      pid_t tool = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until &&
             !((tool = UnpackingTool()) && fs::exists(app.Path() + ".Install/New/apps/1/main.txt")))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!tool) return;
      ::kill(tool, SIGSTOP);
      // Setting held is what makes the dialog's poll timer cancel.
      held = tool;
      // Let it go once the stop has reached it.
      while (std::chrono::steady_clock::now() < until && !SignalPending(tool, SIGTERM))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // A stopped process keeps SIGTERM pending. Once the plug-in's stop has arrived, SIGCONT lets
      // the tool take it and end.
      resumed = true;
      ::kill(tool, SIGCONT);
    });
    plinth::SetModalAnswer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TFrmUpgrade&>(d);
      QTimer::singleShot(0, dialog.btnDown, &QPushButton::click);
      // Polling every 2 ms on the GUI thread keeps all work on the widgets off the watcher thread.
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
    // The watcher's own 60 s ceiling makes sure the join returns. held and resumed are read only
    // after it.
    watcher.join();
    ASSERT_NE(held.load(), 0) << "the tool was met at work";
    EXPECT_TRUE(resumed.load());
    EXPECT_EQ(receiver.results, std::vector<int>{98});
    EXPECT_FALSE(plugin.Dialog()->isVisible());
    // kill with signal 0 fails once the process no longer exists.
    EXPECT_NE(::kill(held, 0), 0) << "the tool has ended";
    EXPECT_EQ(app.Read("apps/1/Upgrade.txt"), before);
    EXPECT_FALSE(app.Exists("apps/1/main.txt"));
    EXPECT_FALSE(app.Exists("apps/1/big.bin"));
    EXPECT_FALSE(app.Exists(".Install")) << "undone as asked: nothing left to tell";
    // Cleared inside the loop, because the hook captures this round's locals.
    plinth::SetModalAnswer(nullptr);
  }
}

TEST_F(Check, MissingDescriptionWrites98AndTellsTheReceiver) {
  TUpgrade plugin;
  TReceiver receiver;
  // Download/ exists beforehand here.
  // RelativePathsResolveInTheProgramFolderWhateverTheCurrentFolder covers the case where it is
  // missing.
  fs::create_directories(app.Path() + "Download");
  QString message;
  plinth::SetModalAnswer([&](QDialog& d) {
    if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) message = box->MessageLabel()->text();
    return 1;
  });
  // No Describe was called, so the description is missing. The outcome is complete when Request1
  // returns, and it is checked with no wait.
  Request1(plugin, &receiver);
  // The message begins with the description's folder in native form, including its trailing
  // separator.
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
  // Nothing may happen. The 200 ms wait gives any queued work the chance to show itself.
  QTest::qWait(200);
  EXPECT_TRUE(receiver.results.empty());
  // Offline, not even the dialog object is created.
  EXPECT_EQ(plugin.Dialog(), nullptr);
  EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 0);
}

// A version-check answer forcing the upgrade to a program of the server's choosing, with
// arguments: it runs only when it is the program whose digest the signed description names.
// That digest, under the description's verified signature, is what vouches for the package: its
// own detached signature, good, wrong or missing, is not even fetched.
TEST_F(Check, ForcedUpgradeRunsOnlyTheProgramTheSignedDescriptionNames) {
  // The program writes its first argument to ran.txt beside itself.
  const std::string program = "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/ran.txt\"\n";
  const std::string other = "#!/bin/sh\nprintf 'other' > \"$(dirname \"$0\")/ran.txt\"\n";
  struct Case {
    const char* name;
    std::string served;  // the program the server hands out
    std::string signature;
    bool runs;
  };
  // Only the bytes served decide. The named program runs whatever its own .sig holds, and another
  // program is refused even when it is signed with the trusted key, because its digest is not the
  // one named.
  const std::vector<Case> cases = {
      {"unsigned", program, "", true},
      {"signed with another key", program, upgradetest::Sign(program, UPGRADE_OTHER_KEY), true},
      {"signed with the trusted key", program, upgradetest::Sign(program), true},
      {"another program, signed with the trusted key", other, upgradetest::Sign(other), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case, so that no earlier download or request count carries over.
    const std::string name = "evil" + std::to_string(++n) + ".exe";
    app.Write("apps/1/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/" + name) + "\r\nver=1.0\r\n");
    // The description forces 6.6 with params=owned and names the digest of program, not of what is
    // served.
    upgradetest::PublishDescription(
        server, "pkg/upgrade.zip",
        "[upgrade]\r\nver=6.6\r\nforce=1\r\nparams=owned\r\nsha256=" + upgradetest::Sha256Hex(program) +
            "\r\nurl=" + server.Url("pkg/" + name) + "\r\n;VER 6.6 BUILD 1\r\n");
    server.SetFile("pkg/" + name, c.served);
    if (!c.signature.empty()) server.SetFile("pkg/" + name + ".sig", c.signature);
    fs::remove(app.Path() + "Download/ran.txt");
    const TRun run = RunForcedCheck();
    // 3 when the program ran, 4 when its checksum refused it.
    EXPECT_EQ(run.results, std::vector<int>{c.runs ? 3 : 4});
    EXPECT_EQ(app.Exists("Download/ran.txt"), c.runs);
    if (c.runs) {
      // params reaches the program as its first argument.
      EXPECT_EQ(app.Read("Download/ran.txt"), "owned");
    }
    EXPECT_FALSE(app.Exists("Download/" + name)) << "a refused package is deleted";
    EXPECT_EQ(run.messages,
              c.runs ? std::vector<std::string>{} : std::vector<std::string>{"升级包的校验和不正确，不能安装！"});
    EXPECT_EQ(server.Requests("pkg/" + name + ".sig"), 0) << "the package's own signature is not fetched";
  }
}

// A server that refuses the package, whatever the status (a busy server's 503 too), fails the
// upgrade: the receiver hears "failed", never "cancelled", the person reads the status, and
// nothing is installed. (The package's own signature is never asked for on this path.)
TEST_F(Check, AServersRefusalOfThePackageIsAFailureNamingTheStatus) {
  for (const int status : {503, 502, 429, 404, 500}) {
    SCOPED_TRACE(status);
    Describe("1.0", "1.1");
    // Every status, 503 included, must count as a refusal and never as a reason to wait or retry.
    server.SetBehaviour("pkg/main.zip", upgradetest::TBehaviour{.status = status});
    const TRun run = RunForcedCheck("btnDown");
    // The package is served normally again before the next round's Describe.
    server.SetBehaviour("pkg/main.zip", {});
    EXPECT_EQ(run.results, std::vector<int>{StateCode(TState::Failed)});
    ASSERT_EQ(run.messages.size(), 1u);
    // The single message must name the status as "(HTTP <status>)".
    EXPECT_NE(run.messages[0].find("(HTTP " + std::to_string(status) + ")"), std::string::npos) << run.messages[0];
    EXPECT_FALSE(app.Exists("apps/1/main.txt")) << "nothing installed";
  }
  // The same check with the package served: it installs, and its signature was never asked for.
  server.ClearLog();
  Describe("1.0", "1.1");
  // If the signature were fetched, its 503 would fail the run. The run succeeds, and the count
  // shows it was never asked for.
  server.SetBehaviour("pkg/main.zip.sig", upgradetest::TBehaviour{.status = 503});
  const TRun run = RunForcedCheck("btnDown");
  EXPECT_EQ(run.results, std::vector<int>{StateCode(TState::Done)});
  EXPECT_TRUE(app.Exists("apps/1/main.txt"));
  EXPECT_EQ(server.Requests("pkg/main.zip.sig"), 0);
}

// The process's current folder is another one: every relative path of a request is still
// taken in the program folder, and the folders written into are made when missing.
TEST_F(Check, RelativePathsResolveInTheProgramFolderWhateverTheCurrentFolder) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  // The current folder is moved to a temporary one. TRestore puts it back even when an ASSERT ends
  // the test early.
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.path().toStdString());
  struct TRestore {
    fs::path dir;
    ~TRestore() { fs::current_path(dir); }
  } restore{before};
  // Download/ does not exist yet, so each request below must make it in the program folder.
  ASSERT_FALSE(app.Exists("Download"));
  // Sets the check-url timeout to 2000 for the unreachable sample host below.
  SetCheckUrlTimeout(2000);

  TUpgrade plugin;
  std::vector<std::string> messages;
  plinth::SetModalAnswer([&](QDialog& d) {
    if (auto* box = dynamic_cast<common::TMsgForm*>(&d)) messages.push_back(box->MessageLabel()->text().toStdString());
    return 1;
  });

  // A missing description: the state file lands in the program folder's Download/, made now.
  Request1(plugin, nullptr, "apps\\9\\Upgrade.txt", "Download\\Upgrade.ini");
  // The missing description still writes the relative state file into the program folder, not into
  // the current one.
  ASSERT_TRUE(app.Exists("Download/Upgrade.ini"));
  EXPECT_NE(app.Read("Download/Upgrade.ini").find("States=98"), std::string::npos);
  EXPECT_FALSE(fs::exists(elsewhere.path().toStdString() + "/Download"));
  // One message box reports the missing description. No receiver is given here.
  ASSERT_EQ(messages.size(), 1u);

  // A description that is current: the check runs and says so when asked to.
  messages.clear();
  Describe("1.0", "1.0");
  TReceiver receiver;
  Request1(plugin, &receiver, "apps\\1\\Upgrade.txt", "Download\\Upgrade.ini", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.results.empty(); }, 10000));
  EXPECT_EQ(receiver.results, std::vector<int>{99});
  EXPECT_EQ(messages, std::vector<std::string>{"当前已是最新版本！"});
  // The description is fetched twice: once by CheckUrl to see that the server answers, then by the
  // download that reads it.
  EXPECT_EQ(server.Requests("pkg/upgrade.zip"), 2) << "CheckUrl, then the download";

  // The sample folder's description names a reserved host: the check fails and says so.
  messages.clear();
  const std::string sample = testsupport::ReadFile(testsupport::BuiltAppDir() + "Upgrade.txt");
  // The sample description's host lies under .invalid, a reserved domain that never resolves.
  EXPECT_NE(sample.find(".invalid/"), std::string::npos) << sample;
  app.Write("Upgrade.txt", sample);
  TReceiver sampleReceiver;
  Request1(plugin, &sampleReceiver, "Upgrade.txt", "Download\\Upgrade.ini", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sampleReceiver.results.empty(); }, 10000));
  // An unreachable server still gives 99, and the person is told the connection failed.
  EXPECT_EQ(sampleReceiver.results, std::vector<int>{99});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(messages[0]).startsWith("无法连接升级服务器(http://")) << messages[0];
  // Even a failed check leaves no copy of a server description in the program folder.
  EXPECT_FALSE(app.Exists("Upgrade.ini")) << "no copy of a server description is left";

  // A program download whose local file is relative, into a Download/ that is gone again.
  fs::remove_all(app.Path() + "Download");
  // Request 2 downloads one file from kIntelFile to kLocalFile. Its relative local path must land
  // in the program folder, with Download/ made again.
  server.SetFile("f.dat", "payload");
  plinth::TBSONDocument req;
  req.SetString(upgrade::keys::kIntelFile, server.Url("f.dat"));
  req.SetString(upgrade::keys::kLocalFile, "Download\\f.dat");
  plinth::TBSONDocument res;
  plugin.REQ_2(req, res);
  // kInst is in the response at once. The download itself finishes later, hence the wait.
  ASSERT_TRUE(res.HasItem(upgrade::keys::kInst));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return app.Exists("Download/f.dat") && app.Read("Download/f.dat") == "payload"; }, 10000));
  EXPECT_FALSE(fs::exists(elsewhere.path().toStdString() + "/Download"));
}

}  // namespace
