// The script bridge driven by real Lua scripts, against a recording host plug-in in the
// host slot and the recording plug-in library loaded through the plug-in manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/plugin.h"
#include "recorder.h"
#include "tax_lua.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using common::CombinePath;
using recorder::TRecord;

namespace {

// Each test starts with a fresh script state and a recording host plug-in in the host slot, whose
// reported lines are parsed into hostRecords in arrival order. It also has its own log file, which
// the recorder library loaded through the plug-in manager writes to.
class Bridge : public ::testing::Test {
 protected:
  // The order matters: the host must exist before its pointer goes into the slot, and RECORDER_LOG
  // must be set before any script loads the recorder library, so its records land in this test's
  // file.
  void SetUp() override {
    host = std::make_unique<recorder::TRecorder>(
        "host", [this](const std::string& line) { hostRecords.push_back(recorder::Parse(line)); });
    // The slot holds a raw pointer to the owned recorder; TearDown clears it before the fixture
    // destroys host.
    plinth::Orvik().HostPlugin = host.get();
    libLog = app.Path() + "lib.log";
    setenv("RECORDER_LOG", libLog.c_str(), 1);
    // The state keeps its globals between scripts, so freeing it here keeps an earlier test's
    // globals out.
    desk::FreeTaxLua();
  }
  // The script state goes first because its scripts reach plug-ins through the manager; Orvik_Free
  // then releases the manager together with any library the test loaded.
  void TearDown() override {
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
    unsetenv("RECORDER_LOG");
  }

  // Writes a script below the program folder and returns its full path.
  std::string Script(const std::string& relative, const std::string& code) const {
    app.Write(relative, code);
    return app.Path() + relative;
  }
  // Lua errors inside the script do not leave this call, while exceptions raised by plug-ins do,
  // as the tests below show.
  void Run(const std::string& relative, const std::string& code) { desk::RunLuaFile(Script(relative, code)); }

  // The texts the scripts sent with log, in order.
  std::vector<std::string> Logged() const {
    std::vector<std::string> texts;
    for (const TRecord& r : hostRecords)
      if (r.Get("@ReqCMD") == "i:1" && r.Get("tag") == "s:TTaxLua") texts.push_back(r.Find("msg")->value);
    return texts;
  }
  // The requests that were not trace output.
  std::vector<TRecord> Requests() const {
    std::vector<TRecord> out;
    for (const TRecord& r : hostRecords)
      if (r.Get("tag") != "s:TTaxLua") out.push_back(r);
    return out;
  }
  std::vector<TRecord> LibRecords() const {
    std::vector<TRecord> out;
    // When no library was loaded there is no log file; the stream then fails and the result is
    // empty.
    std::ifstream in(libLog);
    for (std::string line; std::getline(in, line);) out.push_back(recorder::Parse(line));
    return out;
  }
  // Copies the recorder plug-in build into the program folder, creating its folders; scripts name
  // it with a .dll file name, as the tests below do, and overwrite_existing lets a test install
  // over an earlier copy.
  void InstallLibrary(const std::string& relative) const {
    fs::create_directories(fs::path(app.Path() + relative).parent_path());
    fs::copy_file(RECORDER_PLUGIN_FILE, app.Path() + relative, fs::copy_options::overwrite_existing);
  }

