// Settings files, the XML document wrapper under them and the GB18030 text codec.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/consts.h"
#include "common/route.h"
#include "common/textcodec.h"
#include "common/xmldoc.h"
#include "plinth/errors.h"
#include "testsupport.h"

namespace {

using namespace common;

// GB18030 bytes of a few texts, spelled out so that the codec is checked, not trusted.
const std::string kGbZhongWen = "\xD6\xD0\xCE\xC4";            // 中文
const std::string kGbGongZuoTai = "\xB9\xA4\xD7\xF7\xCC\xA8";  // 工作台
const std::string kGbShuiWu = "\xCB\xB0\xCE\xF1";              // 税务
// Settings files written by these tests begin with this declaration, and the tests expect the
// exact same bytes to come back after each save.
const std::string kDeclGb = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// Lists only the bare names of the folder's direct entries. The tests compare the result with a
// single-name list, so the iterator's unspecified order never matters, and any temporary file left
// behind would show up as a second name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// ---- text codec ----

TEST(TextCodec, ConvertsBetweenUtf8AndGb18030) {
  // Each case is checked in both directions, so encoding and decoding have to agree byte for byte,
  // including on the empty string.
  struct Case {
    std::string utf8, gb;
  } cases[] = {
      {"中文", kGbZhongWen},
      {"工作台", kGbGongZuoTai},
      {"abc 123", "abc 123"},
      {"€", "\xA2\xE3"},
      {"😀", "\x94\x39\xFC\x36"},  // outside the BMP: a four-byte GB18030 sequence
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToGbk(c.utf8), c.gb) << c.utf8;
    EXPECT_EQ(FromGbk(c.gb), c.utf8) << c.utf8;
  }
}

// Decoding turns each undecodable GB byte into U+FFFD, whose UTF-8 form is EF BF BD. Encoding
// turns each byte that is not valid UTF-8 into "?".
TEST(TextCodec, BadInputIsReplacedNotFatal) {
  // A lone lead byte at the end and an invalid byte inside.
  EXPECT_EQ(FromGbk("a\xD6"), "a\xEF\xBF\xBD");
  EXPECT_EQ(FromGbk("\xFF" + kGbZhongWen), "\xEF\xBF\xBD中文");
  // Bytes that are no UTF-8.
  EXPECT_EQ(ToGbk("a\xFF"
                  "b"),
            "a?b");
  // The cut-off UTF-8 sequence has two bytes and yields two "?", one per byte, while the complete
  // character before it is still encoded.
  EXPECT_EQ(ToGbk("中\xE4\xB8"), "\xD6\xD0??");
}

// ---- XML document ----

