// The script host: one Lua state for the whole run of the desk, the global functions
// through which scripts reach the host plug-in and the other plug-ins, and the two
// start-up runs (Config/boot.xml, then Config/Upgrade.lua).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plinth/bson.h"

struct lua_State;

namespace desk {

class TTaxLua {
 public:
  TTaxLua();
  ~TTaxLua();
  TTaxLua(const TTaxLua&) = delete;
  TTaxLua& operator=(const TTaxLua&) = delete;

  // Runs the file in the state and returns the Lua status (0 when it ran to its end). A Lua
  // error ends the script and is reported on the "corvane.lua" category only. An exception
  // raised by a script function, or reaching it from the request it sent, ends the script
  // and leaves DoFile; the state stays usable either way.
  int DoFile(const std::string& fileName);

  // The file most recently handed to DoFile, unchanged; empty before the first run.
  const std::string& ScriptPath() const { return FScriptPath; }
  // ScriptPath up to and including its last "\", "/" or ":"; empty when it has none.
  std::string ScriptFolder() const;
  lua_State* State() const { return state_; }

  // A Lua table (at a positive stack index) into request fields: string keys with number
  // values (as floats) and string values; other values are skipped. A number key ends the
  // running script with a Lua error.
  static void TableToDoc(lua_State* L, int index, plinth::TBSONDocument& doc);
  // Pushes a new table holding the document's integer, float and string items.
  void DocToTable(lua_State* L, const plinth::TBSONDocument& doc);
  // Resolves the file keys "plugin", "luaf", "png_nor" and "png_mov" in place.
  void ResolvePaths(plinth::TBSONDocument& doc) const;

  // The script functions, registered as Lua globals of the same names in this order.
  int plugin_invoke(lua_State* L);
  int plugin_unload(lua_State* L);
  int log(lua_State* L);
  int desk_prop(lua_State* L);
  int app_prop(lua_State* L);
  int uidesk_data(lua_State* L);
  int uibench_data(lua_State* L);
  int create_uicon(lua_State* L);
  int create_uitext(lua_State* L);
  int create_uicontext(lua_State* L);
  int uidesk_dock_winctrl(lua_State* L);
  int uibench_dock_winctrl(lua_State* L);
  int newpage(lua_State* L);
  int insertpage(lua_State* L);
  int page_dock_winctrl(lua_State* L);
  int page_by_winctrl(lua_State* L);
  int page_focornew_by_winctrl(lua_State* L);
  int focuspage(lua_State* L);
  int page_visible(lua_State* L);
  int runfile(lua_State* L);
  int runluaf(lua_State* L);
  int set_pagectrl_property(lua_State* L);

 private:
  using TMethod = int (TTaxLua::*)(lua_State*);
  struct TBinding {
    TTaxLua* self;
    TMethod method;
    const char* name;
  };

  static int Dispatch(lua_State* L);
  [[noreturn]] void RaisePending(lua_State* L, const std::string& message);
  void RegisterFunctions();
  void UnregisterFunctions();
  // A function taking a table: sends it as request number to the host plug-in and returns
  // the answer table when asked to.
  int SendTable(lua_State* L, uint16_t number, bool resolvePaths, bool answerTable);
  // A function without arguments: sends only the request number and returns the answer table.
  int SendEmpty(lua_State* L, uint16_t number);

  // Pushes an item name as a Lua string. The names answers carry are few and come back
  // with every request: the first few hundred stay referenced from the registry, so pushing
  // one again is an index instead of Lua hashing its text and looking it up.
  void PushName(lua_State* L, const std::string& name);

  lua_State* state_ = nullptr;
  std::unordered_map<std::string, int> FNameRefs;
  bool autoRegister_ = true;
  std::vector<std::unique_ptr<TBinding>> bindings_;
  std::string FScriptPath;
  std::exception_ptr pending_;  // the exception that is ending the running script
};

// The process-wide script host, made on first use.
TTaxLua& TaxLua();
// Closes the script host (the program does so at exit; tests start over with a new state).
void FreeTaxLua();

// TaxLua().DoFile(fileName), its status not examined.
void RunLuaFile(const std::string& fileName);

// The start-up list: runs, in document order, the file named by the attribute "file" of
// each child of Config/boot.xml's root (relative to the program folder), skipping files
// that do not exist and dropping what a script raises. False when there is no boot.xml;
// a boot.xml that cannot be parsed raises.
bool RunBootList();
// Runs Config/Upgrade.lua, then sends the desk's usage report.
void RunUpgradeScript();

}  // namespace desk
