// The server library as callers and the registry see it: registration, creation by ProgID,
// the method table, the error convention, and the sample settings of the application folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automation/server.h"
#include "plinth/ascii.h"
#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

struct ClassCase {
  const char* progId;
  const char* clsid;
  const char* iid;
  const char* interfaceName;
};

const ClassCase kClasses[] = {
    {"Webrelay.LarkspanApi", "{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C}", "{16F99AAF-23C3-47AE-8024-B3FA3345501E}",
     "_LarkspanApi"},
    {"Webrelay.WebRequest", "{389DE9FF-77FD-401D-9F43-4110A3FE3E43}", "{3F3ACCD3-3A56-4F54-AD57-24FC9803E603}",
     "_WebRequest"},
    {"Webrelay.Base64", "{1215961A-0C9F-47DE-A307-D4602CA599A7}", "{474BF855-E852-44CC-93AF-2527A0D166FD}", "_Base64"},
    {"Webrelay.MD5", "{3DA8A61E-B9D6-46D2-ACFF-7DE51A9F01C7}", "{2C6CC774-60BF-4ACB-879E-6C29829B06E4}", "_MD5"},
    {"Webrelay.HttpUpload", "{CEE768B7-B6AD-4A18-8B38-9BAABB67232D}", "{71604E9B-69E2-401F-95BF-2EC335400D3D}",
     "_HttpUpload"},
};

nlohmann::json ReadJson(const std::string& path) { return nlohmann::json::parse(testsupport::ReadFile(path)); }

using Server = WebrelayTest;

TEST_F(Server, RegistrationRecordsTheClassesAndTheTypeLibrary) {
  nlohmann::json reg = ReadJson(RegistryPath());
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.progId);
    // On a non-const json, operator[] inserts null for a missing key, so a missing ProgID or class
    // shows up as a mismatch with the expected value instead of an exception.
    EXPECT_EQ(reg["progids"][c.progId], c.clsid);
    EXPECT_EQ(reg["classes"][c.clsid]["progid"], c.progId);
    EXPECT_EQ(reg["classes"][c.clsid]["threading"], "Apartment");
    EXPECT_EQ(reg["interfaces"][c.iid]["name"], c.interfaceName);
  }
  EXPECT_TRUE(reg["typelibs"].contains("{E4D6C780-94CB-4055-BC83-2E630134DA30}"));

  // Unregistration removes only this library's classes, interfaces and type library; the later
  // creation attempt must then fail with REGDB_E_CLASSNOTREG because the ProgID no longer
  // resolves.
  ASSERT_EQ(UnregisterServerLibrary(WEBRELAY_LIBRARY), S_OK);
  reg = ReadJson(RegistryPath());
  for (const auto& c : kClasses) {
    EXPECT_FALSE(reg["progids"].contains(c.progId)) << c.progId;
    EXPECT_FALSE(reg["classes"].contains(c.clsid)) << c.progId;
  }
  EXPECT_FALSE(reg["typelibs"].contains("{E4D6C780-94CB-4055-BC83-2E630134DA30}"));
  EXPECT_TRUE(reg["progids"].contains("PXR.Dictionary"));  // the other library's entries stay
  // FailureOf runs the lambda and captures what it raised; the object that creation would have
  // answered is thrown away.
  Failure f = FailureOf([] { CreateObject("Webrelay.LarkspanApi"); });
  EXPECT_EQ(f.code, REGDB_E_CLASSNOTREG);
}

// ProgID lookup ignores ASCII case: "Webrelay.MD5", "webrelay.md5" and "WEBRELAY.MD5" must all
// create an object, as must the parsed class identifier.
TEST_F(Server, ClassesAreCreatedByProgIdInAnyCaseAndByClassIdentifier) {
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.progId);
    const std::string lower = plinth::AsciiLowered(c.progId), upper = plinth::AsciiUppered(c.progId);
    for (const std::string& id : {std::string(c.progId), lower, upper}) EXPECT_TRUE(CreateObject(id)) << id;
    const Guid clsid = *Guid::Parse(c.clsid);
    EXPECT_TRUE(CreateObject(clsid));
    // The default interface answers with the dispatch interface.
    void* raw = nullptr;
    // Asking for the class's own interface identifier must succeed, and the returned pointer is
    // treated as an IDispatch.
    ASSERT_EQ(CreateInstance(clsid, *Guid::Parse(c.iid), &raw), S_OK);
    // Attach takes over the reference that CreateInstance returned without adding one, and Reset
    // releases it, so the instance does not outlive this iteration.
    ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(raw)).Reset();
  }
}

