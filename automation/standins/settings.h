// The stand-ins' settings file, Config/Standins.json in the program folder:
//   {
//     "registry":  { "<key path>": "<default value>" or { "<value name>": "<value>" } },
//     "collector": "https://host/path"   (the logging component's collector; none: outbox),
//     "ca_file":   "<extra CA file, relative to the program folder or absolute>"
//   }
// Read anew on every use; a missing or unreadable file gives the defaults, and so does one
// that is too large or nests too deep (said on stderr).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace standins {

nlohmann::json ReadSettings();
// A text setting, or "" when absent.
std::string SettingText(const char* key);
// A file name from the settings as a path on disk (relative ones below the program folder).
std::string SettingPath(const char* key);

}  // namespace standins
