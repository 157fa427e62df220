// The host plug-in's general requests, sent the way scripts and plug-ins send them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLoggingCategory>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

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

// One program folder for the whole program: the settings objects load once per process.
testsupport::AppFolder& App() {
  static testsupport::AppFolder app;
  return app;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    plinth::Orvik().HostPlugin = &host;
    desk::FreeTaxLua();
  }
  void TearDown() override {
    desk::FreeTaxLua();
    plinth::Orvik().HostPlugin = nullptr;
    plinth::Orvik_Free();
  }
  using Fields = std::vector<std::pair<std::string, std::string>>;
  static plinth::DataDocumentPtr Send(uint16_t number, const Fields& fields) {
    auto doc = plinth::TakeDataDocument(number);
    for (const auto& [name, value] : fields) doc->Document().SetString(name, value);
    return plinth::Orvik().Invoke("uip", doc->Document());
  }
  static std::string Get(const std::string& ns, const std::string& key) {
    return Send(10, {{"method", "get"}, {"namespace", ns}, {"key", key}})->Document().GetString("value");
  }

  desk::TUIPlugin host;
};

// ---- request 1 ----------------------------------------------------------------------------

QStringList g_trace;
void CaptureTrace(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category && QString(context.category) == "corvane.trace") g_trace << text;
}

TEST_F(Host, TraceGoesToTheTraceCategoryWhenItIsOn) {
  const QtMessageHandler previous = qInstallMessageHandler(CaptureTrace);
  g_trace.clear();
  QLoggingCategory::setFilterRules("");
  Send(1, {{"tag", "TTaxLua"}, {"msg", "quiet"}});
  EXPECT_TRUE(g_trace.isEmpty()) << "off unless turned on";
  QLoggingCategory::setFilterRules("corvane.trace.debug=true");
  Send(1, {{"tag", "TTaxLua"}, {"msg", "你好 trace"}});
  QLoggingCategory::setFilterRules("");
  qInstallMessageHandler(previous);
  ASSERT_EQ(g_trace.size(), 1);
  EXPECT_TRUE(g_trace[0].contains("TTaxLua")) << g_trace[0].toStdString();
  EXPECT_TRUE(g_trace[0].contains("你好 trace")) << g_trace[0].toStdString();
}

// ---- request 10 ---------------------------------------------------------------------------

TEST_F(Host, KeyValueStore) {
  struct Step {
    const char* method;
    const char* ns;
    const char* key;
    const char* value;        // for set
    const char* expectValue;  // for get: the answered "value"
  };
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
    const Fields fields = {{"method", s.method}, {"namespace", s.ns}, {"key", s.key}, {"value", s.value ? s.value : ""}};
    auto answer = Send(10, fields);
    if (s.expectValue) {
      EXPECT_EQ(answer->Document().GetString("key"), s.key) << "the request's key";
      EXPECT_EQ(answer->Document().GetString("value"), s.expectValue) << s.method << " " << s.ns << "/" << s.key;
    }
  }
  const auto& spaces = host.Namespaces();
  ASSERT_EQ(spaces.size(), 4u);
  EXPECT_EQ(spaces[0].name, "Login");
  EXPECT_TRUE(spaces[0].entries.empty());
  EXPECT_EQ(spaces[3].name, "Never") << "a get creates the namespace";
  EXPECT_TRUE(spaces[3].entries.empty());

  // Order is kept: a replaced key stays where it was.
  Send(10, {{"method", "set"}, {"namespace", "Kv"}, {"key", "second"}, {"value", "2"}});
  Send(10, {{"method", "set"}, {"namespace", "Kv"}, {"key", "A=B"}, {"value", "new"}});
  ASSERT_EQ(host.Namespaces()[2].entries.size(), 2u);
  EXPECT_EQ(host.Namespaces()[2].entries[0], std::make_pair(std::string("a=b"), std::string("new")));
}

TEST_F(Host, KeyValueStoreIgnoresIncompleteRequests) {
  const Fields cases[] = {
      {{"method", ""}, {"namespace", "n"}, {"key", "k"}},
      {{"method", "get"}, {"namespace", ""}, {"key", "k"}},
      {{"method", "get"}, {"namespace", "n"}},
  };
  for (const auto& fields : cases) {
    auto answer = Send(10, fields);
    EXPECT_FALSE(answer->Document().HasItem("value"));
  }
  EXPECT_TRUE(host.Namespaces().empty());
}

// ---- request 11 ---------------------------------------------------------------------------