// Each dispatch identifier must be found under the exact name and under its all-lowercase form, so
// name lookup ignores case.
TEST_F(Server, LarkspanApiAnswersItsMethodTable) {
  struct Method {
    const char* name;
    DispId id;
  } methods[] = {
      {"ShellWebUrl", 0x60030000},
      {"discardService", 0x60030001},
      {"hideService", 0x60030002},
      {"Register", 0x60030003},
      {"loginIDP", 0x6003000a},
      {"getLKUserName", 0x6003000b},
      {"NewToken", 0x6003000c},
      {"LoginAPI", 0x6003000d},
      {"BuildTokenLoginUrl", 0x60030010},
      {"RegisterAccount", 0x60030012},
      {"findVAList", 0x60030013},
      {"findServiceList", 0x60030014},
      {"findMainServiceTypeList", 0x60030015},
      {"UrlEncodeStr", 0x60030019},
      {"StringMD5", 0x6003001a},
      {"SendQA", 0x6003001b},
      {"SendQAByToken", 0x6003001c},
      {"ShellOpenBBS", 0x6003001e},
      {"ShellTokenOpenBBS", 0x6003001f},
      {"GetBbsQAList", 0x60030020},
      {"ChkLkAppNet", 0x60030021},
      {"GetUserList", 0x60030023},
      {"CheckRight", 0x60030024},
      {"DownloadFile", 0x60030025},
      {"ChangePassword", 0x60030026},
      {"AccessSaaS", 0x60030027},
      {"GetAppStoreCommment", 0x60030028},
      {"CreateFreeService", 0x60030029},
      {"LoginService", 0x6003002a},
      {"LoginAssistant", 0x6003002b},
      {"LogOut", 0x6003002c},
  };
  Object api = CreateObject("Webrelay.LarkspanApi");
  for (const auto& m : methods) {
    const std::string lower = plinth::AsciiLowered(m.name);
    for (const std::string& name : {std::string(m.name), lower}) {
      // Starting from DISPID_UNKNOWN makes a lookup that leaves the output untouched show up as a
      // wrong identifier.
      DispId id = DISPID_UNKNOWN;
      EXPECT_EQ(api.Get()->GetIDOfName(name, &id), S_OK) << name;
      EXPECT_EQ(id, m.id) << name;
    }
  }
  DispId id = 0;
  EXPECT_EQ(api.Get()->GetIDOfName("GetAppStoreComment", &id), DISP_E_UNKNOWNNAME);  // it has three m
}

// Too few and too many arguments are reported with different codes, and an unknown name already
// fails at name lookup.
TEST_F(Server, ArgumentsAreCheckedAgainstTheParameters) {
  Object api = CreateObject("Webrelay.LarkspanApi");
  EXPECT_EQ(FailureOf([&] { api.Call("UrlEncodeStr"); }).code, DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(FailureOf([&] { api.Call("NewToken", 1); }).code, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(FailureOf([&] { api.Call("LoginAPI", "a", "b", "c"); }).code, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(FailureOf([&] { api.Call("loginIDP", "user"); }).code, DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(FailureOf([&] { api.Call("NoSuchMethod"); }).code, DISP_E_UNKNOWNNAME);
  // A number passed for a text parameter is taken as its text.
  EXPECT_EQ(api.Call("UrlEncodeStr", 12), Variant("12"));
}

TEST_F(Server, LibraryMayUnloadOnlyWithoutLiveObjects) {
  // RTLD_NOLOAD answers a handle only when the library is already loaded, so no second copy is
  // opened; the dlclose at the end releases only this handle.
  void* lib = dlopen(WEBRELAY_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);  // loaded by the registration
  auto canUnload = reinterpret_cast<DllServerFn>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  // Besides DllCanUnloadNow, the class factory and registration entry points must be exported
  // under these names.
  for (const char* entry : {"DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(dlsym(lib, entry), nullptr) << entry;
  {
    // Both objects live only inside this block, so DllCanUnloadNow must answer S_FALSE while any
    // of them exists and S_OK after both are released.
    Object api = CreateObject("Webrelay.LarkspanApi");
    Object md5 = CreateObject("Webrelay.MD5");
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(lib);
}

// Reads the registration and settings shipped in the built application folder, not the fixture's
// registry, so it needs no fixture.
TEST(BuiltApplication, RegistersWebrelayAndShipsItsSettings) {
  nlohmann::json reg = ReadJson(testsupport::BuiltAppDir() + "Config/Automation.reg.json");
  for (const auto& c : kClasses) EXPECT_EQ(reg["progids"][c.progId], c.clsid) << c.progId;
  const std::string ini = testsupport::ReadFile(testsupport::BuiltAppDir() + "Config/Webrelay.ini");
  // Each key is searched with a leading newline, so it only matches at the start of a line; the
  // character after '=' must not be a newline, which means the value is not empty.
  for (const char* key : {"\nSSO=", "\nAPI=", "\nAssistant=", "\nService=", "\nForum=", "\nPortal="}) {
    std::size_t at = ini.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_NE(ini[at + std::strlen(key)], '\n') << key << " has a host name";
  }
}

}  // namespace