  // Program folder of this test; every script path and expected resolved name below is built from
  // it.
  testsupport::AppFolder app;
  std::unique_ptr<recorder::TRecorder> host;
  // Parsed host records, trace and requests alike, in the order the host received them; tests
  // clear it between cases.
  std::vector<TRecord> hostRecords;
  std::string libLog;
};

// Every function that reaches the host plug-in with one request (all but plugin_invoke,
// plugin_unload and log): its number, what it sends and what it hands back.
struct FunctionCase {
  const char* name;
  // The number the host plug-in receives as @ReqCMD.
  int request;
  bool takesTable;  // false: the argument is ignored and only the number is sent
  // true when file-naming keys such as png_nor are turned into full paths before sending.
  bool resolvesFiles;
  // true when the function hands the host's answer back as a table, false when it returns nothing.
  bool answerTable;
};

// For example {"desk_prop", 11, false, false, true} means each call sends only the number 11 and
// returns the answer table, whatever its argument.
const FunctionCase kFunctions[] = {
    {"desk_prop", 11, false, false, true},
    {"app_prop", 12, true, true, true},
    {"uidesk_data", 2, false, false, true},
    {"uibench_data", 3, false, false, true},
    {"create_uicon", 4, true, true, false},
    {"create_uitext", 5, true, true, false},
    {"create_uicontext", 6, true, true, false},
    {"uidesk_dock_winctrl", 7, true, true, false},
    {"uibench_dock_winctrl", 8, true, true, false},
    {"newpage", 201, true, false, true},
    {"insertpage", 205, true, false, true},
    {"page_dock_winctrl", 202, true, false, false},
    {"page_by_winctrl", 203, true, false, true},
    {"page_focornew_by_winctrl", 206, true, false, true},
    {"focuspage", 204, true, false, false},
    {"page_visible", 207, true, true, false},
    {"runfile", 104, true, true, false},
    {"runluaf", 103, true, true, false},
    {"set_pagectrl_property", 105, true, true, false},
};

// Runs one probe script per function: a table call whose answer, if any, is logged field by field,
// then a call with a plain string whose number of results is logged.
TEST_F(Bridge, EachFunctionSendsItsRequestAndAnswersAsDocumented) {
  for (const FunctionCase& f : kFunctions) {
    SCOPED_TRACE(f.name);
    hostRecords.clear();
    const std::string name = f.name;
    Run("s/probe.lua",
        "local r = " + name +
            "({text = 'x', n = 3, png_nor = 'a.png', flag = true})\n"
            "if r == nil then log('none') else\n"
            "  log(r['@ReqCMD'], r.text, r.n, r.answered_by, r.ans_int, r.ans_float, tostring(r.ans_bool))\n"
            "end\n"
            "log(select('#', " +
            name + "('not a table')))\n");
    const std::vector<TRecord> requests = Requests();
    // For desk_prop both calls send, giving 2 requests; for create_uicon only the table call does,
    // giving 1.
    ASSERT_EQ(requests.size(), f.takesTable ? 1u : 2u) << "a non-table argument sends nothing";
    const TRecord& sent = requests[0];
    EXPECT_EQ(sent.Get("@ReqCMD"), "i:" + std::to_string(f.request));
    if (f.takesTable) {
      EXPECT_EQ(sent.Get("text"), "s:x");
      EXPECT_EQ(sent.Get("n"), "d:3") << "numbers travel as floats";
      EXPECT_EQ(sent.Get("flag"), "-") << "Booleans do not travel";
      // No a.png exists in this test's folder, so with resolution on it falls back to the program
      // folder, as FileKeysAreResolved shows for c.png.
      const std::string png = f.resolvesFiles ? CombinePath(common::GetAppPath(), "a.png") : "a.png";
      EXPECT_EQ(sent.Get("png_nor"), "s:" + png);
      // The four are @ReqCMD, text, n and png_nor; flag was dropped.
      EXPECT_EQ(sent.fields.size(), 4u);
    } else {
      EXPECT_EQ(sent.fields.size(), 1u) << "only the request number";
    }

    std::vector<std::string> expected;
    // The recording host answers with the request's own fields plus answered_by = host, ans_int =
    // 7, ans_float = 2.5 and a Boolean ans_bool that arrives as nil. A function that ignores its
    // table has no text or n to echo, so those log as empty.
    if (!f.answerTable)
      expected = {"none"};
    else if (f.takesTable)
      expected = {std::to_string(f.request), "x", "3", "host", "7", "2.5", "nil"};
    else
      expected = {std::to_string(f.request), "", "", "host", "7", "2.5", "nil"};
    // For desk_prop the string call still sends 11 and returns one table, logging "1"; every
    // table-taking function returns nothing for it, logging "0".
    expected.push_back(f.takesTable ? "0" : std::to_string(f.answerTable ? 1 : 0));
    EXPECT_EQ(Logged(), expected) << "answer table (Boolean items left out), then the results of a non-table call";
  }
}

// Checks that the standard libraries and a global loadlib exist, then counts how many of the 22
// bridge names are not global functions, expecting none.
TEST_F(Bridge, TheLuaEnvironmentIsTheOneTheScriptsWereWrittenFor) {
  Run("env.lua",
      "log(type(loadlib), type(io.open), type(os.time), type(string.format), type(math.floor),\n"
      "    type(table.insert), type(debug.traceback), type(coroutine.create))\n"
      "local names = {'plugin_invoke', 'plugin_unload', 'log', 'desk_prop', 'app_prop', 'uidesk_data',\n"
      "  'uibench_data', 'create_uicon', 'create_uitext', 'create_uicontext', 'uidesk_dock_winctrl',\n"
      "  'uibench_dock_winctrl', 'newpage', 'insertpage', 'page_dock_winctrl', 'page_by_winctrl',\n"
      "  'page_focornew_by_winctrl', 'focuspage', 'page_visible', 'runfile', 'runluaf', 'set_pagectrl_property'}\n"
      "local missing = 0\n"
      "for _, n in ipairs(names) do if type(_G[n]) ~= 'function' then missing = missing + 1 end end\n"
      "log(missing)\n");
  const std::vector<std::string> expected = {"function", "function", "function", "function", "function",
                                             "function", "function", "function", "0"};
  EXPECT_EQ(Logged(), expected);
}

// Three calls with three, zero and five arguments give 3 + 0 + 5 = 8 records, each holding
// @ReqCMD, msg and tag in that order. Strings and numbers are sent as text, with 1e15 written as
// 1e+15; nil, true, a table and a function each still send a record, with an empty msg.
TEST_F(Bridge, LogSendsOneTraceRequestPerArgument) {
  Run("log.lua", "log('a', 1, nil)\nlog()\nlog(2.5, true, {}, print, 1e15)\n");
  ASSERT_EQ(hostRecords.size(), 8u) << "log() sends nothing";
  for (const TRecord& r : hostRecords) {
    EXPECT_EQ(r.Get("@ReqCMD"), "i:1");
    EXPECT_EQ(r.Get("tag"), "s:TTaxLua");
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[1].name, "msg");
    EXPECT_EQ(r.fields[2].name, "tag");
  }
  const std::vector<std::string> expected = {"a", "1", "", "2.5", "", "", "", "1e+15"};
  EXPECT_EQ(Logged(), expected);
}

