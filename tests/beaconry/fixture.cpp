#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "automation/registry.h"
#include "beaconry/records.h"
#include "common/log.h"
#include "common/xmldoc.h"

namespace fs = std::filesystem;

namespace beaconry_test {

const FakeSendLogControl& Fake() { return FakeSendLogAt(FAKE_SENDLOG); }

plinth::TBSONDocument Report(const std::string& key, const std::string& version) {
  plinth::TBSONDocument d;
  d.SetInt("@ReqCMD", 301);
  d.SetString("FProductID", "1");
  d.SetString("FProductVer", version);
  d.SetString("FLKUser", "张三");
  d.SetString("FFunctionKey", key);
  return d;
}

std::string Summary(const std::string& xmlBytes) {
  const common::TXmlDocument doc = common::TXmlDocument::Parse(xmlBytes);
  std::string out;
  for (const auto& record : doc.Root().Children()) {
    if (!out.empty()) out += " / ";
    out += record.FirstChild("FLKUser").Text() + "|";
    bool firstDay = true;
    for (const auto& day : record.Children()) {
      if (day.Name() != "FOperationDays") continue;
      out += (firstDay ? "" : ";") + day.Attribute("FOperationDay") + ":";
      firstDay = false;
      bool firstFunction = true;
      for (const auto& f : day.Children()) {
        out += (firstFunction ? "" : ",") + f.Attribute("FFunctionKey") + "=" + f.Attribute("FOperationCount");
        firstFunction = false;
      }
    }
  }
  return out;
}

void BeaconryTest::SetUp() {
  automation::SetRegistryPath("");
  ASSERT_EQ(automation::RegisterServerLibrary(FAKE_SENDLOG), automation::S_OK);
  Fake().Reset();
  beaconry::SetClock([this] { return now.load(); });
}

void BeaconryTest::TearDown() {
  Fake().Reset();
  beaconry::SetClock({});
}

std::vector<std::string> BeaconryTest::RecordFiles() const {
  std::vector<std::string> names;
  if (!fs::exists(RecordDir())) return names;
  for (const auto& e : fs::directory_iterator(RecordDir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string BeaconryTest::MonthlyLog() const {
  const std::string file = common::TTaxLog::GetLogFileName();
  return fs::exists(file) ? testsupport::ReadFile(file) : std::string();
}

int BeaconryTest::LogCount(const std::string& text) const {
  const std::string log = MonthlyLog();
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

bool BeaconryTest::WaitFor(const std::function<bool()>& condition, seconds limit) {
  const auto until = steady_clock::now() + limit;
  while (!condition()) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace beaconry_test