TEST(XmlDocument, ElementApi) {
  // The root holds text on both sides of a comment, and two child names differ only in case.
  TXmlDocument doc = TXmlDocument::Parse(
      "<root a=\"1\" b='x &amp; y'>lead<!-- note --><First>one</First>tail<second/><first>two</first></root>");
  TXmlElement root = doc.Root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Name(), "root");
  // Only the element's own text nodes are joined. The comment and the children's text are left
  // out.
  EXPECT_EQ(root.Text(), "leadtail");  // own text only
  std::vector<TXmlElement> kids = root.Children();
  // The comment and the text nodes are not counted as children; only the three elements are.
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].Name(), "First");
  EXPECT_EQ(kids[1].Name(), "second");
  // Child names match without regard to case, and the first match in document order wins, so
  // "First" is found rather than "first".
  EXPECT_EQ(root.FirstChild("FIRST").Text(), "one");
  // A missing child is a null element that tests false. Its Text is empty instead of throwing, so
  // lookups can be chained.
  EXPECT_FALSE(root.FirstChild("third"));
  EXPECT_EQ(root.FirstChild("third").Text(), "");

  EXPECT_EQ(root.Attribute("b"), "x & y");
  EXPECT_TRUE(root.HasAttribute("a"));
  // Attribute names are case-sensitive, unlike child names.
  EXPECT_FALSE(root.HasAttribute("A"));
  EXPECT_EQ(root.Attribute("missing"), "");
  root.SetAttribute("a", "2");
  root.SetAttribute("c", "中\"<");
  using Attr = std::pair<std::string, std::string>;
  // The existing attribute is changed in place and the new one is added at the end, so document
  // order is kept.
  EXPECT_EQ(root.Attributes(), (std::vector<Attr>{{"a", "2"}, {"b", "x & y"}, {"c", "中\"<"}}));

  TXmlElement added = root.AppendChild("新");
  // The markup characters and the "]]>" sequence must be escaped when written; the round trip
  // below shows they are.
  added.SetText("a<b&c>]]>");
  EXPECT_EQ(root.Children().back().Text(), "a<b&c>]]>");
  // A name may not start with a digit or contain a space. Invalid names throw rather than produce
  // a broken document.
  EXPECT_THROW(root.AppendChild("1bad"), EXmlError);
  EXPECT_THROW(root.AppendChild("a b"), EXmlError);
  EXPECT_THROW(root.SetAttribute("no good", "x"), EXmlError);
  // A default-constructed element is null, and writing to it throws instead of doing nothing.
  EXPECT_THROW(TXmlElement().SetText("x"), EXmlError);

  // Everything survives a write and a new parse.
  TXmlDocument again = TXmlDocument::Parse(doc.Serialize(TXmlFormat::Compact));
  EXPECT_EQ(again.Root().FirstChild("新").Text(), "a<b&c>]]>");
  EXPECT_EQ(again.Root().Attribute("c"), "中\"<");
}

