/*
 * Reads Config/Standins.json afresh on each call. Its size and nesting are capped before parsing.
 * The result is always a JSON object, so SettingText and SettingPath look up keys without further
 * checks.
 */
#include "settings.h"

#include <cstdio>
#include <fstream>

#include "automation/jsonlimits.h"
#include "plinth/files.h"

namespace standins {

namespace {

// The largest settings file read: it holds a few short settings.
constexpr size_t kMaxSettingsSize = 1024 * 1024;

nlohmann::json Refused(const std::string& path, const char* why) {
  std::fprintf(stderr, "Standins: settings file %s %s; the defaults are used\n", path.c_str(), why);
  return nlohmann::json::object();
}

}  // namespace

nlohmann::json ReadSettings() {
  const std::string path = plinth::NativePath(plinth::ProgramDir() + "Config/Standins.json");
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::string text;
  char buf[65536];
  // The last, partial chunk makes read fail but leaves gcount above zero, so it is still appended.
  // The size check stops a huge file at most one 64 KiB chunk past the 1 MiB limit.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxSettingsSize) return Refused(path, "is too large");
  }
  if (!automation::JsonDepthWithin(text)) return Refused(path, "nests too deep");
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  // A parse failure gives a discarded value, which is not an object. It falls back to the defaults
  // without the stderr notice.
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
  // For example, "certs/ca.pem" becomes the program folder followed by "certs/ca.pem".
  if (p.front() != '/') p = plinth::ProgramDir() + p;
  return plinth::NativePath(p);
}

}  // namespace standins