// The first table keeps f, i and s beside @ReqCMD, the second has a Boolean key, and the third
// overrides the request number with its own @ReqCMD key.
TEST_F(Bridge, TableFieldsBecomeRequestFields) {
  Run("t.lua",
      "create_uitext({f = 2.5, i = 201, s = 't', nested = {1, 2}, b = false, fn = print})\n"
      "create_uitext({[true] = 'bool key'})\n"
      "create_uitext({['@ReqCMD'] = 99, z = 'x'})\n");
  const auto r = Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Get("f"), "d:2.5");
  EXPECT_EQ(r[0].Get("i"), "d:201") << "integral numbers are floats too";
  EXPECT_EQ(r[0].Get("s"), "s:t");
  EXPECT_EQ(r[0].fields.size(), 4u) << "nested tables, Booleans and functions are dropped";
  EXPECT_EQ(r[1].Get(""), "s:bool key") << "a Boolean key gives the empty name";
  // The value stays the float d:99, unlike the integer number the bridge itself writes.
  EXPECT_EQ(r[2].Get("@ReqCMD"), "d:99") << "a table field replaces the request number";
  EXPECT_EQ(r[2].fields[0].name, "@ReqCMD") << "in its place";
}

// A number key raises a Lua error inside create_uitext. Nothing is sent, the script stops before
// 'after', RunLuaFile returns normally, and the same state runs the next script.
TEST_F(Bridge, ANumberKeyEndsTheScriptWithALuaError) {
  EXPECT_NO_THROW(Run("numkey.lua", "log('before')\ncreate_uitext({[1] = 'a'})\nlog('after')\n"));
  EXPECT_EQ(Requests().size(), 0u);
  Run("next.lua", "log('next script')\n");
  const std::vector<std::string> expected = {"before", "next script"};
  EXPECT_EQ(Logged(), expected);
}

