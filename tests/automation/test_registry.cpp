// Registration and creation through temporary registries, with the test server library
// and the stand-ins as the build registered them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounts.h"
#include "automation/larkspanlog.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "automation/server.h"
#include "plinth/files.h"
#include "testsupport.h"

using namespace automation;

namespace {

constexpr Guid kEchoClsid = GuidOf("{CC24F449-C1CB-4647-A379-53FF3175B53E}");
constexpr Guid kEchoIid = GuidOf("{BD30F79D-138B-4612-B0EA-DEAE7713B131}");

nlohmann::json ReadRegistryFile(const std::string& path) { return nlohmann::json::parse(testsupport::ReadFile(path)); }

// A fresh program folder whose Config/Automation.reg.json is the registry in use.
class TempRegistry : public ::testing::Test {
 protected:
  // Both SetUp and TearDown empty the registry path so that RegistryPath falls back to
  // Config/Automation.reg.json in the temporary folder. Resetting it in TearDown stops a path set
  // by one test, as in TheRegistryLivesInTheProgramFoldersConfig or BuiltApplication, from
  // reaching the next test.
  void SetUp() override { SetRegistryPath(""); }
  void TearDown() override { SetRegistryPath(""); }
  std::string RegistryFile() const { return app.Path() + "Config/Automation.reg.json"; }

  testsupport::AppFolder app;
  ThreadScope com;
};

// Runs f and returns the HRESULT of any automation Error it throws, or S_OK if f returns normally.
// Other exception types propagate and fail the test. This lets a throwing call be compared with
// EXPECT_EQ in a single line.
HRESULT CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.Code();
  }
  return S_OK;
}

TEST_F(TempRegistry, TheRegistryLivesInTheProgramFoldersConfig) {
  EXPECT_EQ(RegistryPath(), RegistryFile());
  // An explicit path is reported back exactly as given, and the test does not need the file to
  // exist.
  SetRegistryPath("/somewhere/else.json");
  EXPECT_EQ(RegistryPath(), "/somewhere/else.json");
}

TEST_F(TempRegistry, AClassNotRegisteredGivesClassNotRegistered) {
  // On an empty registry, lookup by ProgID and lookup by class identifier fail with the same code.
  EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CodeOf([] { CreateObject(kEchoClsid); }), REGDB_E_CLASSNOTREG);
  try {
    CreateObject("AutomationTest.Echo");
  } catch (const Error& e) {
    // The description must equal this fixed text. The Error test in test_runtime.cpp shows it is
    // what MessageOf gives for REGDB_E_CLASSNOTREG.
    EXPECT_EQ(e.Description(), "没有注册类");
  }
}

TEST_F(TempRegistry, RegistrationRoundTrip) {
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  // The registry file has four top-level sections. progids maps a ProgID to the class identifier's
  // ToString text, and classes is keyed by that text and holds progid, threading and server.
  // interfaces is keyed by interface identifier, and typelibs is the fourth.
  nlohmann::json reg = ReadRegistryFile(RegistryFile());
  const std::string clsid = kEchoClsid.ToString();
  EXPECT_EQ(reg["progids"]["AutomationTest.Echo"], clsid);
  EXPECT_EQ(reg["classes"][clsid]["progid"], "AutomationTest.Echo");
  EXPECT_EQ(reg["classes"][clsid]["threading"], "Apartment");
  EXPECT_EQ(reg["interfaces"][kEchoIid.ToString()]["name"], "_Echo");
  ASSERT_TRUE(reg["typelibs"].is_object());
  EXPECT_EQ(reg["typelibs"].size(), 1u);

  ClassEntry entry;
  ASSERT_EQ(LookupClass(kEchoClsid, &entry), S_OK);
  // realpath resolves the build's library path to an absolute canonical one. LookupClass must
  // return that resolved path even though registration was given the build path.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(AUTOMATION_TESTSERVER, real));
  EXPECT_EQ(entry.library, real);  // the library found its own path
  EXPECT_EQ(entry.name, "Echo");

  // Registering again keeps one entry per class and ProgID.
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  reg = ReadRegistryFile(RegistryFile());
  // Sizes of 1 after a second registration show that entries for the same class and ProgID are
  // replaced, not appended.
  EXPECT_EQ(reg["classes"].size(), 1u);
  EXPECT_EQ(reg["progids"].size(), 1u);

  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  reg = ReadRegistryFile(RegistryFile());
  // operator[] on a missing key yields null, which also counts as empty, so these checks accept a
  // section that is empty or absent.
  EXPECT_TRUE(reg["classes"].empty());
  EXPECT_TRUE(reg["progids"].empty());
  EXPECT_TRUE(reg["typelibs"].empty());
  EXPECT_TRUE(reg["interfaces"].empty());
  // After unregistering, creation fails the same way as for a class that was never registered.
  EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), REGDB_E_CLASSNOTREG);
}

