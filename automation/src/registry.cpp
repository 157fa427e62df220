/*
 * Keeps the class registry as one JSON file. It has the objects "classes" keyed by GUID text,
 * "progids" mapping names to GUID text, plus "typelibs" and "interfaces". Every lookup reads and
 * parses the whole file again, so each call sees the latest registrations. Writers go through
 * UpdateRegistry: it takes a lock file beside the registry, re-reads it under the lock, applies
 * the caller's change and replaces the file whole. RegisterServerLibrary and
 * UnregisterServerLibrary only load the library and call its own exported entry point, which in
 * turn calls back into the update path.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QLoggingCategory>

#include "automation/jsonlimits.h"
#include "automation/registry.h"
#include "automation/server.h"
#include "internal.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"

Q_DECLARE_LOGGING_CATEGORY(lcAutomation)

namespace automation {

namespace fs = std::filesystem;
using internal::Json;

namespace {

std::mutex g_pathMutex;
// Empty means no override was set, and RegistryPath falls back to the program folder.
std::string g_path;

// The folder that relative library paths start from.
std::string BaseDirOf(const std::string& registryFile) {
  // For /opt/app/Config/Automation.reg.json the base is /opt/app. A bare file name has no parent,
  // so "." is resolved instead.
  fs::path p = fs::path(registryFile).parent_path().parent_path();
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(p.empty() ? fs::path(".") : p, ec);
  return (ec ? p : canonical).string();
}

// The largest registry file read: it lists a few dozen classes.
constexpr std::uintmax_t kMaxRegistrySize = 4 * 1024 * 1024;
// How long a registration waits for another one (registrations run in tools and at set-up,
// never on a window's thread).
constexpr int kWriterWaitMs = 10000;

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buf[65536];
  // read() reports failure on the final short chunk, yet gcount() still holds its bytes, so the
  // loop keeps them before stopping.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxRegistrySize) {
      qCWarning(lcAutomation, "registry %s is larger than %ju bytes; it is not read", path.c_str(), kMaxRegistrySize);
      return false;
    }
  }
  *text = std::move(bytes);
  // End of file and the fail bit it brings are the normal way out of the loop; only bad() means a
  // read error.
  return !in.bad();
}

HRESULT Parse(const std::string& path, Json* out) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    *out = Json::object();
    return S_OK;
  }
  std::string text;
  if (!ReadWhole(path, &text)) return REGDB_E_READREGDB;
  // The depth is checked before parsing, so a file that nests too deeply is refused without
  // handing it to the parser.
  if (!JsonDepthWithin(text)) {
    qCWarning(lcAutomation, "registry %s nests deeper than %zu levels; it is not read", path.c_str(), kMaxJsonDepth);
    return REGDB_E_READREGDB;
  }
  // With exceptions turned off, a syntax error yields a discarded value instead of throwing. A
  // valid document whose top level is not an object is refused as well.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return REGDB_E_READREGDB;
  *out = std::move(j);
  return S_OK;
}

const Json* Section(const Json& reg, const char* name) {
  auto it = reg.find(name);
  // A section of the wrong JSON type counts as absent, so lookups treat it like a missing one.
  return it != reg.end() && it->is_object() ? &*it : nullptr;
}

std::string Lower(std::string_view s) { return plinth::AsciiLowered(s); }

}  // namespace

std::string RegistryPath() {
  {
    std::lock_guard lock(g_pathMutex);
    // Only reading the override needs the lock; the default path is built from the program folder
    // each time.
    if (!g_path.empty()) return g_path;
  }
  return plinth::NativePath(plinth::ProgramDir() + "Config/Automation.reg.json");
}

void SetRegistryPath(const std::string& path) {
  std::lock_guard lock(g_pathMutex);
  g_path = path;
}

namespace internal {

HRESULT ReadRegistry(Json* out) { return Parse(RegistryPath(), out); }

HRESULT UpdateRegistry(const std::function<void(Json&, const std::string&)>& change) {
  const std::string path = RegistryPath();
  const fs::path dir = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // If the folder cannot be created, the lock file cannot be created there either, so this fails
  // early.
  if (ec) return REGDB_E_WRITEREGDB;

  // A lock file beside the registry serialises writers (plinth/lock.h: this account's, so no
  // other account can hold it); the file itself is replaced by rename.
  plinth::TFileLock lock;
  const plinth::TLockResult taken =
      lock.Take(dir.string() + "/." + fs::path(path).filename().string() + ".lock", {.waitMs = kWriterWaitMs});
  if (taken.state != plinth::TLockState::Taken) {
    qCWarning(lcAutomation, "cannot lock the registry %s: %s", taken.path.c_str(), plinth::LockCause(taken).c_str());
    return REGDB_E_WRITEREGDB;
  }

  Json reg;
  // The file is read only after the lock is held, so a registration that finished meanwhile is
  // included rather than overwritten.
  HRESULT hr = Parse(path, &reg);
  if (Failed(hr)) return hr;  // never overwrite a registry we cannot read
  try {
    // If the change throws, nothing has been written and the file on disk stays as it was.
    change(reg, BaseDirOf(path));
  } catch (...) {
    return REGDB_E_WRITEREGDB;
  }
  const std::string text = reg.dump(2) + "\n";

  if (plinth::ReplaceFileContent(path, text) != 0) return REGDB_E_WRITEREGDB;
  return S_OK;
}

std::string RecordedPath(const std::string& library, const std::string& baseDir) {
  std::string prefix = baseDir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // With base /opt/app, /opt/app/lib/x.so is recorded as lib/x.so. /opt/application/x.so keeps its
  // absolute form because the prefix ends in a slash, and a library equal to the base itself is
  // never shortened.
  if (!prefix.empty() && library.size() > prefix.size() && library.compare(0, prefix.size(), prefix) == 0)
    return library.substr(prefix.size());
  return library;
}

}  // namespace internal

HRESULT ClsidFromProgId(std::string_view progId, Guid* clsid) {
  if (!clsid) return E_POINTER;
  Json reg;
  HRESULT hr = internal::ReadRegistry(&reg);
  if (Failed(hr)) return hr;
  if (const Json* ids = Section(reg, "progids")) {
    const std::string wanted = Lower(progId);
    for (auto it = ids->begin(); it != ids->end(); ++it) {
      // ProgIDs match without regard to ASCII case. An entry whose value is not a string, or whose
      // GUID does not parse, is skipped and the scan continues.
      if (Lower(it.key()) != wanted || !it->is_string()) continue;
      if (auto g = Guid::Parse(it->get<std::string>())) {
        *clsid = *g;
        return S_OK;
      }
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT LookupClass(const Guid& clsid, ClassEntry* entry) {
  if (!entry) return E_POINTER;
  Json reg;
  HRESULT hr = internal::ReadRegistry(&reg);
  if (Failed(hr)) return hr;
  const Json* classes = Section(reg, "classes");
  if (!classes) return REGDB_E_CLASSNOTREG;
  for (auto it = classes->begin(); it != classes->end(); ++it) {
    // Keys are compared as parsed GUIDs, so differences in how the text is written do not matter.
    // The first matching object entry decides the result.
    auto g = Guid::Parse(it.key());
    if (!g || *g != clsid || !it->is_object()) continue;
    const Json& c = *it;
    std::string library = c.value("server", std::string());
    if (library.empty()) return REGDB_E_CLASSNOTREG;
    // A relative server path is taken from the base folder that RecordedPath stripped at
    // registration, turning it back into an absolute path.
    if (library.front() != '/') library = BaseDirOf(RegistryPath()) + "/" + library;
    *entry = ClassEntry{clsid, c.value("name", std::string()), c.value("progid", std::string()), library,
                        c.value("threading", std::string())};
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

namespace {

HRESULT RunEntry(const std::string& path, const char* entry) {
  HRESULT hr = S_OK;
  void* lib = internal::LoadServerLibrary(path, &hr);
  if (!lib) return hr;
  // The library stays loaded even when the symbol is missing or the call fails.
  auto fn = reinterpret_cast<DllServerFn>(::dlsym(lib, entry));
  if (!fn) return CO_E_ERRORINDLL;
  return fn();
}

}  // namespace

HRESULT RegisterServerLibrary(const std::string& path) { return RunEntry(path, "DllRegisterServer"); }
HRESULT UnregisterServerLibrary(const std::string& path) { return RunEntry(path, "DllUnregisterServer"); }

}  // namespace automation