// Each case sends one create_uicon request from a script in s/ and compares the resolved key;
// other carries the same text to show that only file keys change.
TEST_F(Bridge, FileKeysAreResolved) {
  InstallLibrary("Plugins/Login/x.so");
  InstallLibrary("y.so");
  app.Write("Pictures/a.png", "png");
  app.Write("b.png", "png");
  app.Write("run.lua", "-- run");
  app.Write("s/local.lua", "-- local");
  const std::string scriptFolder = app.Path() + "s/";
  const std::string appDir = common::GetAppPath();
  struct Case {
    const char* key;
    const char* value;
    std::string expected;
  };
  // A plugin name found under the plug-ins folder or the program folder takes that path, and one
  // found nowhere falls back to the script folder. Only lower-case uip is left as the host's name;
  // UIP is treated as a file. luaf also falls back to the script folder, while png_nor and png_mov
  // fall back to the program folder.
  const Case cases[] = {
      {"plugin", "Login\\x.dll", CombinePath(common::GetPluginsPath(), "Login\\x.dll")},
      {"plugin", "y.dll", CombinePath(appDir, "y.dll")},
      {"plugin", "z.dll", CombinePath(scriptFolder, "z.dll")},
      {"plugin", "uip", "uip"},
      {"plugin", "UIP", CombinePath(scriptFolder, "UIP")},
      {"luaf", "run.lua", CombinePath(appDir, "run.lua")},
      {"luaf", "local.lua", CombinePath(scriptFolder, "local.lua")},
      {"luaf", "none.lua", CombinePath(scriptFolder, "none.lua")},
      {"png_nor", "a.png", CombinePath(common::GetPicturesPath(), "a.png")},
      {"png_nor", "b.png", CombinePath(appDir, "b.png")},
      {"png_nor", "c.png", CombinePath(appDir, "c.png")},
      {"png_mov", "a.png", CombinePath(common::GetPicturesPath(), "a.png")},
      {"png_mov", "c.png", CombinePath(appDir, "c.png")},
  };
  for (const Case& c : cases) {
    hostRecords.clear();
    const std::string literal = "[[" + std::string(c.value) + "]]";  // a long string keeps backslashes as they are
    Run("s/resolve.lua", std::string("create_uicon({") + c.key + " = " + literal + ", other = " + literal + "})");
    const auto r = Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Get(c.key), "s:" + c.expected) << c.key << " = " << c.value;
    EXPECT_EQ(r[0].Get("other"), std::string("s:") + c.value) << "other keys stay";
  }
  // Functions that resolve nothing pass file keys unchanged.
  hostRecords.clear();
  // newpage does not resolve, so relative names go out as written.
  Run("s/plain.lua", "newpage({plugin = 'y.dll', luaf = 'run.lua'})");
  EXPECT_EQ(Requests().at(0).Get("plugin"), "s:y.dll");
  EXPECT_EQ(Requests().at(0).Get("luaf"), "s:run.lua");
}

