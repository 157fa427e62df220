/*
 * Hosts one Lua state whose global functions turn script tables into request documents for
 * plug-ins and turn the answers back into tables. RegisterFunctions binds each member function to
 * a global through a closure whose upvalue points at a TBinding, and Dispatch routes every call to
 * its member. When a member throws, the exception is stored in pending_ and the script is ended
 * with a Lua error. DoFile takes that exception after lua_pcall and rethrows it once the stack is
 * restored. The state lives in a singleton made on demand, which the boot list and the upgrade run
 * both use.
 */
#include "tax_lua.h"

#include <lua.hpp>

#include <QLoggingCategory>
#include <clocale>
#include <utility>

#include "common/config.h"
#include "common/helper.h"
#include "common/route.h"
#include "common/startup.h"
#include "common/xmldoc.h"
#include "plinth/document.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/plugin.h"
#include "uiplugin.h"

// Enabled from info level up, so the warnings DoFile writes here show without any logging rule.
Q_LOGGING_CATEGORY(lcLua, "corvane.lua", QtInfoMsg)

namespace desk {

namespace {

// The name under which the plug-in manager reaches the host plug-in.
constexpr const char* kHost = "uip";
// Sent as the tag of every log request; the host's trace handler prints it in brackets before the
// message.
constexpr const char* kClassName = "TTaxLua";

// Every request built from a script goes here except plugin_invoke's, which names its own target;
// the answer document comes back to the caller.
plinth::DataDocumentPtr SendToHost(const plinth::TBSONDocument& doc) { return plinth::Orvik().Invoke(kHost, doc); }

// Lets a script go on no further once an exception is ending it, even where the script
// catches errors itself (pcall): every step it takes raises again until the run is left.
void EndScriptHook(lua_State* L, lua_Debug*) {
  lua_pushstring(L, "script ended by an exception");
  // lua_error does not return; because RaisePending sets a count of 1, the hook fires again at the
  // script's very next instruction, call or return.
  lua_error(L);
}

// The libraries a script may use; io comes with os, as the scripts were written for.
void OpenLibraries(lua_State* L) {
  // Each library is opened by calling its open function through Lua with the library's name as
  // argument; the base library takes the empty name.
  const struct {
    const char* name;
    lua_CFunction open;
  } libs[] = {{"", luaopen_base},
              {LUA_LOADLIBNAME, luaopen_package},
              {LUA_TABLIBNAME, luaopen_table},
              {LUA_IOLIBNAME, luaopen_io},
              {LUA_OSLIBNAME, luaopen_os},
              {LUA_STRLIBNAME, luaopen_string},
              {LUA_MATHLIBNAME, luaopen_math},
              {LUA_DBLIBNAME, luaopen_debug}};
  for (const auto& lib : libs) {
    lua_pushcfunction(L, lib.open);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
  // Scripts load native libraries with the global loadlib.
  lua_getglobal(L, LUA_LOADLIBNAME);
  // package.loadlib is copied to a global, and the package table pushed by lua_getglobal is popped
  // so the stack is left as it was.
  lua_getfield(L, -1, "loadlib");
  lua_setglobal(L, "loadlib");
  lua_pop(L, 1);
}

// A function-local static: TaxLua fills it on first use and FreeTaxLua empties it, so the next
// TaxLua call builds a fresh state.
std::unique_ptr<TTaxLua>& Instance() {
  static std::unique_ptr<TTaxLua> instance;
  return instance;
}

}  // namespace

// ---- the state ------------------------------------------------------------------------

TTaxLua::TTaxLua() {
  // Lua reads and writes numbers with the C library, which follows the numeric locale; the
  // scripts expect "2.5", whatever language the desktop speaks.
  std::setlocale(LC_NUMERIC, "C");
  // A null state means the state could not be allocated; the exception leaves the constructor, so
  // the destructor does not run for this object.
  state_ = luaL_newstate();
  if (!state_) throw plinth::ELua("Lua状态无法创建", "TTaxLua.Create");
  OpenLibraries(state_);
  // autoRegister_ starts true and nothing shown changes it, so the globals are registered here and
  // removed again in the destructor.
  if (autoRegister_) RegisterFunctions();
}

TTaxLua::~TTaxLua() {
  if (autoRegister_) UnregisterFunctions();
  lua_close(state_);
}

void TTaxLua::RegisterFunctions() {
  static const struct {
    const char* name;
    TMethod method;
  } functions[] = {
      {"plugin_invoke", &TTaxLua::plugin_invoke},
      {"plugin_unload", &TTaxLua::plugin_unload},
      {"log", &TTaxLua::log},
      {"desk_prop", &TTaxLua::desk_prop},
      {"app_prop", &TTaxLua::app_prop},
      {"uidesk_data", &TTaxLua::uidesk_data},
      {"uibench_data", &TTaxLua::uibench_data},
      {"create_uicon", &TTaxLua::create_uicon},
      {"create_uitext", &TTaxLua::create_uitext},
      {"create_uicontext", &TTaxLua::create_uicontext},
      {"uidesk_dock_winctrl", &TTaxLua::uidesk_dock_winctrl},
      {"uibench_dock_winctrl", &TTaxLua::uibench_dock_winctrl},
      {"newpage", &TTaxLua::newpage},
      {"insertpage", &TTaxLua::insertpage},
      {"page_dock_winctrl", &TTaxLua::page_dock_winctrl},
      {"page_by_winctrl", &TTaxLua::page_by_winctrl},
      {"page_focornew_by_winctrl", &TTaxLua::page_focornew_by_winctrl},
      {"focuspage", &TTaxLua::focuspage},
      {"page_visible", &TTaxLua::page_visible},
      {"runfile", &TTaxLua::runfile},
      {"runluaf", &TTaxLua::runluaf},
      {"set_pagectrl_property", &TTaxLua::set_pagectrl_property},
  };
  for (const auto& f : functions) {
    // Each binding is allocated on its own and owned by bindings_, so its address stays fixed
    // while the vector grows; the closure keeps only that raw address as light userdata.
    bindings_.push_back(std::make_unique<TBinding>(TBinding{this, f.method, f.name}));
    lua_pushstring(state_, f.name);
    lua_pushlightuserdata(state_, bindings_.back().get());
    lua_pushcclosure(state_, &TTaxLua::Dispatch, 1);
    // With the name pushed before the closure, lua_settable on the globals pseudo-index makes the
    // closure a global of that name.
    lua_settable(state_, LUA_GLOBALSINDEX);
  }
}

void TTaxLua::UnregisterFunctions() {
  for (const auto& b : bindings_) {
    lua_pushnil(state_);
    // Each global is set to nil so that scripts can no longer reach a binding through its name
    // once clear() frees the bindings.
    lua_setglobal(state_, b->name);
  }
  bindings_.clear();
}

int TTaxLua::Dispatch(lua_State* L) {
  // The single upvalue is the TBinding pushed by RegisterFunctions; its self and method fields
  // route the call to the owning object's member.
  auto* b = static_cast<TBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string message;
  // Only our own exceptions are caught here; Lua's errors pass through to their handler.
  try {
    // The member's return value is the number of results it left on the stack, and it is handed to
    // Lua as it is.
    return (b->self->*b->method)(L);
  } catch (const std::exception& e) {
    // The exception is kept because the Lua error carries only its text; DoFile takes it from
    // pending_ after lua_pcall and rethrows it.
    b->self->pending_ = std::current_exception();
    message = e.what();
  }
  // RaisePending is called after the catch block has ended, so the jump out of lua_error is not
  // taken from inside a handler.
  b->self->RaisePending(L, message);
}

void TTaxLua::RaisePending(lua_State* L, const std::string& message) {
  constexpr int mask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;
  // A count of 1 makes the hook fire after every single instruction as well as at each call and
  // return.
  lua_sethook(L, EndScriptHook, mask, 1);
  // The main state gets the hook too, so the code that resumed the coroutine is also stopped once
  // the error reaches it.
  if (L != state_) lua_sethook(state_, EndScriptHook, mask, 1);  // raised inside a coroutine
  // The stack is emptied and only the message is pushed, so the Lua error value is exactly the
  // exception's text.
  lua_settop(L, 0);
  lua_pushlstring(L, message.data(), message.size());
  lua_error(L);
  std::terminate();  // lua_error does not return
}

int TTaxLua::DoFile(const std::string& fileName) {
  // Set before loading so that ScriptFolder resolves relative paths against this file while it
  // runs; a nested DoFile overwrites it, and it is not restored afterwards.
  FScriptPath = fileName;
  lua_State* L = state_;
  // The stack height is saved so that the chunk's results, or its error value, are dropped at the
  // end whatever the script returned.
  const int top = lua_gettop(L);
  // An outer run's pending exception is set aside, so a nested DoFile (a script's runluaf reaching
  // REQ_103 and RunLuaFile) sees only its own failure; the outer one is put back afterwards.
  std::exception_ptr outer = std::exchange(pending_, nullptr);

  int status = luaL_loadfile(L, plinth::NativePath(fileName).c_str());
  // The chunk runs only when loading returned 0; a load error leaves its message on the stack in
  // the same way a runtime error does.
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);

