// Fixtures of the Webrelay tests: a temporary application folder whose registry holds the
// stand-ins and Webrelay, a temporary folder of its own (checked to be left empty), and
// the fake online service reached through the library's host settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation/object.h"
#include "automation/registry.h"
#include "certs.h"
#include "fake_service.h"
#include "testsupport.h"

namespace webtest {

// What a failed call raised.
struct Failure {
  bool raised = false;
  automation::HRESULT code = automation::S_OK;
  std::int32_t number = 0;
  std::string source;
  std::string description;
};

template <class F>
Failure FailureOf(F f) {
  try {
    f();
  } catch (const automation::Error& e) {
    return {true, e.Code(), e.Number(), e.Source(), e.Description()};
  }
  return {};
}

// The automation error 5 that LarkspanApi raises for its own failures.
inline void ExpectOwnFailure(const Failure& f, const std::string& method, const std::string& description) {
  EXPECT_TRUE(f.raised) << method;
  EXPECT_EQ(f.code, automation::AutomationCode(5)) << method << ": " << f.description;
  EXPECT_EQ(f.number, 5);
  EXPECT_EQ(f.source, "Webrelay.LarkspanApi." + method);
  EXPECT_EQ(f.description, description);
}

// A dictionary's entries, keys and values as texts, in order.
using Entries = std::vector<std::pair<std::string, std::string>>;
inline Entries EntriesOf(const automation::Object& dict) {
  Entries out;
  const std::int32_t n = dict.Call("Count").ToInt();
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string key = dict.Call("Name", i).ToText();
    out.emplace_back(key, dict.Item(key).ToText());
  }
  return out;
}
// The dictionaries of a list answer, in order.
inline std::vector<Entries> RowsOf(const automation::Variant& answer) {
  automation::Object list(answer);
  std::vector<Entries> rows;
  const std::int32_t n = list.Call("Count").ToInt();
  for (std::int32_t i = 1; i <= n; ++i) rows.push_back(EntriesOf(automation::Object(list.Item(i))));
  return rows;
}

class WebrelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::SetRegistryPath("");
    ASSERT_EQ(automation::RegisterServerLibrary(AUTOMATION_STANDINS), automation::S_OK);
    ASSERT_EQ(automation::RegisterServerLibrary(WEBRELAY_LIBRARY), automation::S_OK);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    ::setenv("NO_PROXY", "*", 1);
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    tmp = app.Path() + "tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    // Reply files never outlive their request.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "files left in the temporary folder";
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Writes Config/Webrelay.ini.
  void Settings(const std::string& text) const { app.Write("Config/Webrelay.ini", text); }

  testsupport::AppFolder app;
  automation::ThreadScope com;
  std::string tmp;

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

// The fake service with its certificates, and settings that reach it.
class ServiceTest : public WebrelayTest {
 protected:
  void SetUp() override {
    WebrelayTest::SetUp();
    certs = MakeCertificates(app.Path(), "service", ServiceHosts().All());
    service = std::make_unique<FakeService>(certs.serverCert, certs.serverKey);
    UseService();
  }
  void TearDown() override {
    service.reset();
    WebrelayTest::TearDown();
  }

  // Settings naming the service's hosts, trusting the authority in caFile (relative to the
  // program folder; "" trusts none but the system's) and sending the connections to
  // connectTo (default: the fake service), followed by the sections in extra.
  void UseService(const std::string& caFile = "service-ca.pem", std::string connectTo = {},
                  const std::string& extra = {}) {
    const ServiceHosts& h = service->Hosts();
    std::string ini = "[Hosts]\nSSO=" + h.sso + "\nAPI=" + h.api + "\nAssistant=" + h.assistant +
                      "\nService=" + h.service + "\nForum=" + h.forum + "\nPortal=" + h.portal + "\n\n[Network]\n";
    if (!caFile.empty()) ini += "CAFile=" + caFile + "\n";
    ini += "ConnectTo=" + (connectTo.empty() ? service->ConnectTo() : connectTo) + "\n";
    Settings(ini + extra);
  }

  static automation::Object Api() { return automation::CreateObject("Webrelay.LarkspanApi"); }
  const ServiceHosts& Hosts() const { return service->Hosts(); }

  Certificates certs;
  std::unique_ptr<FakeService> service;
};

}  // namespace webtest