// The C++ text Login\\\\x.dll becomes Login\\x.dll in the Lua source, which Lua reads as
// Login\x.dll. The recorder library under Plugins/Login answers with answered_by = lib, and its
// answer carries the resolved plugin path back.
TEST_F(Bridge, PluginInvokeSendsAnyRequestToAnyPluginFile) {
  InstallLibrary("Plugins/Login/x.so");
  Run("s/inv.lua",
      "local r = plugin_invoke({plugin = 'Login\\\\x.dll', req_id = 7, text = 'hi'})\n"
      "log(r['@ReqCMD'], r.req_id, r.text, r.answered_by, r.ans_float, tostring(r.ans_bool), r.plugin)\n"
      "local u = plugin_invoke({plugin = 'uip', req_id = 12, id = 'a'})\n"
      "log(u.answered_by)\n");
  // Only the first call reaches the library; the uip call goes to the host slot, so it shows up in
  // Requests as request 12.
  const auto lib = LibRecords();
  ASSERT_EQ(lib.size(), 1u);
  const std::string resolved = CombinePath(common::GetPluginsPath(), "Login\\x.dll");
  EXPECT_EQ(lib[0].Get("@ReqCMD"), "i:7") << "req_id becomes the integer request number";
  EXPECT_EQ(lib[0].Get("req_id"), "d:7") << "and stays in the document";
  EXPECT_EQ(lib[0].Get("plugin"), "s:" + resolved);
  EXPECT_EQ(lib[0].Get("text"), "s:hi");
  const std::vector<std::string> expected = {"7", "7", "hi", "lib", "2.5", "nil", resolved, "host"};
  EXPECT_EQ(Logged(), expected) << "\"uip\" is handed to the manager unresolved and reaches the host";
  EXPECT_EQ(Requests().at(0).Get("@ReqCMD"), "i:12");
}

TEST_F(Bridge, AnswerTablesCarryEveryNameBeyondTheRememberedOnes) {
  // More distinct field names than the bridge keeps ready as Lua strings, sent twice: every
  // answer must still come back complete, whether its names were remembered or not.
  Run("many.lua",
      "local bad = 0\n"
      "for round = 1, 2 do\n"
      "  for i = 1, 700 do\n"
      "    local r = plugin_invoke({plugin = 'uip', req_id = 12, ['n' .. i] = 'v' .. i .. '_' .. round})\n"
      "    if r['n' .. i] ~= 'v' .. i .. '_' .. round or r.answered_by ~= 'host' or r.ans_int ~= 7 then\n"
      "      bad = bad + 1\n"
      "    end\n"
      "  end\n"
      "end\n"
      "log('bad', bad)\n");
  // The script checks each of the 1400 answers itself and logs only its count of mismatches.
  const std::vector<std::string> expected = {"bad", "0"};
  EXPECT_EQ(Logged(), expected);
  // 700 names times 2 rounds, none of them trace output.
  EXPECT_EQ(Requests().size(), 1400u);
}

