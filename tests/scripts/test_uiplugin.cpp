// The host plug-in's general requests, sent the way scripts and plug-ins send them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLoggingCategory>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/config.h"
#include "common/consts.h"
#include "common/route.h"
#include "common/xmldoc.h"
#include "plinth/errors.h"
#include "plinth/plugin.h"
#include "recorder.h"
#include "tax_lua.h"
#include "testsupport.h"
#include "uiplugin.h"

namespace fs = std::filesystem;
using plinth::TBSONDocument;

namespace {

namespace req = desk::req;
namespace keys = desk::keys;

// The numbers and texts travel: scripts, desk elements and every deliverable send them as
// they are.
static_assert(req::kTrace == 1 && req::kDeskMetrics == 2 && req::kBenchSize == 3 && req::kCreateIcon == 4 &&
              req::kCreateText == 5 && req::kCreateIconText == 6 && req::kDockIntoDesk == 7 &&
              req::kDockIntoBench == 8 && req::kUnloadPlugin == 9 && req::kStore == 10 && req::kDeskProperties == 11 &&
              req::kCatalogueEntry == 12 && req::kDeskBackgroundBitmap == 101 && req::kBenchBackgroundBitmap == 102 &&
              req::kRunLuaFile == 103 && req::kRunFile == 104 && req::kPageToolbar == 105 && req::kNewPage == 201 &&
              req::kDockIntoPage == 202 && req::kPageOfControl == 203 && req::kFocusPage == 204 &&
              req::kInsertPage == 205 && req::kFocusOrNewPage == 206 && req::kPageTabVisible == 207);
// Compares names as string_view so the static_assert below can check, at compile time, the exact
// texts the keys carry.
constexpr bool Travels(const char* name, std::string_view text) { return std::string_view(name) == text; }
static_assert(Travels(keys::kTag, "tag") && Travels(keys::kMsg, "msg") && Travels(keys::kPlugin, "plugin") &&
              Travels(keys::kLuaFile, "luaf") && Travels(keys::kFileName, "fname") && Travels(keys::kParam, "param") &&
              Travels(keys::kMethod, "method") && Travels(keys::kNamespace, "namespace") &&
              Travels(keys::kKey, "key") && Travels(keys::kValue, "value") && Travels(keys::kGet, "get") &&
              Travels(keys::kSet, "set") && Travels(keys::kType, "type") && Travels(keys::kTitle, "title") &&
              Travels(keys::kId, "id") && Travels(keys::kSite, "site") && Travels(keys::kBench, "bench") &&
              Travels(keys::kContentHeight, "content_height") && Travels(keys::kContentWidth, "content_width") &&
              Travels(keys::kTitleHeight, "title_height") && Travels(keys::kStatusHeight, "status_height") &&
              Travels(keys::kWorkAreaHeight, "workarea_height") && Travels(keys::kWorkAreaWidth, "workarea_width") &&
              Travels(keys::kBorderPixel, "border_pixel") && Travels(keys::kHeight, "height") &&
              Travels(keys::kWidth, "width") && Travels(keys::kDeskBackground, "desk_bg") &&
              Travels(keys::kBenchBackground, "bench_bg") && Travels(keys::kNoToolbar, "notoolbar") &&
              Travels(keys::kCaption, "caption") && Travels(keys::kName, "name") && Travels(keys::kInst, "inst") &&
              Travels(keys::kPageInst, "page_inst") && Travels(keys::kWctrlInst, "wctrl_inst") &&
              Travels(keys::kMode, "mode") && Travels(keys::kNoTab, "notab") &&
              Travels(keys::kNoBtnClose, "nobtnclose") && Travels(keys::kVisible, "visible"));

// One program folder for the whole program: the settings objects load once per process.
testsupport::AppFolder& App() {
  // A function-local static is built on the first call and lives until the process ends, so every
  // test shares this folder and its files.
  static testsupport::AppFolder app;
  return app;
}

// Each test sends its requests through the plug-in manager to uip, with a real TUIPlugin in the
// host slot; this is the route scripts take with plugin = 'uip'.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // Calling App() here creates the shared folder before any request looks for files in it.
    App();
    plinth::Orvik().HostPlugin = &host;
    desk::FreeTaxLua();
  }
  // Undoes SetUp in reverse: script state, then host slot, then manager; host itself is destroyed
  // with the fixture afterwards.
  void TearDown() override {
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
  }
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // TakeDataDocument(number) gives a document that already carries the request number; every field
  // is set as a string, and the answer document is returned.
  static plinth::DataDocumentPtr Send(uint16_t number, const Fields& fields) {
    auto doc = plinth::TakeDataDocument(number);
    for (const auto& [name, value] : fields) doc->Document().SetString(name, value);
    return plinth::Orvik().Invoke("uip", doc->Document());
  }
  // Reads one stored value through request 10 with method get; an absent key answers an empty
  // value.
  static std::string Get(const std::string& ns, const std::string& key) {
    return Send(req::kStore, {{keys::kMethod, "get"}, {keys::kNamespace, ns}, {keys::kKey, key}})
        ->Document()
        .GetString(keys::kValue);
  }

  desk::TUIPlugin host;
};

