/*
 * Loads plug-in shared libraries and routes request documents to the plug-in objects they create.
 * Invoke sends the reserved host name to HostPlugin; any other name is resolved to a file path,
 * loaded once per canonical path by Load, and remembered in aliases_. Each TClientPlugin handles a
 * request by looking up its request number (kReqCmd) in handlers_, writing into an answer that
 * starts as a copy of the request. Each library's depth counts calls still running, so
 * UnloadPlugin only marks a busy library, and the last returning call unloads it. Orvik() creates
 * the one manager lazily, and Orvik_Free destroys it.
 */
#include "plinth/plugin.h"

#include <dlfcn.h>
#include <strings.h>

#include <QLoggingCategory>
#include <algorithm>
#include <filesystem>

#include "plinth/files.h"

// The category's threshold is info, so the qCDebug load and unload lines stay silent unless debug
// output for it is switched on.
Q_LOGGING_CATEGORY(lcPlinth, "corvane.plinth", QtInfoMsg)

namespace plinth {

namespace {

class TDataDocument final : public IDataDocument {
 public:
  TDataDocument() = default;
  // Copies the source, so the answer built by Invoke begins with every item of the request, its
  // request number included.
  explicit TDataDocument(const TBSONDocument& source) : doc_(source) {}
  TBSONDocument& Document() override { return doc_; }

 private:
  TBSONDocument doc_;
};

// The exact name that addresses the host plug-in.
constexpr const char* kHostName = "uip";

// Logs the message first and then throws, so every plug-in failure raised here also shows in the
// log with the same text.
[[noreturn]] void Fail(const std::string& message, const char* location) {
  qCWarning(lcPlinth).noquote() << QString::fromStdString(message);
  throw EPlugin(message, location);
}

}  // namespace

DataDocumentPtr TakeDataDocument(uint16_t number) {
  auto doc = std::make_shared<TDataDocument>();
  // The number goes under kReqCmd, the key DoInvoke reads to pick the handler.
  doc->Document().SetInt(kReqCmd, number);
  return doc;
}

DataDocumentPtr TakeDataDocument() { return std::make_shared<TDataDocument>(); }

// ---- plug-in objects --------------------------------------------------------------

TClientPlugin::~TClientPlugin() = default;

DataDocumentPtr TClientPlugin::Invoke(const TBSONDocument& request) {
  // The handler edits this copy in place, so items it does not touch come back as they were sent.
  DataDocumentPtr answer = std::make_shared<TDataDocument>(request);
  DoInvoke(request, answer->Document());
  return answer;
}

void TClientPlugin::DoInvoke(const TBSONDocument& req, TBSONDocument& res) {
  const TBSONItem* cmd = req.Find(kReqCmd);
  if (!cmd) Fail("请求没有请求号(" + std::string(kReqCmd) + ")", "TClientPlugin.DoInvoke(req, res: TBSONDocument)");
  int64_t number = cmd->AsInt64();
  // Only 0 to 0xFFFF can name a handler. A number such as -1 or 70000 is sent to end(), so it
  // fails as an unsupported request instead of being truncated to a 16-bit number that some
  // handler might match.
  auto it = (number >= 0 && number <= 0xFFFF) ? handlers_.find(static_cast<uint16_t>(number)) : handlers_.end();
  if (it == handlers_.end())
    Fail("插件(" + PluginName() + ")不支持请求" + std::to_string(number),
         "TClientPlugin.DoInvoke(req, res: TBSONDocument)");
  it->second(req, res);
}

// ---- the plug-in file resolver -----------------------------------------------------

std::string ResolvePluginFile(const std::string& name) {
  std::string path = name;
  // With backslashes made forward slashes, a relative name is put after ProgramDir() as given, and
  // a trailing ".dll" in any case becomes ".so". For example, "sub\\Tax.DLL" becomes ProgramDir()
  // + "sub/Tax.so". An empty name stays empty, and ".dll" alone is kept, because the size must
  // exceed 4.
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path[0] != '/') path = ProgramDir() + path;
  if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0)
    path.replace(path.size() - 4, 4, ".so");
  return NativePath(path);
}

// ---- the manager -------------------------------------------------------------------

struct TOrvik::Library {
  std::string path;
  // The dlopen handle, closed by Unload after FreePlugin has run.
  void* handle = nullptr;
  TClientPlugin* plugin = nullptr;
  // Null when the library exports no FreePlugin; Unload then skips the call.
  FreePluginFn free = nullptr;
  int depth = 0;  // requests into this library that have not returned yet
  // Set by UnloadPlugin while depth is above zero. The Leave guard in Invoke carries out the
  // unload when depth returns to zero.
  bool unloadPending = false;
};

TOrvik::TOrvik() = default;

TOrvik::~TOrvik() { UnloadAll(); }

namespace {
// Different spellings of one file, such as "a/../b.so" and "b.so", map to one key and so to one
// loaded library. When canonicalising fails, the resolved path serves as the key unchanged.
std::string LibraryKey(const std::string& resolved) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(resolved, ec);
  return ec ? resolved : canonical.string();
}
}  // namespace

