// The one INI reader: Config/Webrelay.ini read through the network settings (net) and
// through the framework's IniReadString (the login plug-in's host and browser settings) gives
// the same values, over the cases where two separate readers once gave different ones; and
// the reader's line rules on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/inifile.h"
#include "common/route.h"
#include "net/settings.h"
#include "plinth/ini.h"
#include "plinth/textcodec.h"
#include "testsupport.h"

namespace {

struct TLookup {
  const char* section;
  const char* key;
  std::string value;
};

// The value as each entry point gives it.
std::string ThroughNet(const TLookup& l) {
  if (std::string(l.section) == "Network" && std::string(l.key) == "CAFile") return net::ReadNetSettings().caFile;
  return net::ReadNetworkFile().Value(l.section, l.key);
}
std::string ThroughCommon(const TLookup& l) {
  return common::IniReadString(common::GetConfigPath() + "Webrelay.ini", l.section, l.key);
}

TEST(IniRule, WebrelaySettingsReadAlikeThroughNetAndCommon) {
  testsupport::AppFolder app;
  const std::string gbPath = plinth::Utf8ToGb18030("/证书/根.pem");
  struct Case {
    const char* label;
    std::string text;
    std::vector<TLookup> expected;
  } cases[] = {
      // Quotes around a value go (the network settings once kept them).
      {"quoted value",
       "[Hosts]\r\nSSO=\"sso.example.test\"\r\nAPI='api.example.test'\r\nForum=\"half\r\n",
       {{"Hosts", "SSO", "sso.example.test"}, {"Hosts", "API", "api.example.test"}, {"Hosts", "Forum", "\"half"}}},
      // A file in UTF-8 is read as UTF-8 (the framework once decoded it as GB18030).
      {"UTF-8 path",
       "[Network]\nCAFile=/证书/根.pem\n[Browser]\nPath=/opt/浏览器/run\n",
       {{"Network", "CAFile", "/证书/根.pem"}, {"Browser", "Path", "/opt/浏览器/run"}}},
      // A file in the Chinese code page comes out as UTF-8 (the network settings once gave
      // its raw bytes).
      {"GB18030 path", "[Network]\r\nCAFile=" + gbPath + "\r\n", {{"Network", "CAFile", "/证书/根.pem"}}},
      // The first of a duplicated key counts (the network settings once took the last).
      {"duplicated key",
       "[Hosts]\nAssistant=first.test\nASSISTANT=second.test\n",
       {{"Hosts", "Assistant", "first.test"}}},
      // Only the first section of a name is read (the network settings once merged them).
      {"duplicated section",
       "[Hosts]\nSSO=a.test\n[hosts]\nSSO=b.test\nAPI=c.test\n",
       {{"Hosts", "SSO", "a.test"}, {"Hosts", "API", ""}}},
      // A section's name ends at "]" (the network settings once took such a line for no
      // section and its keys for the section above).
      {"text after a section's name",
       "[Browser]\nPath=kept\n[Hosts] ; the service's hosts\nSSO=x.test\n",
       {{"Hosts", "SSO", "x.test"}, {"Browser", "SSO", ""}}},
      // The UTF-8 byte order mark is no part of the first line (both once lost the first
      // section to it).
      {"byte order mark", "\xEF\xBB\xBF[Hosts]\r\nSSO=bom.test\r\n", {{"Hosts", "SSO", "bom.test"}}},
  };
  for (const Case& c : cases) {
    app.Write("Config/Webrelay.ini", c.text);
    for (const TLookup& l : c.expected) {
      EXPECT_EQ(ThroughNet(l), l.value) << c.label << ": " << l.section << "/" << l.key;
      EXPECT_EQ(ThroughCommon(l), l.value) << c.label << ": " << l.section << "/" << l.key;
    }
  }
}

TEST(IniRule, LinesOfAFile) {
  const plinth::TIniFile ini(
      "top=above every section\r\n"
      "[Main]\r\n"
      "  Size = 1024  \r\n"
      ";Size=commented\r\n"
      "#Hash=a key like any other\n"
      "no equals sign\n"
      "Expr=a=b=c\n"
      "[Ä]\n"
      "k=upper\n"
      "[ä]\n"
      "k=lower\n"
      "[Last]");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    bool found;
  } cases[] = {
      {"MAIN", "size", "1024", true}, {"Main", "#hash", "a key like any other", true}, {"Main", "Expr", "a=b=c", true},
      {"Main", "top", "", false},     {"Main", "no equals sign", "", false},           {"Ä", "k", "upper", true},
      {"ä", "k", "lower", true},  // letters beyond ASCII are compared as they are
      {"Last", "k", "", false},
  };
  for (const Case& c : cases) {
    const std::string* v = ini.Find(c.section, c.key);
    EXPECT_EQ(v != nullptr, c.found) << c.section << "/" << c.key;
    EXPECT_EQ(ini.Value(c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  EXPECT_TRUE(ini.HasSection("last")) << "a section without keys exists";
  EXPECT_FALSE(ini.HasSection("Size"));
  EXPECT_EQ(ini.Lines().size(), 12u);
  EXPECT_EQ(ini.Lines()[1].eolLength, 2u);
  EXPECT_EQ(ini.Lines()[4].eolLength, 1u);
  EXPECT_EQ(ini.Lines().back().eolLength, 0u);
}

TEST(IniRule, TheFileSaysWhichEncodingItIsIn) {
  struct Case {
    const char* label;
    std::string bytes;
    bool utf8;
    const char* value;  // of [s] k
  } cases[] = {
      {"ASCII alone: the code page these files have", "[s]\nk=v\n", false, "v"},
      {"empty", "", false, ""},
      {"UTF-8", "[s]\nk=中文\n", true, "中文"},
      {"GB18030", "[s]\nk=" + plinth::Utf8ToGb18030("中文") + "\n", false, "中文"},
      {"byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", true, "v"},
      // A GB18030 character whose second byte is "]" (0x5D) does not end the name.
      {"GB18030 trail byte ]", plinth::Utf8ToGb18030("[指揮]\nk=廬\n"), false, ""},
  };
  for (const Case& c : cases) {
    const plinth::TIniFile ini(c.bytes);
    EXPECT_EQ(ini.Utf8(), c.utf8) << c.label;
    EXPECT_EQ(ini.Value("s", "k"), c.value) << c.label;
    EXPECT_EQ(ini.Encode("名"), c.utf8 ? "名" : plinth::Utf8ToGb18030("名")) << c.label;
  }
  EXPECT_EQ(plinth::TIniFile(plinth::Utf8ToGb18030("[指揮]\nk=廬\n")).Value("指揮", "k"), "廬");
}

}  // namespace