// ---- request 1 ----------------------------------------------------------------------------

QStringList g_trace;
// Keeps only messages of the corvane.trace category and drops all others while this handler is
// installed.
void CaptureTrace(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category && QString(context.category) == "corvane.trace") g_trace << text;
}

// The filter rule turns on debug output of corvane.trace for the second request only. The rules
// and the previous handler are restored before any assertion, so a failing ASSERT cannot leave the
// capture in place.
TEST_F(Host, TraceGoesToTheTraceCategoryWhenItIsOn) {
  const QtMessageHandler previous = qInstallMessageHandler(CaptureTrace);
  g_trace.clear();
  QLoggingCategory::setFilterRules("");
  Send(req::kTrace, {{keys::kTag, "TTaxLua"}, {keys::kMsg, "quiet"}});
  EXPECT_TRUE(g_trace.isEmpty()) << "off unless turned on";
  QLoggingCategory::setFilterRules("corvane.trace.debug=true");
  Send(req::kTrace, {{keys::kTag, "TTaxLua"}, {keys::kMsg, "你好 trace"}});
  QLoggingCategory::setFilterRules("");
  qInstallMessageHandler(previous);
  ASSERT_EQ(g_trace.size(), 1);
  EXPECT_TRUE(g_trace[0].contains("TTaxLua")) << g_trace[0].toStdString();
  EXPECT_TRUE(g_trace[0].contains("你好 trace")) << g_trace[0].toStdString();
}

// ---- request 10 ---------------------------------------------------------------------------

