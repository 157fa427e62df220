// The stand-ins that work without a network: dictionary, vector, registry reader, memory
// file, JSON transformer and XML document.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation/jsonlimits.h"
#include "standins_fixture.h"

using namespace automation;

namespace {

using DictionaryAndVector = StandIns;

TEST_F(DictionaryAndVector, DictionaryKeepsTheOrderOfFirstWritesAndReplacesInPlace) {
  Object d = CreateObject("PXR.Dictionary");
  d.SetItem("user", "zhang");
  d.SetItem("pwd", "secret");
  d.SetItem("n", 3);
  // Replacing a value keeps the key at its first position. Name takes positions 1 to Count, so 0
  // and 4 with three keys are BADINDEX.
  d.SetItem("user", "li");  // replaced, stays first
  EXPECT_EQ(d.Get("Count"), Variant(3));
  std::vector<std::string> keys;
  for (int i = 1; i <= d.Get("Count").ToInt(); ++i) keys.push_back(d.Call("Name", i).ToText());
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "pwd", "n"}));
  EXPECT_EQ(d.Item("user"), Variant("li"));
  EXPECT_EQ(d.Item("n"), Variant(3));
  EXPECT_EQ(d.Call("item", "pwd"), Variant("secret"));

  // A key that is not there reads as empty and is not added.
  EXPECT_TRUE(d.Item("missing").IsEmpty());
  EXPECT_EQ(d.Get("count"), Variant(3));
  // Keys are compared exactly.
  EXPECT_TRUE(d.Item("USER").IsEmpty());
  EXPECT_EQ(ErrorCode([&] { d.Call("Name", 0); }), DISP_E_BADINDEX);
  EXPECT_EQ(ErrorCode([&] { d.Call("Name", 4); }), DISP_E_BADINDEX);
}

TEST_F(DictionaryAndVector, DictionariesHoldObjectsAndVectorsListThem) {
  Object list = CreateObject("PXR.Vector");
  EXPECT_EQ(list.Get("Count"), Variant(0));
  for (const char* name : {"a", "b"}) {
    Object d = CreateObject("PXR.Dictionary");
    d.SetItem("name", name);
    // Each dictionary goes out of scope at the end of its iteration, but the vector keeps it, so
    // both are still readable below.
    list.Call("Add", d);
  }
  Object outer = CreateObject("PXR.Dictionary");
  outer.SetItem("list", list);
  Object back(outer.Item("list"));
  // An object stored in a dictionary comes back as an object. Vector items are numbered from 1, so
  // 0 and 3 are BADINDEX.
  ASSERT_EQ(back.Get("Count"), Variant(2));
  EXPECT_EQ(Object(back.Call("Item", 1)).Item("name"), Variant("a"));
  EXPECT_EQ(Object(back.Item(2)).Item("name"), Variant("b"));
  EXPECT_EQ(ErrorCode([&] { back.Item(3); }), DISP_E_BADINDEX);
  EXPECT_EQ(ErrorCode([&] { back.Item(0); }), DISP_E_BADINDEX);
}

using RegistryReader = StandIns;

TEST_F(RegistryReader, TheBrowserKeyNamesTheDesktopOpener) {
  Object reg = CreateObject("pxr.Reg");
  std::string opener =
      reg.Call("GetKeyValue",
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App paths\\IEXPLORE.EXE", "", "")
          .ToText();
  // With no settings, the browser's app-paths key answers an absolute path whose file name is
  // xdg-open.
  EXPECT_EQ(std::filesystem::path(opener).filename(), "xdg-open");
  EXPECT_EQ(opener.front(), '/');
}

TEST_F(RegistryReader, ValuesComeFromTheSettingsFile) {
  Settings(R"({"registry": {
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE": "/opt/browser",
      "HKEY_CURRENT_USER\\Software\\Corvane": {"": "default", "Title": "税务"}}})");
  Object reg = CreateObject("pxr.Reg");
  // Key paths ignore case, so "app paths" finds the "App Paths" entry. A key given as a plain
  // string serves as that key's default value.
  EXPECT_EQ(
      reg.Call("GetKeyValue",
               "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app paths\\iexplore.exe", "", ""),
      Variant("/opt/browser"));
  // With only the key given, the value name and fallback are optional, and "" selects the key's
  // default entry. Value names ignore case. An unknown value returns the fallback, and an unknown
  // key with an empty fallback returns "".
  EXPECT_EQ(reg.Call("GetKeyValue", "HKEY_CURRENT_USER\\Software\\Corvane"), Variant("default"));
  EXPECT_EQ(reg.Call("GetKeyValue", "HKEY_CURRENT_USER\\Software\\Corvane", "title", ""), Variant("税务"));
  EXPECT_EQ(reg.Call("GetKeyValue", "HKEY_CURRENT_USER\\Software\\Corvane", "Other", "fallback"), Variant("fallback"));
  EXPECT_EQ(reg.Call("GetKeyValue", "HKEY_CURRENT_USER\\Software\\Nothing", "", ""), Variant(""));
}

