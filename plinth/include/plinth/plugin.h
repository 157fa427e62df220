// Plug-in objects, the plug-in library entry points and the plug-in manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "plinth/bson.h"
#include "plinth/document.h"
#include "plinth/errors.h"
#include "plinth/export.h"

namespace plinth {

// Base of every plug-in class. Requests are dispatched on "@ReqCMD" to the handler
// registered for that number.
class PLINTH_API TClientPlugin {
 public:
  using Handler = std::function<void(const TBSONDocument& req, TBSONDocument& res)>;

  TClientPlugin() = default;
  virtual ~TClientPlugin();
  TClientPlugin(const TClientPlugin&) = delete;
  TClientPlugin& operator=(const TClientPlugin&) = delete;

  // Runs one request: the answer starts as a copy of the request's items, the handler
  // writes into it, and the caller gets it back. The request stays the caller's.
  DataDocumentPtr Invoke(const TBSONDocument& request);

  bool HandlesRequest(uint16_t number) const { return handlers_.count(number) != 0; }
  // A short name used in error messages ("Portway", "uip").
  virtual std::string PluginName() const { return "plugin"; }

 protected:
  // Looks up the handler for req's "@ReqCMD"; a number without handler raises EPlugin.
  virtual void DoInvoke(const TBSONDocument& req, TBSONDocument& res);

  void Handle(uint16_t number, Handler handler) { handlers_[number] = std::move(handler); }
  template <class T>
  void Handle(uint16_t number, void (T::*method)(const TBSONDocument&, TBSONDocument&)) {
    T* self = static_cast<T*>(this);
    handlers_[number] = [self, method](const TBSONDocument& req, TBSONDocument& res) { (self->*method)(req, res); };
  }

 private:
  std::map<uint16_t, Handler> handlers_;
};

// Entry points every plug-in library exports: CreatePlugin makes the library's one
// plug-in object on its first call and returns it; FreePlugin destroys it before the
// library is unloaded.
using CreatePluginFn = void (*)(TClientPlugin** plugin);
using FreePluginFn = void (*)();

// Maps a plug-in file name as documents and scripts write it ("Login\Portway.dll",
// relative names against the program folder) to the library on disk: backslashes become
// "/", ".dll" becomes ".so", and a name that does not exist exactly is matched
// component by component without regard to case.
PLINTH_API std::string ResolvePluginFile(const std::string& name);

class PLINTH_API TOrvik {
 public:
  TOrvik();
  ~TOrvik();

  // Loads the library on first use and runs the request on its plug-in object. The exact
  // name "uip" addresses the host plug-in. Raises EPlugin for a missing library, a library
  // without entry point, an empty host slot or a number without handler.
  DataDocumentPtr Invoke(const std::string& file, const TBSONDocument& document);
  // Destroys the plug-in object and unloads its library. While that library's code is
  // running (a request into it has not yet returned) the unload waits until it returns.
  void UnloadPlugin(const std::string& file);
  bool IsLoaded(const std::string& file) const;

  TClientPlugin* HostPlugin = nullptr;

  // Unloads every plug-in, in reverse order of loading.
  void UnloadAll();

 private:
  struct Library;
  Library* Load(const std::string& resolved);
  void Unload(std::string key);
  std::map<std::string, std::unique_ptr<Library>> libraries_;
  std::map<std::string, std::string> aliases_;  // names as callers wrote them -> library key
  std::vector<std::string> order_;
};

// The process-wide plug-in manager, made on first use.
PLINTH_API TOrvik& Orvik();
// Unloads every plug-in and frees the manager; a later Orvik() makes a new one.
PLINTH_API void Orvik_Free();

}  // namespace plinth

// Defines a plug-in library's entry points for the plug-in class T.
#define CORVANE_PLUGIN(T)                                              \
  namespace {                                                          \
  T* g_corvanePlugin = nullptr;                                        \
  }                                                                    \
  CORVANE_EXPORT void CreatePlugin(::plinth::TClientPlugin** plugin) { \
    if (!g_corvanePlugin) g_corvanePlugin = new T();                   \
    *plugin = g_corvanePlugin;                                         \
  }                                                                    \
  CORVANE_EXPORT void FreePlugin() {                                   \
    delete g_corvanePlugin;                                            \
    g_corvanePlugin = nullptr;                                         \
  }
