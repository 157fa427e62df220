// regsvr: registers (or with -u unregisters) in-process server libraries.
//   regsvr [-u] [--registry FILE] LIBRARY...
// Without --registry the program folder's Config/Automation.reg.json is used.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "automation/registry.h"

// Reads every argument before touching any library, so -u and --registry FILE apply to all named
// libraries wherever they appear on the line. A --registry with no file after it, any other
// argument starting with a dash, or no library at all prints the usage line and exits 2. Each
// library is then registered or unregistered through its own entry point. A failure is reported
// with its code and message, and the remaining libraries still run. The exit status is 1 if any
// library failed, else 0.
int main(int argc, char** argv) {
  bool unregister = false;
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "--registry") == 0 && i + 1 < argc) {
      automation::SetRegistryPath(argv[++i]);
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: regsvr [-u] [--registry FILE] LIBRARY...\n");
      return 2;
    } else {
      libraries.emplace_back(argv[i]);
    }
  }
  if (libraries.empty()) {
    std::fprintf(stderr, "usage: regsvr [-u] [--registry FILE] LIBRARY...\n");
    return 2;
  }
  int failures = 0;
  for (const auto& lib : libraries) {
    automation::HRESULT hr =
        unregister ? automation::UnregisterServerLibrary(lib) : automation::RegisterServerLibrary(lib);
    if (automation::Failed(hr)) {
      std::fprintf(stderr, "regsvr: %s of %s failed: 0x%08X %s\n", unregister ? "unregistration" : "registration",
                   lib.c_str(), static_cast<unsigned>(hr), automation::MessageOf(hr).c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