// Every case bumps the global counter before its call, so a later script can show the state
// survived. A plug-in exception ends the script and leaves RunLuaFile as a plinth::ETax, even
// under pcall or inside a coroutine; a string argument to plugin_invoke only returns no results.
TEST_F(Bridge, ExceptionsEndTheScriptAndReachTheCaller) {
  InstallLibrary("Plugins/rec.so");
  struct Case {
    const char* label;
    std::string code;
    std::string message;   // "" for no exception
    std::string location;  // checked when not empty
  };
  const Case cases[] = {
      {"plugin_invoke without plugin", "plugin_invoke({req_id = 1})", "param <plugin=?> must input",
       "TTaxLua.plugin_invoke(LuaState: TLuaState): Integer"},
      {"plugin_invoke without req_id", "plugin_invoke({plugin = 'rec.dll'})", "param <req_id=?> must input",
       "TTaxLua.plugin_invoke(LuaState: TLuaState): Integer"},
      {"plugin_unload without plugin", "plugin_unload({x = 1})", "param <plugin=?> must input",
       "TTaxLua.plugin_unload(LuaState: TLuaState): Integer"},
      {"a plug-in that raises", "plugin_invoke({plugin = 'rec.dll', req_id = 2, raise = 'boom'})", "raised: boom",
       "TRecorder.DoInvoke"},
      {"a missing plug-in file", "plugin_invoke({plugin = 'gone.dll', req_id = 2})", "不存在", ""},
      {"caught by pcall all the same", "local ok = pcall(plugin_invoke, {req_id = 1})\nlog('in pcall', tostring(ok))",
       "param <plugin=?> must input", ""},
      {"caught in a coroutine all the same",
       "local co = coroutine.create(function() plugin_invoke({req_id = 1}) end)\nlog('resumed', coroutine.resume(co))",
       "param <plugin=?> must input", ""},
      {"a string argument", "local n = select('#', plugin_invoke('rec.dll'))\nlog('results', n)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    hostRecords.clear();
    // Each case rewrites the same script file, placing its code between the counter line and
    // log('after').
    const std::string script = Script("s/raise.lua", "counter = (counter or 0) + 1\n" + c.code + "\nlog('after')\n");
    if (c.message.empty()) {
      EXPECT_NO_THROW(desk::RunLuaFile(script));
      const std::vector<std::string> expected = {"results", "0", "after"};
      EXPECT_EQ(Logged(), expected);
      continue;
    }
    try {
      desk::RunLuaFile(script);
      ADD_FAILURE() << "no exception";
    } catch (const plinth::ETax& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      if (!c.location.empty()) {
        // Locations are compared as whole strings, naming the bridge function or the plug-in
        // method that raised.
        EXPECT_EQ(e.Location(), c.location);
      }
    }
    // Neither a log inside the case, such as 'in pcall' or 'resumed', nor the final log('after')
    // may have run.
    EXPECT_TRUE(Logged().empty()) << "nothing after the failing call ran";
  }
  // The state is still usable and kept the globals of the ended scripts.
  hostRecords.clear();
  Run("s/later.lua", "log('later', counter)");
  // All eight cases ran the counter line before failing or finishing, so counter reads 8 in the
  // later script.
  const std::vector<std::string> expected = {"later", "8"};
  EXPECT_EQ(Logged(), expected);
  const auto lib = LibRecords();
  // The missing file was never loaded, and the calls without plugin or req_id failed before
  // sending, leaving the raising call as the only library record.
  ASSERT_EQ(lib.size(), 1u) << "only the raising plug-in was reached";
  EXPECT_EQ(lib[0].Get("raise"), "s:boom");
}

// The cases are a syntax error, a raised error and an index of nil. RunLuaFile returns normally
// each time, and running the same file again through DoFile gives a non-zero status; a missing
// file does too.
TEST_F(Bridge, LuaErrorsEndOnlyTheirScript) {
  const std::string cases[] = {"log('x'", "error('stop')", "local t = nil\nlog(t.field)"};
  for (const std::string& code : cases) {
    EXPECT_NO_THROW(Run("err.lua", code + "\nlog('unreached')\n"));
    EXPECT_NE(desk::TaxLua().DoFile(app.Path() + "err.lua"), 0) << "the Lua status tells the error";
  }
  EXPECT_NE(desk::TaxLua().DoFile(app.Path() + "missing.lua"), 0);
  // Neither 'unreached' nor any error text went out through log.
  EXPECT_TRUE(Logged().empty());
  Run("fine.lua", "log('fine')");
  EXPECT_EQ(Logged(), std::vector<std::string>{"fine"});
}

// Both 41 + 1 and twice(21) give 42, which needs the table and the function defined by one.lua to
// exist in the second script.
TEST_F(Bridge, GlobalsPersistBetweenScripts) {
  Run("one.lua", "shared = {count = 41}\nfunction twice(x) return 2 * x end\n");
  Run("two.lua", "log(shared.count + 1, twice(21))\n");
  const std::vector<std::string> expected = {"42", "42"};
  EXPECT_EQ(Logged(), expected);
}

// The folder is the path up to and including its last backslash, slash or drive colon, and empty
// when there is none; DoFile records the path even for a file that does not exist and for the
// empty path.
TEST_F(Bridge, ScriptPathAndFolder) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\s\\a.lua", "C:\\s\\"}, {"a.lua", ""}, {"/x/y/z.lua", "/x/y/"}, {"D:a.lua", "D:"}, {"", ""},
  };
  desk::TTaxLua& lua = desk::TaxLua();
  // Empty because SetUp freed the state.
  EXPECT_EQ(lua.ScriptPath(), "");
  for (const Case& c : cases) {
    lua.DoFile(c.path);
    EXPECT_EQ(lua.ScriptPath(), c.path);
    EXPECT_EQ(lua.ScriptFolder(), c.folder) << c.path;
  }
}

}  // namespace