TEST_F(TempRegistry, UnregisteringOneLibraryLeavesTheOthers) {
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_STANDINS), S_OK);
  ASSERT_EQ(UnregisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), REGDB_E_CLASSNOTREG);
  // Both libraries share one registry file. Removing the test server's class leaves the class that
  // AUTOMATION_STANDINS registered under PXR.Dictionary, and it still creates.
  EXPECT_TRUE(CreateObject("PXR.Dictionary"));
}

TEST_F(TempRegistry, CreationByProgIdInAnyCaseAndByClassIdentifier) {
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  // ProgID lookup ignores case, so all three spellings reach the same class. Echo returns its
  // argument unchanged.
  for (const char* progId : {"AutomationTest.Echo", "automationtest.echo", "AUTOMATIONTEST.ECHO"}) {
    Object echo = CreateObject(progId);
    ASSERT_TRUE(echo) << progId;
    EXPECT_EQ(echo.Call("Echo", progId), Variant(progId));
  }
  Object byClsid = CreateObject(kEchoClsid);
  // Creating by class identifier gives the same class. Twice turns 21 into 42.
  EXPECT_EQ(byClsid.Call("Twice", 21), Variant(42));

  // The class's own interface identifier answers with the dispatch interface.
  void* raw = nullptr;
  ASSERT_EQ(CreateInstance(kEchoClsid, kEchoIid, &raw), S_OK);
  ComPtr<IDispatch> own = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(raw));
  EXPECT_EQ(Object(own).Call("twice", 2), Variant(4));
  // The instance is not a factory. Asking it for IClassFactory is refused with E_NOINTERFACE
  // rather than returning a pointer.
  EXPECT_EQ(CreateInstance(kEchoClsid, IClassFactory::kIid, &raw), E_NOINTERFACE);
}

TEST_F(TempRegistry, CallsCrossTheLibraryBoundary) {
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  Object echo = CreateObject("AutomationTest.Echo");

  std::string a = "left", b = "right";
  // Ref passes the caller's std::string variables. swap writes both back across the library, so a
  // and b change places.
  EXPECT_EQ(echo.Call("swap", Ref(a), Ref(b)), Variant(true));
  EXPECT_EQ(a, "right");
  EXPECT_EQ(b, "left");

  Variant total = 10;
  echo.Call("Add", Ref(total));  // Step left out: its default 1
  echo.Call("Add", Ref(total), 5);
  // Worked total: 10, plus the default step of 1 gives 11, plus 5 gives 16.
  EXPECT_EQ(total, Variant(16));

  // With only the first argument, the separator takes its default "-" and the missing last value
  // is rendered as "<missing>".
  EXPECT_EQ(echo.Call("Concat", "a"), Variant("a-<missing>"));
  EXPECT_EQ(echo.Call("Concat", "a", "+", "b"), Variant("a+b"));

  // Property names ignore case, so the value put as "Title" is read back as "title". SetItem and
  // Item go through the object's default member.
  echo.Put("Title", "标题");
  EXPECT_EQ(echo.Get("title"), Variant("标题"));
  echo.SetItem("k", 3);
  EXPECT_EQ(echo.Item("k"), Variant(3));

  try {
    echo.Call("Fail", 5, "用户名或密码错误");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The code is 0x800A0000 plus the error number, here 0x800A0005 for 5. Number gives back 5,
    // and Source and Description carry the text the server raised.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x800A0005u);
    EXPECT_EQ(e.Number(), 5);
    EXPECT_EQ(e.Source(), "AutomationTest.Echo.Fail");
    EXPECT_EQ(e.Description(), "用户名或密码错误");
  }
  try {
    echo.Call("Throw");
    FAIL() << "no error";
  } catch (const Error& e) {
    // A failure raised without an automation number arrives as E_FAIL, with the failure's message
    // as its description.
    EXPECT_EQ(e.Code(), E_FAIL);
    EXPECT_EQ(e.Description(), "plain failure");
  }
  // A misspelled name fails at name lookup with DISP_E_UNKNOWNNAME, before any call is made.
  EXPECT_EQ(CodeOf([&] { echo.Call("Fial", 5, "x"); }), DISP_E_UNKNOWNNAME);
}