TOrvik::Library* TOrvik::Load(const std::string& resolved) {
  const std::string key = LibraryKey(resolved);
  // A library already loaded is reused: CreatePlugin runs only once per key.
  if (auto it = libraries_.find(key); it != libraries_.end()) return it->second.get();

  constexpr const char* where = "TOrvik.Invoke(AFile: string; ADoc: IDataDocument)";
  if (!FileExists(resolved)) Fail("插件文件(" + resolved + ")不存在", where);
  // RTLD_NOW makes unresolved symbols fail here, not in the middle of a request. RTLD_LOCAL keeps
  // each plug-in's symbols out of the other plug-ins.
  void* handle = ::dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    Fail("插件文件(" + resolved + ")无法加载: " + (err ? err : "?"), where);
  }
  auto create = reinterpret_cast<CreatePluginFn>(::dlsym(handle, "CreatePlugin"));
  // FreePlugin is optional and CreatePlugin is required. Each failure after dlopen closes the
  // handle before raising, so a failed load leaves nothing open.
  auto free = reinterpret_cast<FreePluginFn>(::dlsym(handle, "FreePlugin"));
  if (!create) {
    ::dlclose(handle);
    Fail("插件文件(" + resolved + ")不是插件: 缺少 CreatePlugin", where);
  }
  TClientPlugin* plugin = nullptr;
  try {
    create(&plugin);
  } catch (...) {
    if (free) free();
    ::dlclose(handle);
    throw;
  }
  if (!plugin) {
    if (free) free();
    ::dlclose(handle);
    Fail("插件文件(" + resolved + ")没有创建插件对象", where);
  }
  auto lib = std::make_unique<Library>();
  lib->path = key;
  lib->handle = handle;
  lib->plugin = plugin;
  lib->free = free;
  Library* raw = lib.get();
  libraries_.emplace(key, std::move(lib));
  // order_ keeps the load order, so UnloadAll can free the libraries newest first.
  order_.push_back(key);
  qCDebug(lcPlinth) << "loaded" << QString::fromStdString(key);
  return raw;
}

DataDocumentPtr TOrvik::Invoke(const std::string& file, const TBSONDocument& document) {
  if (file == kHostName) {
    if (!HostPlugin) Fail("宿主插件不存在", "TOrvik.Invoke(AFile: string; ADoc: IDataDocument)");
    return HostPlugin->Invoke(document);
  }
  // A name seen before goes straight to its library: resolving touches the file system.
  Library* lib = nullptr;
  // An alias whose library has since been unloaded finds nothing in libraries_, so the name is
  // resolved and loaded again.
  if (auto alias = aliases_.find(file); alias != aliases_.end()) {
    if (auto it = libraries_.find(alias->second); it != libraries_.end()) lib = it->second.get();
  }
  if (!lib) {
    lib = Load(ResolvePluginFile(file));
    // The alias stores the canonical key, so later calls skip ResolvePluginFile and its
    // file-system access.
    aliases_[file] = lib->path;
  }
  const std::string key = lib->path;
  ++lib->depth;
  // Leave runs whether the call returns or throws. It looks the entry up again by key instead of
  // keeping lib, because UnloadAll removes entries without checking depth, and lib could no longer
  // exist when the call ends.
  struct Leave {
    TOrvik* self;
    std::string key;
    ~Leave() {
      auto it = self->libraries_.find(key);
      if (it == self->libraries_.end()) return;
      if (--it->second->depth == 0 && it->second->unloadPending) self->Unload(key);
    }
  } leave{this, key};
  return lib->plugin->Invoke(document);
}

void TOrvik::Unload(std::string key) {  // by value: callers pass names held in order_
  // The key is a copy because the std::remove on order_ below would otherwise overwrite the string
  // it refers to.
  auto it = libraries_.find(key);
  if (it == libraries_.end()) return;
  // The entry is moved out before the maps are cleaned, so FreePlugin and dlclose run on a library
  // no lookup can find any more.
  std::unique_ptr<Library> lib = std::move(it->second);
  libraries_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  std::erase_if(aliases_, [&key](const auto& alias) { return alias.second == key; });
  try {
    // A std::exception from FreePlugin is logged and dlclose still runs. The library is gone from
    // every map either way.
    if (lib->free) lib->free();
  } catch (const std::exception& e) {
    qCWarning(lcPlinth) << "plug-in" << QString::fromStdString(key) << "failed while freeing:" << e.what();
  }
  ::dlclose(lib->handle);
  qCDebug(lcPlinth) << "unloaded" << QString::fromStdString(key);
}

void TOrvik::UnloadPlugin(const std::string& file) {
  if (file == kHostName) return;  // the host plug-in belongs to the desk
  // The file is resolved and keyed exactly as Load keys it, so any spelling of a loaded file finds
  // it. A file that is not loaded is ignored.
  const std::string key = LibraryKey(ResolvePluginFile(file));
  auto it = libraries_.find(key);
  if (it == libraries_.end()) return;
  if (it->second->depth > 0) {
    it->second->unloadPending = true;  // its code is running: unload when the request returns
    return;
  }
  Unload(key);
}

bool TOrvik::IsLoaded(const std::string& file) const {
  // Resolves the name the way Invoke would, but never loads it.
  return libraries_.count(LibraryKey(ResolvePluginFile(file))) != 0;
}

void TOrvik::UnloadAll() {
  while (!order_.empty()) Unload(order_.back());
}

namespace {
TOrvik* g_orvik = nullptr;
}

TOrvik& Orvik() {
  if (!g_orvik) g_orvik = new TOrvik();
  return *g_orvik;
}

void Orvik_Free() {
  // g_orvik is cleared before the delete, so the destroyed manager can no longer be reached
  // through it. A later Orvik() builds a new one.
  TOrvik* orvik = g_orvik;
  g_orvik = nullptr;
  delete orvik;
}

}  // namespace plinth
