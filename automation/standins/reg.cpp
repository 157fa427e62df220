// pxr.Reg: reads values of registry keys from the settings file's "registry" section.
// The browser's "App Paths" key needs no setting: it names the desktop's opener.
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "module.h"
#include "settings.h"

namespace standins {
namespace {

constexpr std::string_view kBrowserKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App paths\\IEXPLORE.EXE";

// The full path of the desktop's opener, found on PATH.
std::string DesktopOpener() {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + "xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    pos = end + 1;
  }
  return "/usr/bin/xdg-open";
}

class Reg final : public ServerObject<Reg> {
 public:
  Reg() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"GetKeyValue",
          1,
          kMethod,
          {In("Key", ParamType::Text), Optional("ValueName", ParamType::Text, false, Variant("")),
           Optional("Default", ParamType::Text, false, Variant(""))}},
         &Reg::GetKeyValue},
    };
    return members;
  }

 private:
  // The value named ValueName ("" for the key's default value) of Key; Default when the
  // key or the value is not there. Key and value names match without regard to case.
  Variant GetKeyValue(CallArgs& a) {
    const std::string key = a.Text(0), name = a.Text(1);
    nlohmann::json settings = ReadSettings();
    auto section = settings.find("registry");
    if (section != settings.end() && section->is_object()) {
      for (auto it = section->begin(); it != section->end(); ++it) {
        if (!detail::NameEquals(it.key(), key)) continue;
        if (it->is_string() && name.empty()) return it->get<std::string>();
        if (it->is_object())
          for (auto v = it->begin(); v != it->end(); ++v)
            if (detail::NameEquals(v.key(), name) && v->is_string()) return v->get<std::string>();
        return a.Text(2);
      }
    }
    if (name.empty() && detail::NameEquals(key, kBrowserKey)) return DesktopOpener();
    return a.Text(2);
  }
};

}  // namespace

IDispatch* NewReg() { return MakeObject<Reg>().Detach(); }

}  // namespace standins