TEST_F(TempRegistry, TheLibraryCanUnloadOnlyWhenNothingOfItLives) {
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  // RTLD_NOLOAD returns a handle only when the library is already in the process. A non-null
  // handle shows the library is loaded, and the handle adds a reference that the dlclose below
  // gives back.
  void* lib = dlopen(AUTOMATION_TESTSERVER, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto canUnload = reinterpret_cast<DllServerFn>(dlsym(lib, "DllCanUnloadNow"));
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(canUnload && getClassObject);
  // DllCanUnloadNow answers S_OK with nothing alive, S_FALSE while the Echo object exists, and
  // S_OK again once the object's scope has ended.
  EXPECT_EQ(canUnload(), S_OK);
  {
    Object echo = CreateObject(kEchoClsid);
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(&kEchoClsid, &IClassFactory::kIid, factory.PutVoid()), S_OK);
  // LockServer(true) keeps the library from unloading even after the factory itself is released.
  // The check after Reset shows that a lock is counted apart from live objects.
  EXPECT_EQ(factory->LockServer(true), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);  // locked
  // The factory is fetched again only so that LockServer(false) can undo the lock taken above.
  ASSERT_EQ(getClassObject(&kEchoClsid, &IClassFactory::kIid, factory.PutVoid()), S_OK);
  factory->LockServer(false);
  void* aggregated = nullptr;
  // Passing the factory itself as the outer object asks for aggregation. The factory refuses with
  // CLASS_E_NOAGGREGATION and leaves the out pointer null.
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IDispatch::kIid, &aggregated), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(lib);  // drops only the reference taken above

  constexpr Guid unknown = GuidOf("{00000000-1111-2222-3333-444444444444}");
  // out is preset to the non-null value 1 so the next check can show that a failed
  // DllGetClassObject clears it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(&unknown, &IClassFactory::kIid, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(TempRegistry, BrokenEntriesAndFilesFailClearly) {
  // A registry that cannot be read is never overwritten.
  testsupport::WriteFile(RegistryFile(), "{ not json");
  // With unreadable JSON, both reading (CreateObject) and writing (RegisterServerLibrary) fail
  // with REGDB_E_READREGDB. The file's bytes stay as they were rather than being replaced by a
  // fresh registry.
  EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), REGDB_E_READREGDB);
  EXPECT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), REGDB_E_READREGDB);
  EXPECT_EQ(testsupport::ReadFile(RegistryFile()), "{ not json");
  // Nor is one nested a million levels deep, nor one far too large for a registry.
  for (const std::string& bad : {"{\"x\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}",
                                 "{\"x\": \"" + std::string(5 * 1024 * 1024, 'x') + "\"}"}) {
    testsupport::WriteFile(RegistryFile(), bad);
    EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), REGDB_E_READREGDB);
    EXPECT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), REGDB_E_READREGDB);
    EXPECT_EQ(testsupport::ReadFile(RegistryFile()), bad);
  }

  // A class whose library is gone.
  const std::string clsid = kEchoClsid.ToString();
  // This registry is written by hand. Its class names a server file that does not exist, so
  // creation gets as far as loading the library and fails with E_MOD_NOT_FOUND.
  nlohmann::json reg = {{"classes", {{clsid, {{"progid", "AutomationTest.Echo"}, {"server", "Gone.so"}}}}},
                        {"progids", {{"AutomationTest.Echo", clsid}}}};
  testsupport::WriteFile(RegistryFile(), reg.dump());
  EXPECT_EQ(CodeOf([] { CreateObject("AutomationTest.Echo"); }), E_MOD_NOT_FOUND);

  // A file that is no library, and a library that is no server.
  reg["classes"][clsid]["server"] = plinth::ProgramDir() + "Config/Automation.reg.json";
  testsupport::WriteFile(RegistryFile(), reg.dump());
  EXPECT_EQ(CodeOf([] { CreateObject(kEchoClsid); }), E_MOD_NOT_FOUND);
  reg["classes"][clsid]["server"] = testsupport::BuiltAppDir() + "libautomation.so";
  testsupport::WriteFile(RegistryFile(), reg.dump());
  // This library loads but is not a server. It gives CO_E_ERRORINDLL, which tells it apart from
  // the load failures above.
  EXPECT_EQ(CodeOf([] { CreateObject(kEchoClsid); }), CO_E_ERRORINDLL);
  EXPECT_EQ(RegisterServerLibrary(app.Path() + "missing.so"), E_MOD_NOT_FOUND);
}

