// The sample desk, started as a program from a copy of the built application folder:
// its start-up usage report is recorded in LKLOG/ and handed to the logging component
// stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sstream>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "beaconry/records.h"
#include "common/xmldoc.h"
#include "fixture.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies the application folder without what earlier runs left in it.
void CopyApp(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive);
  }
}

std::vector<std::string> XmlFiles(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xml") names.push_back(e.path().filename().string());
  return names;
}

std::string Padded(const std::string& number) {
  return std::string(3 - std::min<size_t>(3, number.size()), '0') + number;
}

TEST(DeskStartup, RecordsAndHandsOverItsUsageReport) {
  struct Case {
    const char* name;
    const char* standins;  // Config/Standins.json, nullptr for none
    bool delivered;
    const char* logged;
  };
  const Case cases[] = {
      {"outbox of the logging component", nullptr, true, nullptr},
      // The stand-in only posts over https; a plain address is refused before any traffic.
      {"collector that cannot be reached", R"({"collector": "http://127.0.0.1:9/"})", false,
       "功能统计：连接服务器时网络异常"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path app = fs::path(dir.path().toStdString()) / "app";
    const fs::path runtime = fs::path(dir.path().toStdString()) / "run";
    fs::create_directories(app);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    CopyApp(testsupport::BuiltAppDir(), app);
    if (c.standins) testsupport::WriteFile((app / "Config/Standins.json").string(), c.standins);
    const std::string appType = common::TXmlDocument::LoadFromFile((app / "Config/SysConfig.Xml").string())
                                    .Root()
                                    .FirstChild("app_type")
                                    .Text();

    QProcess desk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));  // its own single-instance lock
    desk.setProcessEnvironment(env);
    desk.setProcessChannelMode(QProcess::ForwardedChannels);
    desk.start(QString::fromStdString((app / "Corvane").string()), {});
    ASSERT_TRUE(desk.waitForStarted()) << c.name;

    const fs::path outbox = app / "Log/Outbox.jsonl";
    const fs::path records = app / "LKLOG";
    std::string monthlyLog;
    auto readLog = [&] {
      monthlyLog.clear();
      if (!fs::exists(app / "Log")) return;
      for (const auto& e : fs::directory_iterator(app / "Log"))
        if (e.path().filename().string().rfind("LOG", 0) == 0) monthlyLog += testsupport::ReadFile(e.path().string());
    };
    // The desk's own report; the plug-ins the sample desk opens at start-up send theirs too.
    const std::string key = "S2S007S" + Padded(appType) + "S001S001";
    auto holdsKey = [&](const fs::path& file) {
      return fs::exists(file) && testsupport::ReadFile(file.string()).find(key) != std::string::npos;
    };
    // Checked whenever something changes in the folders the desk writes.
    const std::vector<std::string> watched = {app.string(), (app / "Log").string(), records.string()};
    bool done;
    if (c.delivered) {
      done = beaconry_test::WaitForChange([&] { return holdsKey(outbox) && XmlFiles(records).empty(); }, watched);
    } else {
      done = beaconry_test::WaitForChange(
          [&] {
            readLog();
            return monthlyLog.find(c.logged) != std::string::npos && holdsKey(records / "Behavior.xml");
          },
          watched);
    }
    desk.kill();
    desk.waitForFinished();
    ASSERT_TRUE(done) << c.name;

    if (c.delivered) {
      // One JSON text a line; the desk's function is counted once over all of them.
      const std::string text = testsupport::ReadFile(outbox.string());
      std::istringstream lines(text);
      int deskCount = 0;
      for (std::string line; std::getline(lines, line);) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["FProductID"], "1") << c.name;
        for (const auto& function : record["FOperationDays"][0]["FFunctions"]) {
          if (function["FFunctionKey"] != key) continue;
          EXPECT_EQ(function["FOperationCount"], "1") << c.name;
          ++deskCount;
        }
      }
      EXPECT_EQ(deskCount, 1) << c.name << ": " << text;
      EXPECT_TRUE(fs::exists(records)) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(outbox)) << c.name;
      // The one record file; a kill that came while a later report's hand-over had it finds it
      // under its hand-over name, offered first at the next start.
      std::vector<std::string> files;
      for (const auto& e : fs::directory_iterator(records))
        if (e.path().filename() != beaconry::kRecordLockFile) files.push_back(e.path().filename().string());
      ASSERT_EQ(files.size(), 1u) << c.name;
      const std::string file = files.front();
      EXPECT_TRUE(file == "Behavior.xml" ||
                  (file.starts_with("Behavior.xml.") && file.ends_with(beaconry::kSendingEnd)))
          << c.name << ": " << file;
      const auto doc = common::TXmlDocument::LoadFromFile((records / file).string());
      const auto day = doc.Root().FirstChild("Data").FirstChild("FOperationDays");
      int found = 0;
      for (const auto& function : day.Children()) {
        if (function.Attribute("FFunctionKey") != key) continue;
        ++found;
        EXPECT_EQ(function.Attribute("FOperationCount"), "1") << c.name;
      }
      EXPECT_EQ(found, 1) << c.name;
    }
  }
}

}  // namespace