TEST_F(Host, DeskProperties) {
  App().Write("Config/SysConfig.Xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><params><app_title>Corvane 税务</app_title>"
              "<app_type>3</app_type></params>");
  auto answer = Send(11, {});
  EXPECT_EQ(answer->Document().GetValue("type").Kind(), plinth::TBSONKind::Int);
  EXPECT_EQ(answer->Document().GetInt("type"), 3);
  EXPECT_EQ(answer->Document().GetString("title"), "Corvane 税务");
  common::SysConfig().WriteString("app_type", "abc");
  EXPECT_EQ(Send(11, {})->Document().GetInt("type"), 0) << "not a number";
  common::SysConfig().WriteInteger("app_type", 3);
}

// ---- request 12 ---------------------------------------------------------------------------

TEST_F(Host, CatalogueEntry) {
  fs::remove(App().Path() + "Plugins/Appstore/Issue.xml");
  EXPECT_FALSE(Send(12, {{"id", "1"}})->Document().HasItem("name")) << "no catalogue, no answer";

  App().Write("Plugins/Appstore/Issue.xml",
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
  const Case cases[] = {{"1", "nested"}, {"aBC", "any case"}, {"2", nullptr}, {"9", nullptr}};
  for (const Case& c : cases) {
    auto answer = Send(12, {{"id", c.id}});
    const TBSONDocument& d = answer->Document();
    if (!c.name) {
      EXPECT_EQ(d.GetCount(), 2) << "only the request's own fields for id " << c.id;
      continue;
    }
    EXPECT_EQ(d.GetString("name"), c.name);
  }
  const TBSONDocument full = Send(12, {{"id", "1"}})->Document();
  const char* order[] = {"@ReqCMD", "id", "name", "ver", "intro", "small_icon", "large_icon", "unins_icon", "price_desc", "url"};
  ASSERT_EQ(full.GetCount(), 10) << "params is not answered";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(full.GetItem(i).Name(), order[i]);
  EXPECT_EQ(full.GetString("url"), "http://x");
  EXPECT_EQ(full.GetString("unins_icon"), "u.png");
  const TBSONDocument partial = Send(12, {{"id", "abc"}})->Document();
  EXPECT_EQ(partial.GetValue("ver").Kind(), plinth::TBSONKind::String) << "missing attributes answer empty text";
  EXPECT_EQ(partial.GetString("ver"), "");

  App().Write("Plugins/Appstore/Issue.xml", "<issue><app id='1'></issue>");
  EXPECT_THROW(Send(12, {{"id", "1"}}), common::EXmlError) << "a broken catalogue raises";
  fs::remove(App().Path() + "Plugins/Appstore/Issue.xml");
}

// ---- request 9 ----------------------------------------------------------------------------

TEST_F(Host, UnloadsAPluginButNotWhileItsCodeRuns) {
  fs::create_directories(App().Path() + "Plugins");
  fs::copy_file(RECORDER_PLUGIN_FILE, App().Path() + "Plugins/rec.so", fs::copy_options::overwrite_existing);
  const std::string name = common::GetPluginsPath() + "rec.dll";

  auto hello = plinth::TakeDataDocument(5);
  plinth::Orvik().Invoke(name, hello->Document());
  ASSERT_TRUE(plinth::Orvik().IsLoaded(name));
  Send(9, {{"plugin", name}});
  EXPECT_FALSE(plinth::Orvik().IsLoaded(name));

  // The plug-in asks the host to unload itself: it stays until its request returns.
  auto req = plinth::TakeDataDocument(5);
  req->Document().SetInt("host_req", 9);
  req->Document().SetString("host_plugin", name);
  req->Document().SetString("check_loaded", name);
  auto answer = plinth::Orvik().Invoke(name, req->Document());
  EXPECT_EQ(answer->Document().GetInt("still_loaded"), 1);
  EXPECT_FALSE(plinth::Orvik().IsLoaded(name));
}

// ---- request 103 --------------------------------------------------------------------------

TEST_F(Host, RunsALuaFileToItsEnd) {
  const std::string missing = App().Path() + "nope.lua";
  try {
    Send(103, {{"luaf", missing}});
    ADD_FAILURE() << "no error for a missing file";
  } catch (const plinth::EPlugin& e) {
    EXPECT_EQ(std::string(e.what()), plinth::FormatText(common::SFileNotExists, {missing}));
    EXPECT_EQ(e.Location(), "TUIPlugin.REQ_103(const req, res: TBSONDocument)");
  }

  App().Write("s/set.lua",
              "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'k', value = 'ran'})\n");
  Send(103, {{"luaf", App().Path() + "s/set.lua"}});
  EXPECT_EQ(Get("n", "k"), "ran") << "the request returns after the script ran";
}

TEST_F(Host, AnExceptionInANestedRunReachesTheSenderAndTheStateStaysUsable) {
  App().Write("s/inner.lua", "plugin_invoke({req_id = 1})\n");
  App().Write("s/outer.lua",
              "runluaf({luaf = 'inner.lua'})\n"
              "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'after', value = 'x'})\n");
  try {
    Send(103, {{"luaf", App().Path() + "s/outer.lua"}});
    ADD_FAILURE() << "no error";
  } catch (const plinth::ELua& e) {
    EXPECT_EQ(std::string(e.what()), "param <plugin=?> must input");
  }
  EXPECT_EQ(Get("n", "after"), "") << "the outer script ended as well";
  EXPECT_EQ(desk::TaxLua().ScriptPath(), common::CombinePath(App().Path() + "s/", "inner.lua"))
      << "the nested run's path stays";

  App().Write("s/again.lua",
              "plugin_invoke({plugin = 'uip', req_id = 10, method = 'set', namespace = 'n', key = 'again', value = 'y'})\n");
  Send(103, {{"luaf", App().Path() + "s/again.lua"}});
  EXPECT_EQ(Get("n", "again"), "y");
}

// ---- request 104 --------------------------------------------------------------------------

class Programs : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    bin = App().Path() + "fakebin/";
    openLog = App().Path() + "opened.txt";
    fs::remove(openLog);
    // The desktop's opener and a program of the system's search path, both recording.
    WriteProgram(bin + "xdg-open", "printf '%s\\n' \"$@\" > \"" + openLog + ".part\" && mv \"" + openLog + ".part\" \"" + openLog + "\"\n");
    WriteProgram(bin + "notepad.exe", "echo path > \"" + App().Path() + "ran.part\" && mv \"" + App().Path() + "ran.part\" \"" + App().Path() + "ran.txt\"\n");
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    Host::TearDown();
  }
  static void WriteProgram(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  // The programs write their record beside it and rename it into place, so a record
  // that exists is complete.
  static std::string WaitForFile(const std::string& path) {
    if (!QTest::qWaitFor([&] { return fs::exists(path); }, 20000)) return "(never written)";
    return testsupport::ReadFile(path);
  }
  std::string bin, openLog, oldPath;
};