TEST(XmlDocument, TextThatXmlCannotHoldIsReplaced) {
  TXmlDocument doc("r");
  // The control character and the invalid byte are each replaced by U+FFFD, while CR LF and the
  // tab are legal in XML text and stay.
  doc.Root().SetText(
      "a\x01"
      "b\xFF"
      "c\r\nd\te");
  // The explicit length of 3 keeps the embedded NUL; without it the string would end at "x".
  doc.Root().SetAttribute("v", std::string("x\0y", 3));
  std::string bytes = doc.Serialize(TXmlFormat::Compact);
  TXmlDocument again = TXmlDocument::Parse(bytes);  // still well-formed
  EXPECT_EQ(again.Root().Text(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\r\nd\te");
  EXPECT_EQ(again.Root().Attribute("v"), "x\xEF\xBF\xBDy");
}

TEST(XmlDocument, SerializesBothFormatsExactly) {
  TXmlDocument doc("params");
  doc.Root().AppendChild("a").SetText("1");
  TXmlElement b = doc.Root().AppendChild("b");
  b.AppendChild("c").SetText("x\ny");
  doc.Root().AppendChild("empty");
  EXPECT_EQ(doc.Serialize(TXmlFormat::Compact),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><params><a>1</a><b><c>x\ny</c></b><empty/></params>");
  // The readable form uses CR LF line ends and a two-space indent, and the line feed inside the
  // text is also written as CR LF.
  EXPECT_EQ(doc.Serialize(TXmlFormat::Readable),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<params>\r\n  <a>1</a>\r\n  <b>\r\n    <c>x\r\ny</c>\r\n"
            "  </b>\r\n  <empty/>\r\n</params>\r\n");
  // A parser reads the line end inside the text back as a line feed.
  EXPECT_EQ(TXmlDocument::Parse(doc.Serialize(TXmlFormat::Readable)).Root().FirstChild("b").FirstChild("c").Text(),
            "x\ny");
  // The encoding argument only renames the declaration here, because the content is pure ASCII. An
  // encoding the writer does not support throws.
  EXPECT_EQ(doc.Serialize(TXmlFormat::Compact, "gbk"),
            "<?xml version=\"1.0\" encoding=\"gbk\"?><params><a>1</a><b><c>x\ny</c></b><empty/></params>");
  EXPECT_THROW(doc.Serialize(TXmlFormat::Compact, "ISO-8859-1"), EXmlError);
}

TEST(XmlDocument, GbDocumentsKeepTheirDeclarationAndBytes) {
  // For each spelling, the declared name comes back as written, including case. Text is read as
  // UTF-8 and written back as the original GB bytes, but the declaration is re-quoted with double
  // quotes.
  for (std::string decl : {"gb2312", "GBK", "gb18030"}) {
    std::string bytes =
        "<?xml version=\"1.0\" encoding='" + decl + "'?><r x=\"" + kGbShuiWu + "\">" + kGbZhongWen + "</r>";
    TXmlDocument doc = TXmlDocument::Parse(bytes);
    EXPECT_EQ(doc.Encoding(), decl);
    EXPECT_EQ(doc.Root().Text(), "中文");
    EXPECT_EQ(doc.Root().Attribute("x"), "税务");
    EXPECT_EQ(doc.Serialize(TXmlFormat::Compact),
              "<?xml version=\"1.0\" encoding=\"" + decl + "\"?><r x=\"" + kGbShuiWu + "\">" + kGbZhongWen + "</r>");
  }
  // A GBK character beyond GB2312 (U+4E02, bytes 81 40) reads as well.
  EXPECT_EQ(TXmlDocument::Parse(kDeclGb + "<r>\x81\x40</r>").Root().Text(), "\xE4\xB8\x82");
}

TEST(XmlDocument, BadInputGivesClearErrors) {
  try {
    // The file name given here only labels errors. The message must quote it and name the line of
    // the mismatched closing tag.
    TXmlDocument::Parse("<r>\n<a></b>\n</r>", TXmlDocument::kDefaultMaxSize, "x.xml");
    FAIL() << "no error";
  } catch (const EXmlError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("\"x.xml\""), std::string::npos) << what;
    EXPECT_NE(what.find("line 2"), std::string::npos) << what;
  }
  // An empty input and an input with no root element are both errors.
  EXPECT_THROW(TXmlDocument::Parse(""), EXmlError);
  EXPECT_THROW(TXmlDocument::Parse("just text"), EXmlError);
  try {
    TXmlDocument::Parse(kDeclGb + "<r>\xFF\xFF</r>");  // no GB18030 bytes
    ADD_FAILURE() << "no error";
  } catch (const EXmlError& e) {
    EXPECT_NE(std::string(e.what()).find("conversion failed"), std::string::npos) << e.what();
  }
  // The document is 3 + 100 + 4 = 107 bytes, so a limit of 64 refuses it and a limit of exactly
  // 107 accepts it: the bound is inclusive.
  EXPECT_THROW(TXmlDocument::Parse("<r>" + std::string(100, 'x') + "</r>", 64), EXmlError);
  EXPECT_NO_THROW(TXmlDocument::Parse("<r>" + std::string(100, 'x') + "</r>", 107));
  // A missing file throws the XML error type, not a filesystem exception.
  EXPECT_THROW(TXmlDocument::LoadFromFile("/nonexistent/dir/x.xml"), EXmlError);
}

TEST(XmlDocument, LoadFromFileHonoursTheSizeBound) {
  testsupport::AppFolder app;
  // The file is 1007 bytes: refused under a 500-byte bound, accepted under the default one.
  app.Write("Config/big.xml", "<r>" + std::string(1000, 'x') + "</r>");
  EXPECT_THROW(TXmlDocument::LoadFromFile(app.Path() + "Config/big.xml", 500), EXmlError);
  // The path is found despite the lowercase folder, the uppercase name and the backslash.
  EXPECT_EQ(TXmlDocument::LoadFromFile(app.Path() + R"(config\BIG.xml)").Root().Text().size(), 1000u);
}

// Hostile documents: entities are never expanded and nothing outside is read.
TEST(XmlDocument, EntityExpansionBombIsNotExpanded) {
  // Each lolN holds ten copies of lol(N-1), so lol9 would expand to 10^9 copies of "lol", about
  // three billion bytes.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE params [<!ENTITY lol \"lol\">";
  bomb += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += prev;
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
  }
  bomb += "]><params><a>&lol9;</a><b>ok</b></params>";
  try {
    TXmlDocument doc = TXmlDocument::Parse(bomb);
    EXPECT_EQ(doc.Root().FirstChild("a").Text(), "");
    EXPECT_EQ(doc.Root().FirstChild("b").Text(), "ok");
    // Output barely longer than the input proves that nothing was expanded.
    EXPECT_LT(doc.Serialize(TXmlFormat::Compact).size(), bomb.size() + 200);
  } catch (const EXmlError& e) {
    // Refusing the document is just as safe.
    EXPECT_NE(std::string(e.what()).find("entity"), std::string::npos) << e.what();
  }
}

TEST(XmlDocument, ExternalEntitiesAndDtdsAreNotLoaded) {
  testsupport::AppFolder app;
  app.Write("secret.txt", "SECRET");
  app.Write("evil.dtd", "<!ENTITY leak \"LEAKED\">");
  const std::string secret = "file://" + app.Path() + "secret.txt";
  const std::string dtd = "file://" + app.Path() + "evil.dtd";

  // The SYSTEM entity names the secret file. Its reference must come out empty, and the secret
  // must appear nowhere in the output.
  std::string general = "<!DOCTYPE params [<!ENTITY xxe SYSTEM \"" + secret + "\">]><params><k>&xxe;</k></params>";
  TXmlDocument doc = TXmlDocument::Parse(general);
  EXPECT_EQ(doc.Root().FirstChild("k").Text(), "");
  EXPECT_EQ(doc.Serialize(TXmlFormat::Compact).find("SECRET"), std::string::npos);

  // The parameter entity is not read, so "leak" stays undeclared: refused.
  std::string parameter = "<!DOCTYPE params [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><params><k>&leak;</k></params>";
  // The parameter entity is not resolved, so the use of the undeclared "leak" is refused.
  EXPECT_THROW(TXmlDocument::Parse(parameter), EXmlError);

  // The external DTD is not read either; the reference stays a reference.
  std::string external = "<!DOCTYPE params SYSTEM \"" + dtd + "\"><params><k>&leak;</k></params>";
  // With an external DTD that is not read, the undeclared reference is accepted and comes out
  // empty.
  TXmlDocument d = TXmlDocument::Parse(external);
  EXPECT_EQ(d.Root().FirstChild("k").Text(), "");
  EXPECT_EQ(d.Serialize(TXmlFormat::Compact).find("LEAKED"), std::string::npos);

  // The same through a settings file.
  app.Write("Config/SysConfig.Xml", general);
  TXmlConfig cfg;
  // The file written above is the one GetSysConfigFile names under this app folder.
  cfg.LoadFromFile(GetSysConfigFile());
  EXPECT_EQ(cfg.ReadString("k"), "");
}

// ---- settings files ----

class XmlConfigTest : public ::testing::Test {
 protected:
  // Declared before file, so the folder exists by the time file is built from its path.
  testsupport::AppFolder app;
  std::string file = app.Path() + "Config/SysConfig.Xml";
};

TEST_F(XmlConfigTest, ChineseRoundTripInAGb2312File) {
  app.Write("Config/SysConfig.Xml", kDeclGb + "<params><app_title>" + kGbZhongWen + "</app_title></params>");
  TXmlConfig cfg;
  cfg.LoadFromFile(file);
  EXPECT_EQ(cfg.ReadString("app_title"), "中文");
  // Each write saves at once, with no separate call to Save. A document parsed from a file is
  // saved compact, in GB18030 bytes, under its own declaration.
  cfg.WriteString("bench_title", "工作台");
  // Parsed from the file: written compact, GB18030 bytes, declaration unchanged.
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"), kDeclGb + "<params><app_title>" + kGbZhongWen +
                                                  "</app_title><bench_title>" + kGbGongZuoTai +
                                                  "</bench_title></params>");
  TXmlConfig again;
  again.LoadFromFile(file);
  EXPECT_EQ(again.ReadString("bench_title"), "工作台");
  EXPECT_EQ(again.ReadString("app_title"), "中文");
}