TEST_F(RegistryReader, ASettingsFileTooDeepOrTooLargeGivesTheDefaults) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string registry = R"({"registry": {"HKEY_CURRENT_USER\\Software\\Corvane": "v"}, "junk": )";
  struct Case {
    const char* what;
    std::string text;
    const char* value;
  };
  const Case cases[] = {
      {"nested as deep as allowed", registry + nested(automation::kMaxJsonDepth - 1) + "}", "v"},
      {"brackets in strings do not count", registry + "\"" + std::string(100000, '[') + "\"}", "v"},
      {"one level too deep", registry + nested(automation::kMaxJsonDepth) + "}", "fallback"},
      {"a million levels deep", registry + nested(1000000) + "}", "fallback"},
      {"too large", registry + "\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", "fallback"},
  };
  // The same object is used for every case while Settings changes between calls. This shows the
  // settings are read at each GetKeyValue call, not when the object is created.
  Object reg = CreateObject("pxr.Reg");
  for (const Case& c : cases) {
    Settings(c.text);
    EXPECT_EQ(reg.Call("GetKeyValue", "HKEY_CURRENT_USER\\Software\\Corvane", "", "fallback"), Variant(c.value))
        << c.what;
  }
}

using MemoryFile = StandIns;

TEST_F(MemoryFile, WrittenTextComesBackWhole) {
  Object mem = CreateObject("MEMFILE.MemFileCtrl.1");
  mem.Call("Open");
  mem.Call("Write", "a=1");
  mem.Call("Write", "&b=");
  mem.Call("Write", "中文");
  std::string result;
  // Close returns the concatenated writes and also stores them in its by-reference argument. The
  // second Open and Close pair yields "", so earlier writes do not carry over.
  EXPECT_EQ(mem.Call("Close", Ref(result)), Variant("a=1&b=中文"));
  EXPECT_EQ(result, "a=1&b=中文");
  mem.Call("Open");
  EXPECT_EQ(mem.Call("Close"), Variant(""));
}

TEST_F(MemoryFile, LoadFileReadsAWholeFilesBytes) {
  // The 14 bytes are a 3-byte BOM, "<a>", CR LF, a NUL, 0xFF and "</a>". The length is given
  // explicitly because the NUL would otherwise end the string.
  const std::string bytes("\xEF\xBB\xBF<a>\r\n\x00\xFF</a>", 14);
  app.Write("reply.tmp", bytes);
  app.Write("empty.tmp", "");
  Object mem = CreateObject("MEMFILE.MemFileCtrl.1");

  Variant content;
  EXPECT_EQ(mem.Call("LoadFile", app.Path() + "reply.tmp", Ref(content)), Variant(true));
  ASSERT_TRUE(content.IsBytes());
  // The loaded bytes match the file exactly, with no text conversion of the BOM, CR LF or 0xFF.
  EXPECT_EQ(std::string(content.ToBytes().bytes.begin(), content.ToBytes().bytes.end()), bytes);

  Variant empty;
  mem.Call("LoadFile", app.Path() + "empty.tmp", Ref(empty));
  ASSERT_TRUE(empty.IsBytes());
  // An empty file yields an undimensioned byte array, not a dimensioned one with zero bytes.
  EXPECT_FALSE(empty.ToBytes().dimensioned);

  try {
    mem.Call("LoadFile", app.Path() + "none.tmp", Ref(content));
    FAIL() << "no error";
  } catch (const Error& e) {
    // A missing file raises error number 53, with the ProgID as its source.
    EXPECT_EQ(e.Number(), 53);
    EXPECT_EQ(e.Source(), "MEMFILE.MemFileCtrl.1");
  }
}

using JsonTransformer = StandIns;

