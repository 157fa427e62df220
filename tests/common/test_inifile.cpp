// INI files: reading, section tests and writes that keep the rest of the file, GB18030 text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/inifile.h"
#include "common/textcodec.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace common;

namespace {

class Ini : public ::testing::Test {
 protected:
  // File joins app.Path() and the name directly, and FolderEntries sorts the names so comparisons
  // do not depend on directory order.
  std::string File(const std::string& name = "state.ini") const { return app.Path() + name; }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::AppFolder app;
};

TEST_F(Ini, MissingFile) {
  EXPECT_EQ(IniReadString(File(), "S", "k"), "");
  EXPECT_FALSE(IniSectionExists(File(), "S"));
  EXPECT_FALSE(fs::exists(File())) << "reading does not create the file";
}

TEST_F(Ini, Reads) {
  app.Write("state.ini",
            "top=before any section\r\n"
            "[Main]\r\n"
            "  Size = 1024  \r\n"
            ";Size=commented\r\n"
            "Quoted=\"with blanks \"\r\n"
            "Single='x'\r\n"
            "Half=\"open\r\n"
            "Expr=a=b=c\n"
            "Empty=\n"
            "[ Other ]\n"
            "size=7\n"
            "[main]\n"
            "later=the first section of a name counts\n"
            "[Last]");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Section and key names match regardless of case, and blanks around keys, values and section
  // names are dropped. One pair of matching quotes is removed, while a lone quote stays. The value
  // runs from the first '='. Keys before any section and commented lines are not found. Of [Main]
  // and [main], only the first answers, so "later" reads empty.
  const Case cases[] = {
      {"MAIN", "size", "1024"},  {"Main", "Quoted", "with blanks "},
      {"Main", "Single", "x"},   {"Main", "Half", "\"open"},
      {"Main", "Expr", "a=b=c"}, {"Main", "Empty", ""},
      {"Main", "top", ""},       {"Main", ";Size", ""},
      {"other", "Size", "7"},    {"Main", "later", ""},
      {"Nope", "size", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IniReadString(File(), c.section, c.key), c.value) << c.section << "/" << c.key;
  // A section with no keys, like [Last] at the end without a line break, still exists; a key name
  // is not a section.
  EXPECT_TRUE(IniSectionExists(File(), "other"));
  EXPECT_TRUE(IniSectionExists(File(), "LAST")) << "a section without keys exists";
  EXPECT_FALSE(IniSectionExists(File(), "Size"));
}

TEST_F(Ini, WritesKeepTheRestOfTheFile) {
  // Writing to a missing file creates it, with CRLF lines.
  EXPECT_TRUE(IniWriteString(File(), "Down", "Part", "3"));
  EXPECT_EQ(app.Read("state.ini"), "[Down]\r\nPart=3\r\n") << "file and section are created";

  const std::string original =
      "; kept as it is\n"
      "[Down]\n"
      "part=3\n"
      "Url=http://x\n"
      "\n"
      "[Other]\n"
      "A=1";
  app.Write("state.ini", original);
  // An existing key is updated in place, keeping its spelling ("part") and the file's LF lines. A
  // new key goes after the section's last key, before its blank line, and a missing section is
  // appended at the end. The last line without a line break ("A=1") gets a CRLF before the next
  // key.
  EXPECT_TRUE(IniWriteString(File(), "down", "PART", "4"));
  EXPECT_TRUE(IniWriteString(File(), "Down", "New", "n"));
  EXPECT_TRUE(IniWriteString(File(), "Other", "B", "2"));
  EXPECT_TRUE(IniWriteString(File(), "Third", "C", "3"));
  EXPECT_EQ(app.Read("state.ini"),
            "; kept as it is\n"
            "[Down]\n"
            "part=4\n"
            "Url=http://x\n"
            "New=n\r\n"
            "\n"
            "[Other]\n"
            "A=1\r\n"
            "B=2\r\n"
            "[Third]\r\n"
            "C=3\r\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"state.ini"}) << "no temporary file is left";
}

TEST_F(Ini, AWriteAfterALastLineWithoutLineFeedReadsBack) {
  // A last line that ends in nothing or in a lone CR must not swallow what is written after it.
  for (const char* original : {"junk", "junk\r", "\r\r\r\x1a[\r", "[Down]\r\nPart=1\r"}) {
    // Each original is replaced, then two sections are written; the first value must still read
    // back after the second write.
    app.Write("state.ini", original);
    EXPECT_TRUE(IniWriteString(File(), "Down", "States", "98")) << original;
    EXPECT_EQ(IniReadString(File(), "Down", "States"), "98") << original;
    EXPECT_TRUE(IniWriteString(File(), "Other", "K", "v")) << original;
    EXPECT_EQ(IniReadString(File(), "Other", "K"), "v") << original;
    EXPECT_EQ(IniReadString(File(), "Down", "States"), "98") << original;
  }
}

TEST_F(Ini, ChineseTextIsGb18030OnDisk) {
  EXPECT_TRUE(IniWriteString(File(), "升级", "名称", "个税计算器"));
  const std::string bytes = app.Read("state.ini");
  // ToGbk gives the expected bytes on disk, and reading decodes them back to the same string.
  EXPECT_EQ(bytes, ToGbk("[升级]\r\n名称=个税计算器\r\n"));
  EXPECT_EQ(IniReadString(File(), "升级", "名称"), "个税计算器");

  // A file written by another program in the Chinese code page, whose characters hold the
  // bytes of "]" (0x5D) and "\" (0x5C) as their second byte.
  const std::string gbk = ToGbk("[指揮]\r\n乗=D:\\廬\\\r\n");
  ASSERT_EQ(gbk.substr(1, 4), "\xD6\xB8\x93\x5D");
  // The section and key must still be found and rewritten despite those second bytes, and the file
  // must be written back in the same code page.
  app.Write("gbk.ini", gbk);
  EXPECT_TRUE(IniSectionExists(File("gbk.ini"), "指揮"));
  EXPECT_EQ(IniReadString(File("gbk.ini"), "指揮", "乗"), "D:\\廬\\");
  EXPECT_TRUE(IniWriteString(File("gbk.ini"), "指揮", "乗", "x"));
  EXPECT_EQ(app.Read("gbk.ini"), ToGbk("[指揮]\r\n乗=x\r\n"));
}

TEST_F(Ini, RefusedWrites) {
  // Blank and empty file names return false, and a path into a missing folder throws
  // EIniFileException.
  EXPECT_FALSE(IniWriteString("   ", "S", "k", "v"));
  EXPECT_FALSE(IniWriteString("", "S", "k", "v"));
  EXPECT_THROW(IniWriteString(app.Path() + "no/such/folder/x.ini", "S", "k", "v"), EIniFileException);
  EXPECT_TRUE(FolderEntries().empty()) << "nothing was written anywhere";
}

}  // namespace

TEST_F(Ini, AFileChangedOnDiskIsReadAgain) {
  // Rewritten in place with the same size, at once and after its times were set back: the
  // parsed file kept from the first read must not answer for the new text.
  app.Write("state.ini", "[S]\r\nk=1\r\n");
  // A read follows each change, including one after the file's time is set back an hour, so a
  // cached parse keyed only on size or time would answer wrongly.
  EXPECT_EQ(IniReadString(File(), "S", "k"), "1");
  app.Write("state.ini", "[S]\r\nk=2\r\n");
  EXPECT_EQ(IniReadString(File(), "S", "k"), "2");
  const auto old = fs::last_write_time(File()) - std::chrono::hours(1);
  fs::last_write_time(File(), old);
  EXPECT_EQ(IniReadString(File(), "S", "k"), "2");
  app.Write("state.ini", "[S]\r\nk=3\r\n");
  fs::last_write_time(File(), old);
  EXPECT_EQ(IniReadString(File(), "S", "k"), "3");
  EXPECT_TRUE(IniWriteString(File(), "S", "k", "4"));
  EXPECT_EQ(IniReadString(File(), "S", "k"), "4");
}

TEST_F(Ini, AFileAboveTheSizeCapIsRefusedWithoutReadingIt) {
  // Blank lines cost the most per byte; a file just above the cap and one of many
  // megabytes are both refused as damaged, in little memory, and never rewritten.
  for (const size_t size : {kIniMaxFileSize + 1, size_t{8} * 1024 * 1024}) {
    // The header "[Down]\r\nStates=1\r\n" is 18 bytes (8 + 10), followed by size line feeds, so
    // the file holds size + 18 bytes, which is checked at the end.
    app.Write("state.ini", "[Down]\r\nStates=1\r\n" + std::string(size, '\n'));
    // The reads run in a child that reports its result and its peak memory growth. All three reads
    // and the section test must throw, and each read's message must contain the format-error text.
    const auto run = testsupport::RunInChild([&] {
      bool refused = true;
      for (int i = 0; i < 3; ++i) {
        try {
          (void)IniReadString(File(), "Down", "States");
          refused = false;
        } catch (const EIniFileException& e) {
          refused = refused && std::string(e.what()).find("格式错误") != std::string::npos;
        }
      }
      try {
        (void)IniSectionExists(File(), "Down");
        refused = false;
      } catch (const EIniFileException&) {
      }
      return refused;
    });
    EXPECT_TRUE(run.passed) << size;
    // The growth stays under 32 MiB even for the 8 MiB file, so the file is refused before it is
    // read whole.
    EXPECT_LT(run.peakGrowthKb, 32 * 1024) << size;
    EXPECT_THROW(IniWriteString(File(), "Down", "States", "98"), EIniFileException) << size;
    EXPECT_EQ(fs::file_size(File()), size + 18) << "the file is left as it was";
  }
}