TEST_F(XmlConfigTest, NewDocumentIsWrittenReadable) {
  TXmlConfig cfg;
  // A missing file is not an error: the object starts an empty document and writes nothing until a
  // value is written.
  cfg.LoadFromFile(file);
  EXPECT_FALSE(app.Exists("Config/SysConfig.Xml"));  // nothing written at load
  std::filesystem::create_directories(app.Path() + "Config");
  EXPECT_FALSE(app.Exists("Config/SysConfig.Xml"));
  cfg.WriteString("app_title", "税务");
  cfg.WriteInteger("app_type", 3);
  // A document started fresh is saved in the readable form with CR LF line ends, under the GB
  // declaration.
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"), kDeclGb + "\r\n<params>\r\n  <app_title>" + kGbShuiWu +
                                                  "</app_title>\r\n  <app_type>3</app_type>\r\n</params>\r\n");
  // Saved through a temporary file that is gone afterwards.
  EXPECT_EQ(FilesIn(app.Path() + "Config"), std::vector<std::string>{"SysConfig.Xml"});
}

TEST_F(XmlConfigTest, ParsedReadableDocumentIsWrittenCompact) {
  app.Write("Config/SysConfig.Xml", kDeclGb + "\n<params>\n  <a>1</a>\n  <b>2</b>\n</params>\n");
  TXmlConfig cfg;
  cfg.LoadFromFile(file);
  cfg.WriteInteger("b", 5);
  // The whitespace between elements from the parsed file is not kept, so the save is compact.
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"), kDeclGb + "<params><a>1</a><b>5</b></params>");
}