TEST_F(JsonTransformer, ParsesObjectsAndReadsTheirMembers) {
  Object t = CreateObject("ZAMJsonToolkit.CStaticTransformer");
  std::string text = R"({"type":"success","url":"http://forum/t/1","replies":12,"ratio":0.5,
                         "big":12345678901,"ok":true,"none":null,"inner":{"a":"b"},"list":[1,2]})";
  std::string second;
  Variant parsed = t.Call("parse", Ref(text), Ref(second));
  ASSERT_TRUE(parsed.IsObject());
  ASSERT_FALSE(parsed.IsNothing());
  Object o(parsed);
  EXPECT_EQ(o.Call("item", "type"), Variant("success"));
  EXPECT_EQ(o.Call("Item", "url"), Variant("http://forum/t/1"));
  EXPECT_EQ(o.Call("item", "replies"), Variant(12));
  EXPECT_EQ(o.Call("item", "ratio"), Variant(0.5));
  EXPECT_EQ(o.Call("item", "big").ToDouble(), 12345678901.0);
  EXPECT_EQ(o.Call("item", "ok"), Variant(true));
  EXPECT_TRUE(o.Call("item", "none").IsNull());
  EXPECT_EQ(Object(o.Call("item", "inner")).Call("item", "a"), Variant("b"));
  EXPECT_EQ(o.Call("item", "list"), Variant("[1,2]"));
  EXPECT_TRUE(o.Call("item", "absent").IsEmpty());
  // The second by-reference argument stays empty after a successful parse.
  EXPECT_EQ(second, "");
}