TEST_F(Host, KeyValueStore) {
  // One store request per step; value and expectValue are null where the step has none, and a null
  // value is sent as empty text.
  struct Step {
    const char* method;
    const char* ns;
    const char* key;
    const char* value;        // for set
    const char* expectValue;  // for get: the answered "value"
  };
  // Method, namespace and key match in any case. The empty set and the delete step remove UserName
  // and Password, so Login ends empty. a=b is one whole key, so a finds nothing. The namespaces
  // end as Login, Upgrade, Kv and Never, in first-use order and first spelling.
  const Step steps[] = {
      {"set", "Login", "UserName", "u", nullptr},
      {"get", "login", "USERNAME", nullptr, "u"},
      {"GET", "LOGIN", "username", nullptr, "u"},
      {"Set", "Login", "username", "v", nullptr},  // replaces in place, any case
      {"get", "Login", "UserName", nullptr, "v"},
      {"set", "Login", "Password", "p", nullptr},
      {"set", "Login", "UserName", "", nullptr},  // an empty value removes the key
      {"get", "Login", "UserName", nullptr, ""},
      {"get", "Login", "Password", nullptr, "p"},
      {"delete", "Login", "password", nullptr, nullptr},  // any other method removes it
      {"get", "Login", "Password", nullptr, ""},
      {"set", "Upgrade", "1001", "C:\\apps\\1001\\main.lua", nullptr},
      {"get", "upgrade", "1001", nullptr, "C:\\apps\\1001\\main.lua"},
      {"set", "Kv", "a=b", "c", nullptr},  // a key holding "=" is kept whole
      {"get", "Kv", "a=b", nullptr, "c"},
      {"get", "Kv", "a", nullptr, ""},
      {"get", "Never", "x", nullptr, ""},
  };
  for (const Step& s : steps) {
    const Fields fields = {{keys::kMethod, s.method},
                           {keys::kNamespace, s.ns},
                           {keys::kKey, s.key},
                           {keys::kValue, s.value ? s.value : ""}};
    auto answer = Send(req::kStore, fields);
    if (s.expectValue) {
      // The answer carries the key as this request spelled it, such as USERNAME, not as it is
      // stored.
      EXPECT_EQ(answer->Document().GetString(keys::kKey), s.key) << "the request's key";
      EXPECT_EQ(answer->Document().GetString(keys::kValue), s.expectValue) << s.method << " " << s.ns << "/" << s.key;
    }
  }
  // host is a value member of the fixture, so its namespaces can be read directly once the
  // requests are done.
  const auto& spaces = host.Namespaces();
  ASSERT_EQ(spaces.size(), 4u);
  EXPECT_EQ(spaces[0].name, "Login");
  EXPECT_TRUE(spaces[0].entries.empty());
  EXPECT_EQ(spaces[3].name, "Never") << "a get creates the namespace";
  EXPECT_TRUE(spaces[3].entries.empty());

  // Order is kept: a replaced key stays where it was.
  Send(req::kStore, {{keys::kMethod, "set"}, {keys::kNamespace, "Kv"}, {keys::kKey, "second"}, {keys::kValue, "2"}});
  Send(req::kStore, {{keys::kMethod, "set"}, {keys::kNamespace, "Kv"}, {keys::kKey, "A=B"}, {keys::kValue, "new"}});
  ASSERT_EQ(host.Namespaces()[2].entries.size(), 2u);
  EXPECT_EQ(host.Namespaces()[2].entries[0], std::make_pair(std::string("a=b"), std::string("new")));
}

// An empty method, an empty namespace and a missing key each make the request do nothing: no value
// is answered and no namespace is created.
TEST_F(Host, KeyValueStoreIgnoresIncompleteRequests) {
  const Fields cases[] = {
      {{keys::kMethod, ""}, {keys::kNamespace, "n"}, {keys::kKey, "k"}},
      {{keys::kMethod, "get"}, {keys::kNamespace, ""}, {keys::kKey, "k"}},
      {{keys::kMethod, "get"}, {keys::kNamespace, "n"}},
  };
  for (const auto& fields : cases) {
    auto answer = Send(req::kStore, fields);
    EXPECT_FALSE(answer->Document().HasItem(keys::kValue));
  }
  EXPECT_TRUE(host.Namespaces().empty());
}

// ---- request 11 ---------------------------------------------------------------------------

TEST_F(Host, DeskProperties) {
  // Writes the settings file the answer is read from; app_type must come back as an integer item,
  // not as text.
  App().Write("Config/SysConfig.Xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><params><app_title>Corvane 税务</app_title>"
              "<app_type>3</app_type></params>");
  auto answer = Send(req::kDeskProperties, {});
  EXPECT_EQ(answer->Document().GetValue("type").Kind(), plinth::TBSONKind::Int);
  EXPECT_EQ(answer->Document().GetInt(keys::kType), 3);
  EXPECT_EQ(answer->Document().GetString(keys::kTitle), "Corvane 税务");
  // A value that is not a number answers 0. The integer is written back afterwards because the
  // settings object is shared by the rest of the process.
  common::SysConfig().WriteString("app_type", "abc");
  EXPECT_EQ(Send(req::kDeskProperties, {})->Document().GetInt(keys::kType), 0) << "not a number";
  common::SysConfig().WriteInteger("app_type", 3);
}

// ---- request 12 ---------------------------------------------------------------------------

