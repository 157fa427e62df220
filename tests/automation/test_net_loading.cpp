// The stand-ins load their transfers' library, and with it the program's HTTP transport, libcurl
// and the TLS, Kerberos and LDAP libraries behind it, only for the first transfer: the logging
// component is made at every start of the desk and, without a collector, only appends to its
// outbox. This program does not link libcurl itself, so whatever maps it here is the stand-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "automation/larkspanlog.h"
#include "ports.h"
#include "standins_fixture.h"

using namespace automation;

namespace {

const char* kShortRecord = R"({"FProductID":"p","FLKUser":"中文"})";

// libcurl and the libraries it brings along, by the start of their file names.
const std::vector<std::string> kCurlAndItsLibraries = {
    "StandinsNet.", "libcorvane_net.", "libcurl.",  "libssl.",    "libcrypto.", "libgnutls.",
    "libkrb5.",     "libgssapi_",      "libldap",   "libnghttp2.", "librtmp.",   "libssh2."};

// The file names of the mapped libraries that start with one of the prefixes.
std::set<std::string> Mapped(const std::vector<std::string>& prefixes) {
  std::set<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    for (const auto& prefix : prefixes)
      if (name.compare(0, prefix.size(), prefix) == 0) found.insert(name);
  }
  return found;
}

bool LibcurlLoaded() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

std::string Collector(int port) {
  return "{\"collector\": \"https://127.0.0.1:" + std::to_string(port) + "/collect\"}";
}

using TransferLoading = StandIns;

TEST_F(TransferLoading, LibcurlIsLoadedForTheFirstTransferAndNotBefore) {
  ASSERT_EQ(Mapped(kCurlAndItsLibraries), std::set<std::string>{}) << "the test program maps them itself";

  // Made the way the usage-record plug-in makes it; the network checker is made too.
  auto log = CreateInterface<LarkSpanLogLib::ICSendLog>(LarkSpanLogLib::CLSID_CSendLog);
  ASSERT_TRUE(log);
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  std::string status;
  ASSERT_EQ(log->SendData(kShortRecord, &status), S_OK);
  EXPECT_EQ(status, "#00");
  EXPECT_EQ(app.Read("Log/Outbox.jsonl"), std::string(kShortRecord) + "\n");
  EXPECT_EQ(Mapped(kCurlAndItsLibraries), std::set<std::string>{});
  EXPECT_FALSE(LibcurlLoaded());

  // A collector that does not answer: the transfer is set up and fails to connect.
  Settings(Collector(loopback::ClosedPort()));
  ASSERT_EQ(log->SendData(kShortRecord, &status), S_OK);
  EXPECT_EQ(status, "#06");
  EXPECT_TRUE(LibcurlLoaded());
  EXPECT_EQ(Mapped({"libcurl."}).size(), 1u);
  EXPECT_EQ(Mapped({"StandinsNet."}), std::set<std::string>{"StandinsNet.so"});
  EXPECT_EQ(app.Read("Log/Outbox.jsonl"), std::string(kShortRecord) + "\n");  // nothing more went there
  // The checker uses the library loaded already.
  std::string address = "http://127.0.0.1:" + std::to_string(loopback::ClosedPort()) + "/";
  EXPECT_NE(checker.Call("CheckNetwork", Ref(address)).ToInt(), 0);
}

// --- without the transfers' library -------------------------------------------------------

std::string netWarnings;

void CollectNetWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && context.category && std::string(context.category) == "corvane.standins.net")
    netWarnings += "[" + message.toStdString() + "]";
}

// Runs in a child with a copy of the stand-ins alone in a folder (no StandinsNet.so beside it)
// registered in place of the built one; reports what each transfer answered and what was logged.
std::string TransfersWithoutTheirLibrary(const testsupport::AppFolder& app) {
  qInstallMessageHandler(CollectNetWarnings);
  const std::string alone = app.Path() + "alone/";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(AUTOMATION_STANDINS, alone + "Standins.so");
  if (RegisterServerLibrary(alone + "Standins.so") != S_OK) return "cannot register the copy";
  std::string report;
  auto log = CreateInterface<LarkSpanLogLib::ICSendLog>(LarkSpanLogLib::CLSID_CSendLog);
  Object checker = CreateObject("DUZizuraZeduvid.DUZizuraZeduvid.1");
  app.Write("Config/Standins.json", Collector(loopback::ClosedPort()));
  for (int i = 0; i < 2; ++i) {
    std::string status;
    report += log->SendData(kShortRecord, &status) == S_OK ? " sendlog " + status : " sendlog failed";
    std::string address = "http://127.0.0.1:" + std::to_string(loopback::ClosedPort()) + "/";
    report += " netcheck " + std::to_string(checker.Call("CheckNetwork", Ref(address)).ToInt());
  }
  return "result:" + report + " logged " + netWarnings;
}

// The logging component answers "#04" (could not be set up), the network checker 2 (libcurl's
// own code for a failed set-up); the cause is logged once, with the loader's own words.
TEST_F(TransferLoading, WithoutTheTransfersLibraryATransferCannotBeSetUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "%s\n", TransfersWithoutTheirLibrary(app).c_str());
        std::fflush(stderr);
        // The child set up a folder of its own and never reaches the fixture's end.
        QDir(QString::fromStdString(app.Path())).removeRecursively();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "result: sendlog #04 netcheck 2 sendlog #04 netcheck 2 logged "
      "\\[无法加载网络传输库 [^]]*/alone/StandinsNet.so（[^]]*No such file or directory），无法进行传输\\]\n");
}

}  // namespace