  // The run's own exception is taken out and the outer run's exception is put back, in one step.
  std::exception_ptr failure = std::exchange(pending_, outer);
  if (failure) {
    // The failure left EndScriptHook installed on the state; clearing it lets the next script run
    // normally.
    lua_sethook(L, nullptr, 0, 0);
  } else if (status != 0) {
    // An error value need not be a string; lua_tostring gives null for a table or a boolean, hence
    // the fallback text.
    const char* text = lua_tostring(L, -1);
    qCWarning(lcLua).noquote() << QString::fromStdString(fileName) << ":"
                               << (text ? text : "(error object is not a text)");
  }
  lua_settop(L, top);
  // The exception is rethrown only after the stack is back at its saved height, so the state is
  // left as it was found.
  if (failure) std::rethrow_exception(failure);
  return status;
}

std::string TTaxLua::ScriptFolder() const {
  // Example: "scripts/a.lua" gives "scripts/", "x:a.lua" gives "x:", and "a.lua" gives an empty
  // string.
  const size_t last = FScriptPath.find_last_of("\\/:");
  return last == std::string::npos ? std::string() : FScriptPath.substr(0, last + 1);
}

// ---- tables and documents ----------------------------------------------------------------

void TTaxLua::TableToDoc(lua_State* L, int index, plinth::TBSONDocument& doc) {
  // A nil key starts the traversal. Each lua_next pops the key and pushes the next key and value,
  // and it returns 0 after the last pair. The index must be absolute, because every push shifts
  // negative indices.
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // The key is read as text; for a number key this changes the key on the stack, and the
    // next step of the traversal fails with a Lua error.
    size_t keyLength = 0;
    const char* key = lua_tolstring(L, -2, &keyLength);
    // A key that lua_tolstring cannot convert, such as a boolean or a table, gives an empty name.
    const std::string_view name = key ? std::string_view(key, keyLength) : std::string_view();
    switch (lua_type(L, -1)) {
      // Every number is stored as a double, so a script's 3 reaches the request as 3.0.
      case LUA_TNUMBER: doc.SetDouble(name, lua_tonumber(L, -1)); break;
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        doc.SetString(name, std::string(text, length));
        break;
      }
      default:  // Booleans, tables, functions and userdata do not reach a request
        break;
    }
    // Only the value is popped; the key stays on the stack for the next lua_next.
    lua_pop(L, 1);
  }
}

