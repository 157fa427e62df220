// A temporary application folder with the stand-ins registered in its registry.
#pragma once

#include <gtest/gtest.h>

#include "automation/object.h"
#include "automation/registry.h"
#include "testsupport.h"

class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::SetRegistryPath("");
    ASSERT_EQ(automation::RegisterServerLibrary(AUTOMATION_STANDINS), automation::S_OK);
  }
  // Writes Config/Standins.json.
  void Settings(const std::string& json) const { app.Write("Config/Standins.json", json); }

  testsupport::AppFolder app;
  automation::ThreadScope com;
};

// The code of the automation::Error that f raises, or S_OK.
template <class F>
automation::HRESULT ErrorCode(F f) {
  try {
    f();
  } catch (const automation::Error& e) {
    return e.Code();
  }
  return automation::S_OK;
}
