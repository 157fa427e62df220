// The plug-in manager against a real plug-in library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <filesystem>

#include "plinth/files.h"
#include "plinth/plugin.h"
#include "testsupport.h"

using namespace plinth;

namespace {

class TRecordingHost : public TClientPlugin {
 public:
  TRecordingHost() {
    Handle(5, [this](const TBSONDocument&, TBSONDocument& res) {
      ++calls;
      res.SetString("Answer", "from host");
    });
  }
  std::string PluginName() const override { return "uip"; }
  int calls = 0;
};

class ManagerTest : public ::testing::Test {
 protected:
  // Each test gets the echo library copied under its own program folder, and ECHO_PLUGIN_FREED
  // names a log that the echo plug-in appends to as its objects are released.
  void SetUp() override {
    // The plug-in lies below the program folder in a folder spelt otherwise than the documents spell it.
    std::filesystem::create_directories(app.Path() + "Plugins/Echo");
    std::filesystem::copy_file(ECHO_PLUGIN_FILE, app.Path() + "Plugins/Echo/EchoPlugin.so");
    freedLog = app.Path() + "freed.log";
    setenv("ECHO_PLUGIN_FREED", freedLog.c_str(), 1);
  }
  void TearDown() override {
    // Frees every plug-in while ECHO_PLUGIN_FREED is still set, so releases made here are still
    // written to this test's log.
    Orvik_Free();
    unsetenv("ECHO_PLUGIN_FREED");
  }
  static DataDocumentPtr Request(uint16_t n, const std::string& text = {}) {
    auto doc = TakeDataDocument(n);
    if (!text.empty()) doc->Document().SetString("Text", text);
    return doc;
  }
  // With RTLD_NOLOAD, dlopen returns a handle only when the library is already in the process and
  // loads nothing; the reference it adds is dropped at once, so the check itself never keeps the
  // library mapped.
  bool LibraryMapped() const {
    void* h = dlopen((app.Path() + "Plugins/Echo/EchoPlugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  int FreedCount() const {
    if (!std::filesystem::exists(freedLog)) return 0;
    // Zero while no release has been logged; otherwise each release counts as six bytes of the
    // log.
    return static_cast<int>(testsupport::ReadFile(freedLog).size() / 6);
  }

  testsupport::AppFolder app;
  std::string freedLog;
  // Backslashes, other letter case and .dll in place of .so: the manager must still resolve this
  // to the copied EchoPlugin.so.
  const std::string name = "plugins\\ECHO\\echoplugin.dll";  // as a document would spell it
};

}  // namespace

TEST_F(ManagerTest, LoadsOnFirstUseAndKeepsOneObject) {
  auto req = Request(1, "hi");
  auto a = Orvik().Invoke(name, req->Document());
  // The full path on disk names the same file, so the manager must reuse the object the first call
  // loaded.
  auto b = Orvik().Invoke(app.Path() + "Plugins/Echo/EchoPlugin.so", req->Document());
  EXPECT_EQ(a->Document().GetInt("Result"), 1);
  EXPECT_EQ(a->Document().GetString("Echo"), "hi!");
  EXPECT_EQ(a->Document().GetInt("Count"), 2);
  EXPECT_EQ(a->Document().GetString("Text"), "hi") << "the answer starts with the request's items";
  EXPECT_EQ(b->Document().GetInt("Instances"), 1) << "both names reach the same plug-in object";
  EXPECT_EQ(req->Document().GetCount(), 2) << "the request stays the caller's, unchanged";
}

TEST_F(ManagerTest, UnloadDestroysTheObjectThenTheLibrary) {
  Orvik().Invoke(name, Request(1)->Document());
  ASSERT_TRUE(LibraryMapped());
  Orvik().UnloadPlugin(name);
  EXPECT_FALSE(Orvik().IsLoaded(name));
  EXPECT_EQ(FreedCount(), 1);
  EXPECT_FALSE(LibraryMapped());
  // A later request loads it again, with a fresh object.
  EXPECT_EQ(Orvik().Invoke(name, Request(1)->Document())->Document().GetInt("Result"), 1);
}

// Request 3 with "Self" makes the plug-in unload itself from inside its own handler; the library
// stays while the handler runs and goes once Invoke has returned.
TEST_F(ManagerTest, UnloadFromInsideTheLibraryWaitsUntilItsRequestReturns) {
  auto req = Request(3);
  req->Document().SetString("Self", name);
  auto answer = Orvik().Invoke(name, req->Document());
  EXPECT_TRUE(answer->Document().GetBool("StillLoaded"));
  EXPECT_FALSE(Orvik().IsLoaded(name));
  EXPECT_EQ(FreedCount(), 1);
  EXPECT_FALSE(LibraryMapped());
}

TEST_F(ManagerTest, ErrorsAreClearPluginErrors) {
  struct Case {
    const char* label;
    std::string file;
    uint16_t number;
    const char* expected;
  };
  const Case cases[] = {
      {"missing library", "Plugins\\Nope.dll", 1, "不存在"}, {"not a library", "Config\\SysConfig.Xml", 1, "无法加载"},
      {"number without handler", name, 77, "不支持请求77"},  {"handler raises", name, 2, "echo failed: boom"},
      {"empty host slot", "uip", 5, "宿主插件不存在"},
  };
  app.Write("Config/SysConfig.Xml", "<params/>");
  for (const auto& c : cases) {
    try {
      Orvik().Invoke(c.file, Request(c.number, "boom")->Document());
      ADD_FAILURE() << c.label << ": no error";
    } catch (const EPlugin& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.label << ": " << e.what();
    }
  }
}

// HostPlugin points at a stack object, so the test clears it before returning; TearDown does not
// reset it.
TEST_F(ManagerTest, UipReachesTheHostSlotAlsoFromAPlugin) {
  TRecordingHost host;
  Orvik().HostPlugin = &host;
  auto req = Request(4);
  // HostReq 5 makes the echo plug-in pass request 5 on to the host, which together with the direct
  // request below gives the two counted calls.
  req->Document().SetInt("HostReq", 5);
  auto answer = Orvik().Invoke(name, req->Document());
  EXPECT_EQ(answer->Document().GetString("Host"), "from host");
  EXPECT_EQ(Orvik().Invoke("uip", Request(5)->Document())->Document().GetString("Answer"), "from host");
  EXPECT_EQ(host.calls, 2);
  EXPECT_THROW(Orvik().Invoke("UIP", Request(5)->Document()), EPlugin) << "only the exact name is the host";
  Orvik().HostPlugin = nullptr;
}

TEST_F(ManagerTest, FreeUnloadsEverything) {
  // With the manager's trace on, its messages name each library as it goes.
  QLoggingCategory::setFilterRules("corvane.plinth.debug=true");
  Orvik().Invoke(name, Request(1)->Document());
  Orvik_Free();
  QLoggingCategory::setFilterRules("");
  EXPECT_EQ(FreedCount(), 1);
  EXPECT_FALSE(LibraryMapped());
}

// Folders and file names match without regard to case, backslashes become slashes and .dll becomes
// .so; relative names are placed under the program folder, and when nothing matches the spelled
// path is kept with only those changes, as Missing.so shows.
TEST(PluginFileResolver, MapsDocumentNamesToLibrariesOnDisk) {
  testsupport::AppFolder app;
  app.Write("Plugins/Login/Portway.so", "x");
  EXPECT_EQ(ResolvePluginFile("Plugins\\login\\PORTWAY.DLL"), app.Path() + "Plugins/Login/Portway.so");
  EXPECT_EQ(ResolvePluginFile(app.Path() + "Plugins\\Login\\Portway.dll"), app.Path() + "Plugins/Login/Portway.so");
  EXPECT_EQ(ResolvePluginFile("Plugins\\Other\\Missing.dll"), app.Path() + "Plugins/Other/Missing.so");
}