TEST_F(Host, CatalogueEntry) {
  // Without the catalogue file the answer holds no name.
  fs::remove(App().Path() + "Plugins/Appstore/Issue.xml");
  EXPECT_FALSE(Send(req::kCatalogueEntry, {{keys::kId, "1"}})->Document().HasItem("name")) << "no catalogue, no answer";

  // The app inside group is found, and the first app with id 1 wins over the second. The
  // upper-case APP element matches, and its lower-case id attribute, not ID, is the one compared.
  // application is not an app element.
  App().Write(
      "Plugins/Appstore/Issue.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<issue>\n"
      "  <group><app id=\"1\" name=\"nested\" ver=\"1.0\" intro=\"i\" small_icon=\"s.png\" large_icon=\"l.png\"\n"
      "             unins_icon=\"u.png\" price_desc=\"free\" url=\"http://x\" params=\"-p\"/></group>\n"
      "  <app id=\"1\" name=\"second with the same id\"/>\n"
      "  <APP ID=\"upper attribute\" id=\"Abc\" name=\"any case\"/>\n"
      "  <application id=\"2\" name=\"not an app element\"/>\n"
      "</issue>\n");
  struct Case {
    const char* id;
    const char* name;  // nullptr: no entry
  };
  // aBC finds the APP whose id is Abc, since ids compare in any case; ids 2 and 9 find nothing.
  const Case cases[] = {{"1", "nested"}, {"aBC", "any case"}, {"2", nullptr}, {"9", nullptr}};
  for (const Case& c : cases) {
    auto answer = Send(req::kCatalogueEntry, {{keys::kId, c.id}});
    const TBSONDocument& d = answer->Document();
    if (!c.name) {
      // Only @ReqCMD and id, the two fields the request carried.
      EXPECT_EQ(d.GetCount(), 2) << "only the request's own fields for id " << c.id;
      continue;
    }
    EXPECT_EQ(d.GetString("name"), c.name);
  }
  const TBSONDocument full = Send(req::kCatalogueEntry, {{keys::kId, "1"}})->Document();
  const char* order[] = {"@ReqCMD",    "id",         "name",       "ver",        "intro",
                         "small_icon", "large_icon", "unins_icon", "price_desc", "url"};
  // @ReqCMD and id come first, then eight attributes in a fixed order; params is not copied, so
  // the count is 10.
  ASSERT_EQ(full.GetCount(), 10) << "params is not answered";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(full.GetItem(i).Name(), order[i]);
  EXPECT_EQ(full.GetString("url"), "http://x");
  EXPECT_EQ(full.GetString("unins_icon"), "u.png");
  const TBSONDocument partial = Send(req::kCatalogueEntry, {{keys::kId, "abc"}})->Document();
  // The Abc entry has only id and name, so ver and the other attributes come back as empty strings
  // rather than being left out.
  EXPECT_EQ(partial.GetValue("ver").Kind(), plinth::TBSONKind::String) << "missing attributes answer empty text";
  EXPECT_EQ(partial.GetString("ver"), "");

  // The app element is never closed, so parsing fails and the exception leaves Invoke; the file is
  // removed afterwards so later tests find no catalogue.
  App().Write("Plugins/Appstore/Issue.xml", "<issue><app id='1'></issue>");
  EXPECT_THROW(Send(req::kCatalogueEntry, {{keys::kId, "1"}}), common::EXmlError) << "a broken catalogue raises";
  fs::remove(App().Path() + "Plugins/Appstore/Issue.xml");
}

// ---- request 9 ----------------------------------------------------------------------------

TEST_F(Host, UnloadsAPluginButNotWhileItsCodeRuns) {
  // The recorder build is copied in as rec.so but named rec.dll under the plug-ins path, the name
  // the manager is asked for.
  fs::create_directories(App().Path() + "Plugins");
  fs::copy_file(RECORDER_PLUGIN_FILE, App().Path() + "Plugins/rec.so", fs::copy_options::overwrite_existing);
  const std::string name = common::GetPluginsPath() + "rec.dll";

  auto hello = plinth::TakeDataDocument(5);
  // Sending this request loads the library, which IsLoaded then confirms.
  plinth::Orvik().Invoke(name, hello->Document());
  ASSERT_TRUE(plinth::Orvik().IsLoaded(name));
  // Request 9 with the plug-in's name unloads it at once when none of its code is running.
  Send(req::kUnloadPlugin, {{keys::kPlugin, name}});
  EXPECT_FALSE(plinth::Orvik().IsLoaded(name));

  // The plug-in asks the host to unload itself: it stays until its request returns.
  auto req = plinth::TakeDataDocument(5);
  // host_req and host_plugin make the recorder send request 9 for itself to the host during its
  // own request; check_loaded makes it report afterwards whether it is still loaded.
  req->Document().SetInt("host_req", 9);
  req->Document().SetString("host_plugin", name);
  req->Document().SetString("check_loaded", name);
  auto answer = plinth::Orvik().Invoke(name, req->Document());
  // still_loaded = 1 shows the unload waited; once Invoke has returned, it has taken place.
  EXPECT_EQ(answer->Document().GetInt("still_loaded"), 1);
  EXPECT_FALSE(plinth::Orvik().IsLoaded(name));
}

