#include "settings.h"

#include <fstream>
#include <sstream>

#include "plinth/files.h"

namespace standins {

nlohmann::json ReadSettings() {
  std::ifstream in(plinth::NativePath(plinth::ProgramDir() + "Config/Standins.json"), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream s;
  s << in.rdbuf();
  nlohmann::json j = nlohmann::json::parse(s.str(), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

std::string SettingText(const char* key) {
  nlohmann::json j = ReadSettings();
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string SettingPath(const char* key) {
  std::string p = SettingText(key);
  if (p.empty()) return p;
  if (p.front() != '/') p = plinth::ProgramDir() + p;
  return plinth::NativePath(p);
}

}  // namespace standins