void TTaxLua::PushName(lua_State* L, const std::string& name) {
  constexpr size_t kMaxNames = 512;
  if (auto it = FNameRefs.find(name); it != FNameRefs.end()) {
    // A cached name is pushed from the registry by its reference, without building the string
    // again.
    lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
    return;
  }
  lua_pushlstring(L, name.data(), name.size());
  // After 512 cached names, new names are pushed without caching, so the map and the registry stop
  // growing.
  if (FNameRefs.size() < kMaxNames) {
    // luaL_ref consumes the copy, which leaves the original string on the stack to serve as the
    // key.
    lua_pushvalue(L, -1);
    FNameRefs.emplace(name, luaL_ref(L, LUA_REGISTRYINDEX));
  }
}

void TTaxLua::DocToTable(lua_State* L, const plinth::TBSONDocument& doc) {
  const int count = doc.GetCount();
  lua_createtable(L, 0, count);  // a new table, sized for the items at once
  for (int i = 0; i < count; ++i) {
    const plinth::TBSONItem& item = doc.GetItem(i);
    const plinth::TBSONItem::Value& v = item.Raw();
    // Each case pushes the name and then the value on top of the new table, which then sits at -3
    // for lua_rawset; rawset bypasses metamethods.
    switch (item.Kind()) {
      case plinth::TBSONKind::Int:
        PushName(L, item.Name());
        lua_pushnumber(L, std::get<int32_t>(v));
        break;
      case plinth::TBSONKind::Double:
        PushName(L, item.Name());
        lua_pushnumber(L, std::get<double>(v));
        break;
      case plinth::TBSONKind::String: {
        const std::string& s = std::get<std::string>(v);
        PushName(L, item.Name());
        lua_pushlstring(L, s.data(), s.size());
        break;
      }
      default:  // Booleans do not reach a script
        // continue skips the lua_rawset, since nothing was pushed for this item.
        continue;
    }
    lua_rawset(L, -3);
  }
}