// ---- request 103 --------------------------------------------------------------------------

TEST_F(Host, RunsALuaFileToItsEnd) {
  // A missing script raises an EPlugin from request 103 itself, with SFileNotExists filled in with
  // the full path as its text.
  const std::string missing = App().Path() + "nope.lua";
  try {
    Send(req::kRunLuaFile, {{keys::kLuaFile, missing}});
    ADD_FAILURE() << "no error for a missing file";
  } catch (const plinth::EPlugin& e) {
    EXPECT_EQ(std::string(e.what()), plinth::FormatText(common::SFileNotExists, {missing}));
    EXPECT_EQ(e.Location(), "TUIPlugin.REQ_103(const req, res: TBSONDocument)");
  }

  App().Write(
      "s/set.lua",
      "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'k', value = 'ran'})\n");
  // The script stores ran through request 10; Get reading it right after Send shows the script ran
  // before the request returned.
  Send(req::kRunLuaFile, {{keys::kLuaFile, App().Path() + "s/set.lua"}});
  EXPECT_EQ(Get("n", "k"), "ran") << "the request returns after the script ran";
}

TEST_F(Host, AnExceptionInANestedRunReachesTheSenderAndTheStateStaysUsable) {
  // inner.lua omits plugin, so its plugin_invoke raises; outer.lua runs it through runluaf, whose
  // luaf name resolves into the script folder s/.
  App().Write("s/inner.lua", "plugin_invoke({req_id = 1})\n");
  App().Write(
      "s/outer.lua",
      "runluaf({luaf = 'inner.lua'})\n"
      "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'after', value = 'x'})\n");
  try {
    Send(req::kRunLuaFile, {{keys::kLuaFile, App().Path() + "s/outer.lua"}});
    ADD_FAILURE() << "no error";
  } catch (const plinth::ELua& e) {
    EXPECT_EQ(std::string(e.what()), "param <plugin=?> must input");
  }
  // The outer script's set never ran, so the key stays empty.
  EXPECT_EQ(Get("n", "after"), "") << "the outer script ended as well";
  EXPECT_EQ(desk::TaxLua().ScriptPath(), common::CombinePath(App().Path() + "s/", "inner.lua"))
      << "the nested run's path stays";

  App().Write(
      "s/again.lua",
      "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'again', value = 'y'})\n");
  // A fresh run on the same state still works after the exception.
  Send(req::kRunLuaFile, {{keys::kLuaFile, App().Path() + "s/again.lua"}});
  EXPECT_EQ(Get("n", "again"), "y");
}

// ---- request 104 --------------------------------------------------------------------------

