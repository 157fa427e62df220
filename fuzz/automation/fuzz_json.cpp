// Any text as Config/Standins.json and as registry text: the settings reader gives an
// object whatever the file holds, and what passes the nesting check parses, copies and
// prints without running out of stack.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "automation/jsonlimits.h"
#include "plinth/files.h"
#include "settings.h"
#include "scratch.h"

namespace {

const std::string& SettingsFile() {
  static const std::string file = [] {
    const std::string folder = fuzzscratch::Make("corvane-fuzz-json", true) + "/";
    if (::mkdir((folder + "Config").c_str(), 0700) != 0) std::abort();
    plinth::SetProgramDir(folder);
    return folder + "Config/Standins.json";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen(SettingsFile().c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const nlohmann::json settings = standins::ReadSettings();
  if (!settings.is_object()) __builtin_trap();
  (void)standins::SettingText("collector");
  (void)standins::SettingPath("ca_file");

  if (automation::JsonDepthWithin(text)) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!j.is_discarded()) {
      const nlohmann::ordered_json copy = j;
      if (copy != j) __builtin_trap();
      (void)copy.dump();
    }
  }
  return 0;
}