TEST_F(TempRegistry, ConcurrentRegistrationsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (int n = 0; n < 10; ++n)
        EXPECT_EQ(RegisterServerLibrary(i % 2 ? AUTOMATION_TESTSERVER : AUTOMATION_STANDINS), S_OK);
    });
  // Every thread is joined before the file is read, so all 80 writes have finished.
  for (auto& t : threads) t.join();
  nlohmann::json reg = ReadRegistryFile(RegistryFile());
  EXPECT_EQ(reg["classes"].size(), 9u);  // eight stand-ins and the test class
  EXPECT_EQ(reg["progids"].size(), 9u);
}

// Another account's locks on the registry's folder and on the registry's lock file hold no
// registration (each waited for with a ceiling; a stuck one is freed by ending the lock).
TEST_F(TempRegistry, AnotherAccountsLocksHoldNoRegistration) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  // The first registration fills the Config folder, so the directory loop below finds files to
  // lock.
  ASSERT_EQ(RegisterServerLibrary(AUTOMATION_TESTSERVER), S_OK);
  ::chmod(app.Path().c_str(), 0755);  // the other account may look in
  const std::string config = app.Path() + "Config";
  std::vector<std::unique_ptr<testsupport::ForeignLock>> locks;
  // A foreign lock is taken on each entry in Config and then on Config itself. Only the folder
  // lock is required to succeed.
  for (const auto& entry : std::filesystem::directory_iterator(config))
    locks.push_back(std::make_unique<testsupport::ForeignLock>(account, entry.path().string()));
  locks.push_back(std::make_unique<testsupport::ForeignLock>(account, config));
  EXPECT_TRUE(locks.back()->Held()) << "any account may lock the folder itself: " << locks.back()->Said();
  std::promise<HRESULT> done;
  auto answer = done.get_future();
  // Registration runs on its own thread so that the test can bound its wait with the future
  // instead of blocking for ever.
  std::thread registering([&] { done.set_value(RegisterServerLibrary(AUTOMATION_STANDINS)); });
  const bool returned = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) locks.clear();  // frees a registration that waits for ever
  // The join comes after any locks are freed, so the thread can finish. It also comes before the
  // ASSERT, because a std::thread destroyed while still joinable calls std::terminate.
  registering.join();
  ASSERT_TRUE(returned) << "the registration waited for the other account";
  EXPECT_EQ(answer.get(), S_OK);
  EXPECT_EQ(ReadRegistryFile(RegistryFile())["classes"].size(), 9u);
}