TEST_F(XmlConfigTest, KeysMatchWithoutRegardToCase) {
  app.Write("Config/SysConfig.Xml", kDeclGb + "<params><app_title>T</app_title><app_type>7</app_type></params>");
  TXmlConfig cfg;
  // The path lookup ignores case, just as the keys do.
  cfg.LoadFromFile(app.Path() + R"(config\sysconfig.xml)");  // the file name too
  EXPECT_EQ(cfg.ReadString("APP_TITLE"), "T");
  EXPECT_EQ(cfg.ReadInteger("App_Type"), 7);
  // The existing element takes the value and keeps its own spelling of the name, rather than a
  // second element being added.
  cfg.WriteString("APP_TITLE", "U");  // the existing element takes it
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"),
            kDeclGb + "<params><app_title>U</app_title><app_type>7</app_type></params>");
  EXPECT_EQ(FilesIn(app.Path() + "Config"), std::vector<std::string>{"SysConfig.Xml"});
}

TEST_F(XmlConfigTest, IntegerAndFloatReadRules) {
  TXmlConfig cfg;
  cfg.LoadFromFile(file);  // missing: a new document, nothing saved
  struct Case {
    const char* text;
    int32_t integer;
    double real;
  } cases[] = {
      {"42", 42, 42.0},
      {"-7", -7, -7.0},
      {"+3", 3, 3.0},
      {"2147483647", 2147483647, 2147483647.0},
      {"-2147483648", INT32_MIN, -2147483648.0},
      {"2147483648", 0, 2147483648.0},
      {"abc", 0, 0.0},
      {"12abc", 0, 0.0},
      {"", 0, 0.0},
      {" 5", 0, 0.0},
      {"0x10", 0, 0.0},
      {"1.5", 0, 1.5},
      {"1,5", 0, 1.5},  // the first "," is the decimal point
      {"1,5,6", 0, 0.0},
      {"1.5,6", 0, 0.0},
      {"-0,25", 0, -0.25},
      {"1e3", 0, 1000.0},
      {"inf", 0, 0.0},
      {"nan", 0, 0.0},
  };
  for (const auto& c : cases) {
    // The one element "v" is reused for every case. Appending each time would add duplicates, and
    // FirstChild would keep reading the first one.
    TXmlElement v = cfg.Root().FirstChild("v");
    if (!v) v = cfg.Root().AppendChild("v");
    // Text set through Root is not saved, which is why the file still does not exist at the end.
    v.SetText(c.text);
    // An integer must be plain decimal text with an optional sign, within int32. Overflow, a
    // leading space, hex and any trailing text all read as 0. A float takes one "," as the decimal
    // point and an exponent, while a second separator, "inf" and "nan" read as 0.
    EXPECT_EQ(cfg.ReadInteger("v"), c.integer) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(cfg.ReadFloat("v"), c.real) << '"' << c.text << '"';
  }
  EXPECT_FALSE(app.Exists("Config/SysConfig.Xml"));
}

