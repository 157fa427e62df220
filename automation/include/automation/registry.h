// The registry of in-process servers: a JSON file that maps ProgIDs and class identifiers
// to the library and class that make them.
#pragma once

#include <string>

#include "automation/com.h"

namespace automation {

// The registry file in use: a path set here, else "Config/Automation.reg.json" in the
// program folder.
AUTOMATION_API std::string RegistryPath();
// Points the registry elsewhere (tests, the regsvr tool); an empty text restores the default.
AUTOMATION_API void SetRegistryPath(const std::string& path);

// A registered class.
struct ClassEntry {
  Guid clsid;
  std::string name;
  std::string progId;
  std::string library;  // absolute path of the server library
  std::string threading;
};
AUTOMATION_API HRESULT LookupClass(const Guid& clsid, ClassEntry* entry);

// Loads a server library and runs its DllRegisterServer / DllUnregisterServer against the
// registry in use.
AUTOMATION_API HRESULT RegisterServerLibrary(const std::string& path);
AUTOMATION_API HRESULT UnregisterServerLibrary(const std::string& path);

}  // namespace automation