// An object whose member "a" nests objects depth levels deep in all.
std::string Nested(size_t depth) {
  // For depth ≥ 1, this emits depth - 1 openings of {"a":, then {"a":1}, then depth - 1 closing
  // braces. Nested(2) is {"a":{"a":1}}.
  std::string text;
  for (size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{\"a\":1}";
  return text + std::string(depth - 1, '}');
}

TEST_F(JsonTransformer, ObjectsNestedWithinTheLimitAreRead) {
  Object t = CreateObject("ZAMJsonToolkit.CStaticTransformer");
  // Sixty-four levels are read, while Nested(65) below gives no object, so this parser's limit
  // lies at 64 levels.
  std::string text = Nested(64), second;
  Variant parsed = t.Call("parse", Ref(text), Ref(second));
  ASSERT_TRUE(parsed.IsObject());
  EXPECT_TRUE(Object(parsed).Call("item", "a").IsObject());
}

TEST_F(JsonTransformer, AnythingButAWellFormedObjectGivesNoObject) {
  Object t = CreateObject("ZAMJsonToolkit.CStaticTransformer");
  // The rejected inputs are an array (even one holding an object), a string, a number, truncated
  // text, an extra brace, single quotes and HTML. There is also 17 × 1024 × 1024 bytes of spaces
  // before {}, refused for size alone, and depth 65 or a million. Each gives Nothing instead of
  // throwing.
  for (std::string text : std::vector<std::string>{
           "", "[]", "[{\"a\":1}]", "\"text\"", "42", "{\"a\":", "{\"a\":1}}", "{'a':1}", "<html></html>",
           std::string(17 * 1024 * 1024, ' ') + "{}", Nested(65), Nested(1000 * 1000)}) {
    std::string second;
    Variant parsed = t.Call("parse", Ref(text), Ref(second));
    EXPECT_TRUE(parsed.IsNothing()) << text.substr(0, 20);
  }
}

using XmlDocument = StandIns;

// The first name mixes text with a <b> element. The second service has CDATA, a comment and
// whitespace-only text between elements.
const char* kServiceList = R"(<?xml version="1.0" encoding="gb2312"?>
<response>
  <returnCode> 0</returnCode>
  <returnMsg>success</returnMsg>
  <serviceList>
    <service><siid>1</siid><name>账套 <b>A</b></name></service>
    <service>
      <siid>2</siid>
      <name><![CDATA[B & C]]></name>
      <!-- note -->
    </service>
  </serviceList>
</response>)";

TEST_F(XmlDocument, SelectsNodesAndReadsTheirText) {
  Object dom = CreateObject("Microsoft.XMLDOM");
  // Method names ignore case here too, "Loadxml" as well as "selectsinglenode".
  ASSERT_EQ(dom.Call("Loadxml", kServiceList), Variant(true));
  Object code(dom.Call("SelectSingleNode", "/response/returnCode"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code.Get("Text"), Variant(" 0"));  // spacing kept
  EXPECT_EQ(code.Get("tagName"), Variant("returnCode"));
  EXPECT_TRUE(dom.Call("selectsinglenode", "/response/absent").IsNothing());

  Object services(dom.Call("SelectNodes", "/response/serviceList/service"));
  ASSERT_EQ(services.Get("length"), Variant(2));
  Object first(services.Item(0));
  Object children(first.Get("childNodes"));
  ASSERT_EQ(children.Get("length"), Variant(2));
  EXPECT_EQ(Object(children.Item(0)).Get("tagName"), Variant("siid"));
  EXPECT_EQ(Object(children.Item(1)).Get("Text"), Variant("账套 A"));  // text of all descendants

  Object second(services.Call("item", 1));
  Object secondChildren(second.Get("ChildNodes"));
  // The children here are siid, the CDATA name and the comment.
  ASSERT_EQ(secondChildren.Get("length"), Variant(3));  // blank text between elements is not a child
  EXPECT_EQ(Object(secondChildren.Item(1)).Get("Text"), Variant("B & C"));
  // The comment node has no tagName, so that member is not found. Item(3), one past the end, gives
  // Nothing rather than an error.
  EXPECT_EQ(ErrorCode([&] { Object(secondChildren.Item(2)).Get("tagName"); }), DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(secondChildren.Item(3).IsNothing());

  // Paths relative to a node, and predicates.
  EXPECT_EQ(Object(second.Call("SelectSingleNode", "siid")).Get("Text"), Variant("2"));
  // Only returnCode and returnMsg have a text child. serviceList holds only whitespace, which is
  // not a child node, so the count is 2. A path that matches nothing gives an empty list, not an
  // error.
  Object withText(dom.Call("SelectNodes", "/response/*[text()]"));
  EXPECT_EQ(withText.Get("length"), Variant(2));
  EXPECT_EQ(Object(dom.Call("SelectNodes", "/response/manager/*[text()]")).Get("length"), Variant(0));
}

TEST_F(XmlDocument, OnlyWellFormedTextLoads) {
  Object dom = CreateObject("Microsoft.XMLDOM");
  for (const char* text : {"", "<html><body>error</html>", "not xml", "<a></b>", "<a>1</a><b>2</b>"}) {
    EXPECT_EQ(dom.Call("Loadxml", text), Variant(false)) << text;
    // "<a>1</a><b>2</b>" would contain /a if it were partly kept, so this check also proves that
    // load left nothing behind.
    EXPECT_TRUE(dom.Call("SelectSingleNode", "/a").IsNothing());  // a failed load leaves the document empty
  }
  EXPECT_EQ(dom.Call("Loadxml", "<a>1</a>"), Variant(true));
  EXPECT_EQ(dom.Get("Text"), Variant("1"));
  // A malformed path raises some Error, whose exact code is not fixed here.
  EXPECT_NE(ErrorCode([&] { dom.Call("SelectNodes", "/a[["); }), S_OK);
}

TEST_F(XmlDocument, EntitiesAreNotExpandedAndNothingIsFetched) {
  app.Write("secret.txt", "TOP-SECRET");
  Object dom = CreateObject("Microsoft.XMLDOM");
  const std::string xxe = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + app.Path() +
                          "secret.txt\"><!ENTITY y \"inner\">]><r>a&x;b&y;c&amp;</r>";
  ASSERT_EQ(dom.Call("Loadxml", xxe), Variant(true));
  // "abc&" shows that x and y both contribute nothing, neither the file's contents nor "inner",
  // while the predefined &amp; still becomes "&".
  EXPECT_EQ(Object(dom.Call("SelectSingleNode", "/r")).Get("Text"), Variant("abc&"));

  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  // a is 10 characters, and each of b through j is ten references to the previous entity. Fully
  // expanded, j would be 10^9 copies of a, which is 10^10 characters.
  for (char e = 'b'; e <= 'j'; ++e) {
    std::string prev(1, static_cast<char>(e - 1));
    laughs += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&" + prev + ";";
    laughs += "\">";
  }
  laughs += "]><r>&j;</r>";
  // Refused, or loaded with nothing expanded.
  const bool loaded = dom.Call("Loadxml", laughs).ToBool();
  EXPECT_TRUE(!loaded || dom.Get("Text") == Variant(""));

  // An element holding 17 × 1024 × 1024 = 17,825,792 characters is refused as a whole, and Loadxml
  // returns false.
  EXPECT_EQ(dom.Call("Loadxml", "<a>" + std::string(17 * 1024 * 1024, 'x') + "</a>"), Variant(false));
}

}  // namespace