TEST_F(XmlConfigTest, MissingFileAndKeysGiveDefaults) {
  TXmlConfig cfg;
  cfg.LoadFromFile(file);
  EXPECT_EQ(cfg.ReadString("app_title"), "");
  EXPECT_EQ(cfg.ReadInteger("app_type"), 0);
  EXPECT_EQ(cfg.ReadFloat("rate"), 0.0);
  // Even a missing file gives a root named "params".
  EXPECT_EQ(cfg.Root().Name(), "params");
}

TEST_F(XmlConfigTest, WritesKeepNumbersAndDefaults) {
  app.Write("Config/SysConfig.Xml", kDeclGb + "<params/>");
  TXmlConfig cfg;
  cfg.LoadFromFile(file);
  // An empty string is written as a self-closing element.
  cfg.WriteString("s", "");
  cfg.WriteInteger("i", 0);
  cfg.WriteInteger("m", INT32_MIN);
  // Floats are written in the shortest form that reads back exactly: "0.1" and "-2.5e-07", the
  // latter with a two-digit exponent.
  cfg.WriteFloat("f", 0.1);
  cfg.WriteFloat("g", -2.5e-7);
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"),
            kDeclGb + "<params><s/><i>0</i><m>-2147483648</m><f>0.1</f><g>-2.5e-07</g></params>");
  TXmlConfig again;
  again.LoadFromFile(file);
  EXPECT_EQ(again.ReadFloat("f"), 0.1);
  EXPECT_EQ(again.ReadFloat("g"), -2.5e-7);
  EXPECT_EQ(again.ReadInteger("m"), INT32_MIN);
}