class Programs : public Host {
 protected:
  // Programs replaces the desktop opener and a search-path notepad.exe with shell scripts that
  // record what they are given, and puts their folder first in PATH for the test.
  void SetUp() override {
    Host::SetUp();
    bin = App().Path() + "fakebin/";
    openLog = App().Path() + "opened.txt";
    fs::remove(openLog);
    // The desktop's opener and a program of the system's search path, both recording.
    WriteProgram(bin + "xdg-open", "printf '%s\\n' \"$@\" > \"" + openLog + ".part\" && mv \"" + openLog +
                                       ".part\" \"" + openLog + "\"\n");
    WriteProgram(bin + "notepad.exe", "echo path > \"" + App().Path() + "ran.part\" && mv \"" + App().Path() +
                                          "ran.part\" \"" + App().Path() + "ran.txt\"\n");
    // getenv gives null when PATH is unset; the empty text is kept then, so TearDown always has a
    // value to restore.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    Host::TearDown();
  }
  // A shebang line and mode 0755 make the written script runnable as a program.
  static void WriteProgram(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  // The programs write their record beside it and rename it into place, so a record
  // that exists is complete.
  static std::string WaitForFile(const std::string& path) {
    // qWaitFor polls for up to 20000 ms while processing events; if the file never appears, the
    // returned text fails the comparison instead of hanging the test.
    if (!QTest::qWaitFor([&] { return fs::exists(path); }, 20000)) return "(never written)";
    return testsupport::ReadFile(path);
  }
  // bin ends with a separator; openLog is where the opener's record lands; oldPath is PATH as
  // found.
  std::string bin, openLog, oldPath;
};

TEST_F(Programs, StartsAProgramOfTheProgramFolderWithAnArgumentList) {
  // tool.sh writes each argument on its own line in brackets, so the record shows exactly how
  // param was split.
  const std::string out = App().Path() + "args.txt";
  fs::remove(out);
  // The folder is shared across tests, so an earlier ran.txt would satisfy the wait at once.
  fs::remove(App().Path() + "ran.txt");
  WriteProgram(App().Path() + "tool.sh", "for a in \"$@\"; do echo \"[$a]\"; done > \"" + out + ".part\" && mv \"" +
                                             out + ".part\" \"" + out + "\"\n");
  // The double quotes group two words into one argument, while $HOME and ;rm arrive literally,
  // giving three arguments and no expansion.
  Send(req::kRunFile, {{keys::kFileName, "tool.sh"}, {keys::kParam, "one \"two words\" $HOME;rm"}});
  EXPECT_EQ(WaitForFile(out), "[one]\n[two words]\n[$HOME;rm]\n") << "no shell between";

  // This notepad.exe writes folder while the one on PATH writes path, so the record tells which of
  // the two was started.
  WriteProgram(App().Path() + "notepad.exe", "echo folder > \"" + App().Path() + "ran.part\" && mv \"" + App().Path() +
                                                 "ran.part\" \"" + App().Path() + "ran.txt\"\n");
  Send(req::kRunFile, {{keys::kFileName, "notepad.exe"}, {keys::kParam, ""}});
  EXPECT_EQ(WaitForFile(App().Path() + "ran.txt"), "folder\n") << "the program folder's, not the search path's";
}

TEST_F(Programs, OpensDocumentsAndAddressesWithTheDesktopOpener) {
  App().Write("docs/readme.txt", "text");
  struct Case {
    std::string fname;
    std::string opened;
  };
  // A relative name with backslashes is joined to the program folder with forward slashes before
  // opening, and an address goes to the opener unchanged; in both cases the param text is not
  // passed.
  const Case cases[] = {
      {"docs\\readme.txt", App().Path() + "docs/readme.txt"},
      {"https://example.test/a?b=1", "https://example.test/a?b=1"},
  };
  for (const Case& c : cases) {
    // Removing the record first makes the wait see this case's output, not the previous one's.
    fs::remove(openLog);
    Send(req::kRunFile, {{keys::kFileName, c.fname}, {keys::kParam, "ignored"}});
    EXPECT_EQ(WaitForFile(openLog), c.opened + "\n") << c.fname;
  }
}

// ---- the desk's requests without a desk -----------------------------------------------------

TEST_F(Host, DeskRequestsNeedTheDeskWindow) {
  // These 17 numbers need the desk window. Each raises EUI with the same text and a location
  // naming its number; for example, 105 gives TUIPlugin.REQ_105(const req, res: TBSONDocument).
  for (uint16_t n : {2, 3, 4, 5, 6, 7, 8, 101, 102, 105, 201, 202, 203, 204, 205, 206, 207}) {
    try {
      Send(n, {});
      ADD_FAILURE() << "request " << n << " answered";
    } catch (const plinth::EUI& e) {
      EXPECT_EQ(std::string(e.what()), "桌面窗口不存在") << n;
      EXPECT_EQ(e.Location(), "TUIPlugin.REQ_" + std::to_string(n) + "(const req, res: TBSONDocument)");
    }
  }
}

}  // namespace