TEST_F(TempRegistry, LibrariesInsideTheApplicationFolderAreRecordedRelativeToIt) {
  // A copy of the test server inside the temporary application folder.
  app.Write("Plugins/Test/AutomationTest.so", testsupport::ReadFile(AUTOMATION_TESTSERVER));
  ASSERT_EQ(RegisterServerLibrary(app.Path() + "Plugins/Test/AutomationTest.so"), S_OK);
  nlohmann::json reg = ReadRegistryFile(RegistryFile());
  // A library inside the application folder is recorded by its path relative to that folder, not
  // by an absolute path.
  EXPECT_EQ(reg["classes"][kEchoClsid.ToString()]["server"], "Plugins/Test/AutomationTest.so");
  ClassEntry entry;
  ASSERT_EQ(LookupClass(kEchoClsid, &entry), S_OK);
  // LookupClass turns the stored entry back into a full path. "Plugins/Test/AutomationTest.so" is
  // 30 characters, so only the path's tail is compared.
  EXPECT_EQ(entry.library.substr(entry.library.size() - 30), "Plugins/Test/AutomationTest.so");
}

TEST_F(TempRegistry, TheRegsvrToolRegistersAndUnregisters) {
  // run starts the regsvr tool with args, waits up to 30000 ms for it to finish and returns its
  // exit code. --registry points the tool at this test's temporary file.
  auto run = [](QStringList args) {
    QProcess p;
    p.start(AUTOMATION_REGSVR, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.exitCode();
  };
  const QString reg = QString::fromStdString(RegistryFile());
  EXPECT_EQ(run({"--registry", reg, AUTOMATION_TESTSERVER, AUTOMATION_STANDINS}), 0);
  EXPECT_EQ(ReadRegistryFile(RegistryFile())["classes"].size(), 9u);
  // The lookup in this process sees entries that the separate tool process wrote to the file.
  EXPECT_TRUE(CreateObject("AutomationTest.Echo"));
  EXPECT_EQ(run({"-u", "--registry", reg, AUTOMATION_TESTSERVER}), 0);
  EXPECT_EQ(ReadRegistryFile(RegistryFile())["classes"].size(), 8u);
  EXPECT_NE(run({"--registry", reg, QString::fromStdString(app.Path() + "missing.so")}), 0);
  // Both a missing library and a run with no arguments must end with a non-zero exit code.
  EXPECT_NE(run({}), 0);
}

TEST(BuiltApplication, TheBuildRegisteredTheStandInsIntoTheApplicationFolder) {
  // This test is not in the fixture. It reads the registry that the build wrote into the built
  // application folder, not a temporary one.
  const std::string file = testsupport::BuiltAppDir() + "Config/Automation.reg.json";
  nlohmann::json reg = ReadRegistryFile(file);
  for (const char* progId :
       {"PXR.Dictionary", "PXR.Vector", "pxr.Reg", "MEMFILE.MemFileCtrl.1", "ZAMJsonToolkit.CStaticTransformer",
        "DUZizuraZeduvid.DUZizuraZeduvid.1", "Microsoft.XMLDOM", "LarkSpanLogLib.CSendLog"}) {
    ASSERT_TRUE(reg["progids"].contains(progId)) << progId;
    const std::string clsid = reg["progids"][progId];
    // A relative server name lets LookupClass resolve the library against wherever the folder now
    // is.
    EXPECT_EQ(reg["classes"][clsid]["server"], "Standins.so") << progId;  // relative: the folder can move
  }
  EXPECT_EQ(reg["progids"]["LarkSpanLogLib.CSendLog"], LarkSpanLogLib::CLSID_CSendLog.ToString());

  // The registry is pointed at the built file just long enough to create an object from it, then
  // reset to the default.
  SetRegistryPath(file);
  Object dict = CreateObject("PXR.Dictionary");
  dict.SetItem("a", 1);
  EXPECT_EQ(dict.Get("Count"), Variant(1));
  SetRegistryPath("");
}

}  // namespace