void TTaxLua::ResolvePaths(plinth::TBSONDocument& doc) const {
  using common::CombinePath;
  auto resolve = [&doc](const char* key, auto&& how) {
    const plinth::TBSONItem* item = doc.Find(key);
    if (!item) return;
    const std::string value = item->AsString();
    std::string resolved = how(value);
    // The item is rewritten only when resolution changed its text or when it was not a string
    // before, so after resolution a present key always holds a string.
    if (resolved != value || item->Kind() != plinth::TBSONKind::String) doc.SetString(key, std::move(resolved));
  };
  auto pluginExists = [](const std::string& file) { return plinth::FileExists(plinth::ResolvePluginFile(file)); };

  // Example: for plugin "calc", the plug-ins folder is tried first, then the program folder, and
  // failing both the value is joined to the running script's folder without checking that folder.
  resolve(keys::kPlugin, [&](const std::string& v) {
    if (v == kHost) return v;  // the host plug-in, handed on as it is
    if (std::string p = CombinePath(common::GetPluginsPath(), v); pluginExists(p)) return p;
    if (std::string p = CombinePath(common::GetAppPath(), v); pluginExists(p)) return p;
    return CombinePath(ScriptFolder(), v);
  });
  // A Lua file is looked for in the program folder first, and otherwise is taken relative to the
  // running script's folder.
  resolve(keys::kLuaFile, [&](const std::string& v) {
    if (std::string p = CombinePath(common::GetAppPath(), v); plinth::FileExists(p)) return p;
    return CombinePath(ScriptFolder(), v);
  });
  // Pictures are looked for in the pictures folder, and otherwise are taken relative to the
  // program folder without a check.
  auto picture = [](const std::string& v) {
    if (std::string p = CombinePath(common::GetPicturesPath(), v); plinth::FileExists(p)) return p;
    return CombinePath(common::GetAppPath(), v);
  };
  resolve("png_nor", picture);
  resolve("png_mov", picture);
}

// ---- the script functions ------------------------------------------------------------------

int TTaxLua::SendTable(lua_State* L, uint16_t number, bool resolvePaths, bool answerTable) {
  // Anything other than a table as the first argument returns no results and sends no request.
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_settop(L, 0);
    return 0;
  }
  // The request number travels in the document that TakeDataDocument supplies, since SendEmpty
  // sends such a document with nothing added; the table's fields are then added to it.
  plinth::DataDocumentPtr request = plinth::TakeDataDocument(number);
  plinth::TBSONDocument& doc = request->Document();
  TableToDoc(L, 1, doc);
  if (resolvePaths) ResolvePaths(doc);
  plinth::DataDocumentPtr answer = SendToHost(doc);
  // The arguments are cleared before the answer is pushed, so the answer table becomes the
  // function's only result.
  lua_settop(L, 0);
  // When no table is wanted, the answer is still received but dropped, and the script gets no
  // result.
  if (!answerTable) return 0;
  DocToTable(L, answer->Document());
  return 1;
}

