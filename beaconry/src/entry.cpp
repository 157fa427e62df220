// The library entry points of Beaconry.
#include "automation/com.h"
#include "beaconry/plugin_beaconry.h"
#include "plinth/plugin.h"

namespace {

// Automation is started for the loading thread while the library is loaded.
struct TAutomationScope {
  TAutomationScope() : hr(automation::Initialize()) {}
  ~TAutomationScope() {
    try {
      if (automation::Succeeded(hr)) automation::Uninitialize();
    } catch (...) {
    }
  }
  automation::HRESULT hr;
} g_automation;

}  // namespace

CORVANE_PLUGIN(beaconry::TPluginBeaconry)