TEST_F(XmlConfigTest, UnparsableFileIsNeverOverwritten) {
  const std::string broken = kDeclGb + "<params><app_title>x</app_title>";  // cut off
  app.Write("Config/SysConfig.Xml", broken);
  TXmlConfig cfg;
  // A file that fails to parse leaves the object readable, with defaults, but every write and Save
  // then throws the file-format error naming the path.
  EXPECT_THROW(cfg.LoadFromFile(file), EXmlError);
  EXPECT_EQ(cfg.ReadString("app_title"), "");
  const std::string expected = plinth::FormatText(SFileFormatError, {file});
  for (auto write :
       std::vector<std::function<void()>>{[&] { cfg.WriteString("app_title", "y"); }, [&] { cfg.WriteInteger("n", 1); },
                                          [&] { cfg.WriteFloat("f", 1.0); }, [&] { cfg.Save(); }}) {
    try {
      write();
      ADD_FAILURE() << "the write went through";
    } catch (const plinth::ETax& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  // The broken file stays byte for byte as it was, and no temporary file is left beside it.
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"), broken);
  EXPECT_EQ(FilesIn(app.Path() + "Config"), std::vector<std::string>{"SysConfig.Xml"});

  // Loading a good file again makes the object writable again.
  app.Write("Config/UserConfig.Xml", kDeclGb + "<params/>");
  // Loading a file that parses clears the refusal.
  cfg.LoadFromFile(app.Path() + "Config/UserConfig.Xml");
  EXPECT_NO_THROW(cfg.WriteString("a", "b"));
}

TEST_F(XmlConfigTest, OversizedFileIsRefusedAndNeverOverwritten) {
  // Well-formed, but far above what a settings file holds: refused before parsing, in
  // little memory, and kept on disk.
  std::string big = kDeclGb + "<params><app_title>x</app_title>";
  // Padding by the whole limit guarantees the file is over the bound however the size is counted;
  // the 3 MiB element makes it large.
  big.append(TXmlConfig::kMaxFileSize, ' ');
  big += "<pad>" + std::string(3 * 1024 * 1024, 'p') + "</pad></params>";
  app.Write("Config/SysConfig.Xml", big);
  // The load runs in a child process, so its peak memory growth can be measured. The lambda
  // returns false if no error was thrown.
  const auto run = testsupport::RunInChild([&] {
    TXmlConfig cfg;
    try {
      cfg.LoadFromFile(file);
    } catch (const EXmlError& e) {
      return std::string(e.what()).find("too large") != std::string::npos && cfg.ReadString("app_title").empty();
    }
    return false;
  });
  EXPECT_TRUE(run.passed);
  // Staying under 16 MiB shows the file was refused by size before its contents were parsed.
  EXPECT_LT(run.peakGrowthKb, 16 * 1024);
  TXmlConfig cfg;
  EXPECT_THROW(cfg.LoadFromFile(file), EXmlError);
  EXPECT_THROW(cfg.WriteString("app_title", "y"), plinth::ETax);
  // Compared with EXPECT_TRUE, so a mismatch does not print both multi-megabyte strings.
  EXPECT_TRUE(app.Read("Config/SysConfig.Xml") == big) << "the file is left as it was";
}

TEST_F(XmlConfigTest, SaveIntoAMissingFolderFailsClearly) {
  TXmlConfig cfg;
  // A missing Config folder is not created: the save throws and leaves no folder behind.
  cfg.LoadFromFile(file);  // Config/ does not exist
  EXPECT_THROW(cfg.WriteString("a", "b"), plinth::ETax);
  EXPECT_FALSE(app.Exists("Config"));
}

TEST_F(XmlConfigTest, SaveKeepsTheFilesPermissions) {
  app.Write("Config/SysConfig.Xml", kDeclGb + "<params/>");
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  TXmlConfig cfg;
  cfg.LoadFromFile(file);
  cfg.WriteString("a", "b");
  // The file keeps mode 0640 even though it is saved through a temporary file.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
}

// The process-wide objects: only this test touches them, since they live for the run.
TEST(ProcessSettings, MadeOnceLoadedOnceAndAParseErrorLeavesOnlyTheFirstCall) {
  testsupport::AppFolder app;
  const std::string broken = kDeclGb + "<params><app_title>";
  app.Write("Config/SysConfig.Xml", broken);
  app.Write("Config/UserConfig.Xml", kDeclGb + "<params><bench_bg>" + kGbZhongWen + ".png</bench_bg></params>");

  // Only the first call reports the parse error. Later calls return the same object, which holds
  // defaults and refuses writes.
  EXPECT_THROW(SysConfig(), EXmlError);
  TXmlConfig* sys = nullptr;
  ASSERT_NO_THROW(sys = &SysConfig());
  EXPECT_EQ(sys, &SysConfig());
  EXPECT_EQ(sys->FileName(), GetSysConfigFile());
  EXPECT_EQ(sys->ReadString("app_title"), "");
  EXPECT_THROW(sys->WriteString("app_title", "x"), plinth::ETax);
  // The refused writes left the broken file untouched.
  EXPECT_EQ(app.Read("Config/SysConfig.Xml"), broken);

  TXmlConfig& user = UserConfig();
  EXPECT_EQ(user.ReadString("bench_bg"), "中文.png");
  // Never reloaded: a later change of the file is not seen.
  app.Write("Config/UserConfig.Xml", kDeclGb + "<params><bench_bg>other.png</bench_bg></params>");
  // The user settings are loaded once and cached, so the same object comes back and still holds
  // the old value.
  EXPECT_EQ(&UserConfig(), &user);
  EXPECT_EQ(UserConfig().ReadString("bench_bg"), "中文.png");
}

}  // namespace