int TTaxLua::SendEmpty(lua_State* L, uint16_t number) {
  plinth::DataDocumentPtr request = plinth::TakeDataDocument(number);
  plinth::DataDocumentPtr answer = SendToHost(request->Document());
  lua_settop(L, 0);
  DocToTable(L, answer->Document());
  return 1;
}

int TTaxLua::plugin_invoke(lua_State* L) {
  constexpr const char* where = "TTaxLua.plugin_invoke(LuaState: TLuaState): Integer";
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_settop(L, 0);
    return 0;
  }
  plinth::TBSONDocument doc;
  TableToDoc(L, 1, doc);
  // plugin names the target plug-in and req_id becomes the request command, so here the script
  // chooses the request number itself.
  if (!doc.HasItem(keys::kPlugin)) throw plinth::ELua("param <plugin=?> must input", where);
  const plinth::TBSONItem* reqId = doc.Find("req_id");
  if (!reqId) throw plinth::ELua("param <req_id=?> must input", where);
  // Example: {plugin="calc", req_id=7} arrives with req_id as a float, and AsInteger turns it into
  // command 7 for whichever plug-in ResolvePaths finds for "calc".
  doc.SetInt(plinth::kReqCmd, reqId->AsInteger());
  ResolvePaths(doc);
  // The target is read after ResolvePaths, so it is the resolved path, or the host's name, which
  // is kept unchanged.
  plinth::DataDocumentPtr answer = plinth::Orvik().Invoke(doc.GetString(keys::kPlugin), doc);
  lua_settop(L, 0);
  DocToTable(L, answer->Document());
  return 1;
}

int TTaxLua::plugin_unload(lua_State* L) {
  constexpr const char* where = "TTaxLua.plugin_unload(LuaState: TLuaState): Integer";
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_settop(L, 0);
    return 0;
  }
  plinth::DataDocumentPtr request = plinth::TakeDataDocument(req::kUnloadPlugin);
  plinth::TBSONDocument& doc = request->Document();
  TableToDoc(L, 1, doc);
  if (!doc.HasItem(keys::kPlugin)) throw plinth::ELua("param <plugin=?> must input", where);
  ResolvePaths(doc);
  // The answer is ignored, and the script gets no result from this call.
  SendToHost(doc);
  lua_settop(L, 0);
  return 0;
}

int TTaxLua::log(lua_State* L) {
  const int n = lua_gettop(L);
  if (n > 0) {
    plinth::DataDocumentPtr request = plinth::TakeDataDocument(req::kTrace);
    plinth::TBSONDocument& doc = request->Document();
    // One document is reused for all the arguments: msg is overwritten for each one, and each
    // argument goes out as a request of its own.
    doc.SetString(keys::kMsg, {});
    doc.SetString(keys::kTag, kClassName);
    for (int i = 1; i <= n; ++i) {
      std::string text;
      const int type = lua_type(L, i);
      // Values of any other type are sent as empty messages, so that every argument still gives
      // one trace line.
      if (type == LUA_TNUMBER || type == LUA_TSTRING) {
        lua_pushvalue(L, i);  // converted on a copy, so the argument itself stays as it was
        size_t length = 0;
        const char* s = lua_tolstring(L, -1, &length);
        text.assign(s, length);
        lua_pop(L, 1);
      }
      doc.SetString(keys::kMsg, std::move(text));
      SendToHost(doc);
    }
  }
  lua_settop(L, 0);
  return 0;
}