TEST_F(Programs, StartsAProgramOfTheProgramFolderWithAnArgumentList) {
  const std::string out = App().Path() + "args.txt";
  fs::remove(out);
  fs::remove(App().Path() + "ran.txt");
  WriteProgram(App().Path() + "tool.sh", "for a in \"$@\"; do echo \"[$a]\"; done > \"" + out + ".part\" && mv \"" + out + ".part\" \"" + out + "\"\n");
  Send(104, {{"fname", "tool.sh"}, {"param", "one \"two words\" $HOME;rm"}});
  EXPECT_EQ(WaitForFile(out), "[one]\n[two words]\n[$HOME;rm]\n") << "no shell between";

  WriteProgram(App().Path() + "notepad.exe", "echo folder > \"" + App().Path() + "ran.part\" && mv \"" + App().Path() + "ran.part\" \"" + App().Path() + "ran.txt\"\n");
  Send(104, {{"fname", "notepad.exe"}, {"param", ""}});
  EXPECT_EQ(WaitForFile(App().Path() + "ran.txt"), "folder\n") << "the program folder's, not the search path's";
}

TEST_F(Programs, OpensDocumentsAndAddressesWithTheDesktopOpener) {
  App().Write("docs/readme.txt", "text");
  struct Case {
    std::string fname;
    std::string opened;
  };
  const Case cases[] = {
      {"docs\\readme.txt", App().Path() + "docs/readme.txt"},
      {"https://example.test/a?b=1", "https://example.test/a?b=1"},
  };
  for (const Case& c : cases) {
    fs::remove(openLog);
    Send(104, {{"fname", c.fname}, {"param", "ignored"}});
    EXPECT_EQ(WaitForFile(openLog), c.opened + "\n") << c.fname;
  }
}

// ---- the desk's requests without a desk -----------------------------------------------------

TEST_F(Host, DeskRequestsNeedTheDeskWindow) {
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