// These functions differ only in their request number, in whether the file keys are resolved, and
// in whether the answer comes back as a table.
int TTaxLua::desk_prop(lua_State* L) { return SendEmpty(L, req::kDeskProperties); }
int TTaxLua::app_prop(lua_State* L) { return SendTable(L, req::kCatalogueEntry, true, true); }
int TTaxLua::uidesk_data(lua_State* L) { return SendEmpty(L, req::kDeskMetrics); }
int TTaxLua::uibench_data(lua_State* L) { return SendEmpty(L, req::kBenchSize); }
int TTaxLua::create_uicon(lua_State* L) { return SendTable(L, req::kCreateIcon, true, false); }
int TTaxLua::create_uitext(lua_State* L) { return SendTable(L, req::kCreateText, true, false); }
int TTaxLua::create_uicontext(lua_State* L) { return SendTable(L, req::kCreateIconText, true, false); }
int TTaxLua::uidesk_dock_winctrl(lua_State* L) { return SendTable(L, req::kDockIntoDesk, true, false); }
int TTaxLua::uibench_dock_winctrl(lua_State* L) { return SendTable(L, req::kDockIntoBench, true, false); }
int TTaxLua::newpage(lua_State* L) { return SendTable(L, req::kNewPage, false, true); }
int TTaxLua::insertpage(lua_State* L) { return SendTable(L, req::kInsertPage, false, true); }
int TTaxLua::page_dock_winctrl(lua_State* L) { return SendTable(L, req::kDockIntoPage, false, false); }
int TTaxLua::page_by_winctrl(lua_State* L) { return SendTable(L, req::kPageOfControl, false, true); }
int TTaxLua::page_focornew_by_winctrl(lua_State* L) { return SendTable(L, req::kFocusOrNewPage, false, true); }
int TTaxLua::focuspage(lua_State* L) { return SendTable(L, req::kFocusPage, false, false); }
int TTaxLua::page_visible(lua_State* L) { return SendTable(L, req::kPageTabVisible, true, false); }
int TTaxLua::runfile(lua_State* L) { return SendTable(L, req::kRunFile, true, false); }
int TTaxLua::runluaf(lua_State* L) { return SendTable(L, req::kRunLuaFile, true, false); }
int TTaxLua::set_pagectrl_property(lua_State* L) { return SendTable(L, req::kPageToolbar, true, false); }

// ---- the singleton and the start-up runs -------------------------------------------------

TTaxLua& TaxLua() {
  auto& instance = Instance();
  if (!instance) instance = std::make_unique<TTaxLua>();
  return *instance;
}

// The state is destroyed here, and the next TaxLua call builds a new one with its globals
// registered afresh.
void FreeTaxLua() { Instance().reset(); }

// The status is dropped: DoFile has already logged any Lua error, while a C++ exception still
// passes on to the caller.
void RunLuaFile(const std::string& fileName) { TaxLua().DoFile(fileName); }

bool RunBootList() {
  const std::string bootFile = common::GetConfigPath() + "boot.xml";
  if (!plinth::FileExists(bootFile)) return false;
  // A list that cannot be read is said as such; the parser's words go to the log.
  const common::TXmlDocument boot = common::LoadStartUpXml(bootFile, "TFrmDesk.BootTimerTimer(Sender: TObject)");
  for (const common::TXmlElement& node : boot.Root().Children()) {
    const std::string file = common::CombinePath(common::GetAppPath(), node.Attribute("file"));
    if (!plinth::FileExists(file)) continue;
    // Each exception a script raises is logged, and the list goes on with the next file.
    try {
      RunLuaFile(file);
    } catch (const std::exception& e) {
      qCWarning(lcLua).noquote() << QString::fromStdString(file) << "ended by:" << e.what();
    } catch (...) {
      qCWarning(lcLua).noquote() << QString::fromStdString(file) << "ended by an exception";
    }
    // A start-up mark is recorded for each file that was run, whether it ended normally or by an
    // exception.
    common::StartupMark(("script run: " + node.Attribute("file")).c_str());
  }
  return true;
}

void RunUpgradeScript() {
  // There is no existence check here: a missing file gives a load error that DoFile logs, and the
  // usage report is still sent unless an exception escapes.
  RunLuaFile(common::GetConfigPath() + "Upgrade.lua");
  common::ReportFunctionUse(1, 1);
}

}  // namespace desk
