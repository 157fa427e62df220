// The data file: the loose file, the packed trailer and its tool, and name look-ups.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/textcodec.h"
#include "datafile.h"
#include "plinth/errors.h"
#include "testsupport.h"
#include "zblock.h"

namespace zazevu {
namespace {

// The img value a;b;c is what TrailerRoundTrip reads back through an upper-case attribute name.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><Page1 img=\"a;b;c\"/></root>";

using testsupport::Deflate;
using testsupport::Le;

// A trailer built by hand, every part replaceable.
struct Trailer {
  // Fields left unset take the real sizes, so a default Trailer is valid; each case breaks one
  // part.
  std::string text = kXml;
  std::optional<int32_t> unpacked;
  std::string extra;  // bytes after the zlib stream inside the block
  std::optional<int32_t> blockLength;
  std::string name = kTrailerName;
  std::optional<int32_t> nameLength;
  size_t cutStream = 0;  // bytes cut from the end of the zlib stream

  // The block is the unpacked length, the stream and any extra bytes. The block's length follows
  // it, then the name, and the name's length comes last at the very end. Each length is written
  // with Le.
  std::string Bytes() const {
    std::string stream = Deflate(text);
    // A zlib stream ends with its 4-byte Adler-32 check sum, so cutStream 4 removes exactly that,
    // and 5 also cuts into the data.
    stream.resize(stream.size() - cutStream);
    const std::string block = Le(unpacked.value_or(static_cast<int32_t>(text.size()))) + stream + extra;
    return block + Le(blockLength.value_or(static_cast<int32_t>(block.size()))) + name +
           Le(nameLength.value_or(static_cast<int32_t>(name.size())));
  }
};

// Bytes placed before the trailer, where a library's own contents would be.
const std::string kLibraryImage(64, '\x7f');

class DataFile : public ::testing::Test {
 protected:
  // Every call writes the same lib.so, so each case in a loop replaces the previous one's file.
  std::string Library(const std::string& bytes) {
    const std::string path = app.Path() + "lib.so";
    testsupport::WriteFile(path, bytes);
    return path;
  }
  testsupport::AppFolder app;
};

TEST_F(DataFile, TrailerRoundTrip) {
  const common::TXmlDocument doc = LoadDataTrailer(Library(kLibraryImage + Trailer().Bytes()));
  EXPECT_EQ(doc.Root().Name(), "root");
  EXPECT_EQ(Attr(doc.Root().Children().at(0), "IMG"), "a;b;c");
}

// Every damaged form gets the same message naming the path. The trailer's name must match
// kTrailerName exactly, including case, unlike names inside the XML.
TEST_F(DataFile, DamagedTrailersLoadNothingAndSayTheFormatIsWrong) {
  auto with = [](auto change) {
    Trailer t;
    change(t);
    return t.Bytes();
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"three bytes", "abc"},
      {"no trailer", kLibraryImage},
      {"name in other case", kLibraryImage + with([](Trailer& t) { t.name = "sysdata.xml"; })},
      {"other name", kLibraryImage + with([](Trailer& t) { t.name = "Other.xml  "; })},
      {"name length too large", kLibraryImage + with([](Trailer& t) { t.nameLength = 1 << 30; })},
      {"name length negative", kLibraryImage + with([](Trailer& t) { t.nameLength = -11; })},
      {"name length short", kLibraryImage + with([](Trailer& t) { t.nameLength = 10; })},
      {"block length past the start", with([](Trailer& t) { t.blockLength = 100000; })},
      {"block length negative", kLibraryImage + with([](Trailer& t) { t.blockLength = -8; })},
      {"block length below four", kLibraryImage + with([](Trailer& t) { t.blockLength = 3; })},
      {"block length huge", kLibraryImage + with([](Trailer& t) { t.blockLength = 0x7fffffff; })},
      {"unpacked length too small", kLibraryImage + with([](Trailer& t) { t.unpacked = 10; })},
      {"unpacked length too large",
       kLibraryImage + with([](Trailer& t) { t.unpacked = static_cast<int32_t>(kXml.size()) + 1; })},
      {"unpacked length negative", kLibraryImage + with([](Trailer& t) { t.unpacked = -1; })},
      {"unpacked length above the cap", kLibraryImage + with([](Trailer& t) { t.unpacked = 0x7ffffff0; })},
      {"bytes after the stream", kLibraryImage + with([](Trailer& t) { t.extra = "xyz"; })},
      {"stream cut short", kLibraryImage + with([](Trailer& t) { t.cutStream = 5; })},
      {"stream without its check sum", kLibraryImage + with([](Trailer& t) { t.cutStream = 4; })},
      {"only the trailer's tail", Le(11) + std::string(kTrailerName) + Le(11)},
  };
  // A case that loads counts as a failure. A different exception type escapes and fails the test.
  for (const auto& c : cases) {
    const std::string path = Library(c.bytes);
    try {
      LoadDataTrailer(path);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const plinth::ETax& e) {
      EXPECT_EQ(std::string(e.what()), "文件(" + path + ")格式错误!") << c.what;
    }
  }
}

// A trailer that is intact but holds broken XML raises the XML reader's error, not the format
// message.
TEST_F(DataFile, BrokenXmlInATrailerIsTheReadersError) {
  Trailer t;
  t.text = "<root><open></root>";
  EXPECT_THROW(LoadDataTrailer(Library(kLibraryImage + t.Bytes())), common::EXmlError);
}

TEST_F(DataFile, AMissingLibraryIsAFileError) { EXPECT_THROW(LoadDataTrailer(app.Path() + "none.so"), plinth::ETax); }

TEST(InflateBlock, NeedsTheExactStream) {
  std::string out;
  // A block is the declared unpacked length followed by the stream. "ab" is too short to hold that
  // length.
  InflateDataBlock(Le(static_cast<int32_t>(kXml.size())) + Deflate(kXml), out, "x");
  EXPECT_EQ(out, kXml);
  EXPECT_THROW(InflateDataBlock("ab", out, "x"), plinth::ETax);
  EXPECT_THROW(InflateDataBlock(Le(5) + "not zlib", out, "x"), plinth::ETax);

  // Four bytes declaring the largest block, and a few more declaring more than a stream of
  // their size can inflate to: refused before anything of that size is made.
  for (const std::string& block : {Le(static_cast<int32_t>(kMaxUnpackedSize)), Le(1 << 23) + Deflate("x")}) {
    // Each block must be refused with the format message while memory grows by less than 4 MiB.
    // One declares kMaxUnpackedSize with no stream; the other declares 8 MiB (1 << 23) with the
    // stream of a single "x".
    const auto run = testsupport::RunInChild([&] {
      std::string target;
      try {
        InflateDataBlock(block, target, "x");
      } catch (const plinth::ETax& e) {
        return std::string(e.what()) == "文件(x)格式错误!";
      }
      return false;
    });
    EXPECT_TRUE(run.passed) << block.size();
    EXPECT_LT(run.peakGrowthKb, 4 * 1024) << block.size();
  }
}

// The loose file under Plugins/Zazevu is taken first. Once it is removed, the same call reads the
// trailer.
TEST_F(DataFile, LooseFileWinsOverTheTrailer) {
  app.Write("Plugins/Zazevu/SysData.xml", "<?xml version=\"1.0\"?><loose/>");
  const std::string lib = Library(kLibraryImage + Trailer().Bytes());
  EXPECT_EQ(LoadSysData(app.Path(), lib).Root().Name(), "loose");
  std::filesystem::remove(app.Path() + "Plugins/Zazevu/SysData.xml");
  EXPECT_EQ(LoadSysData(app.Path(), lib).Root().Name(), "root");
}

// The tool keeps the original bytes as a prefix and appends a trailer. A second run on the packed
// file fails and leaves the file byte for byte unchanged.
TEST_F(DataFile, ToolAppendsATrailerTheReaderTakesAndRefusesASecond) {
  const std::string lib = Library(kLibraryImage);
  const std::string xml = app.Path() + "SysData.xml";
  testsupport::WriteFile(xml, kXml);
  const std::string command = std::string(DATAPACK_TOOL) + " '" + lib + "' '" + xml + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFile(lib).substr(0, kLibraryImage.size()), kLibraryImage);
  EXPECT_EQ(LoadDataTrailer(lib).Root().Name(), "root");
  const std::string before = testsupport::ReadFile(lib);
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFile(lib), before);
}

// The appended trailer must not stop the dynamic loader from opening the library and finding
// CreatePlugin.
TEST_F(DataFile, ARealLibraryWithATrailerStillLoads) {
  const std::string lib = app.Path() + "Reckoner.so";
  std::filesystem::copy_file(RECKONER_FILE, lib);
  const std::string command = std::string(DATAPACK_TOOL) + " '" + lib + "' '" + SAMPLE_DATA_FILE + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "CreatePlugin"), nullptr);
  dlclose(handle);
  const common::TXmlDocument doc = LoadDataTrailer(lib);
  EXPECT_EQ(doc.Root().Name(), "Reckoner");
}

TEST(DataNames, GbkFilesAndNamesInAnyCase) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>"
      "<Root><Page caption=\"工资薪金\"><calccont><V><aaaaaa COMTYPE=\"edt\" comtype=\"cbb\"/></V></calccont>"
      "<Declare cName=\"免责声明\">≤</Declare></Page><CalcCont id=\"2\"/></Root>";
  for (const char* encoding : {"gb2312", "GBK"}) {
    // The first "gb2312" in the bytes is the one in the declaration. Replacing it tests both
    // encoding names on the same GBK bytes.
    std::string bytes = common::ToGbk(text);
    const size_t at = bytes.find("gb2312");
    bytes.replace(at, 6, encoding);
    const common::TXmlDocument doc = common::TXmlDocument::Parse(bytes);
    const common::TXmlElement page = FindFirst(doc.Root(), "PAGE");
    EXPECT_EQ(Attr(page, "Caption"), "工资薪金") << encoding;
    // Depth first: the page's own CalcCont comes before the root's later one.
    const common::TXmlElement calc = FindFirst(doc.Root(), "CalcCont");
    // The page's lower-case calccont has no id. Getting it here instead of the root's id 2 shows
    // the search is depth first and ignores case.
    EXPECT_EQ(Attr(calc, "id"), "");
    // With both COMTYPE and comtype present, the first one in the element, "edt", answers an
    // any-case look-up.
    EXPECT_EQ(Attr(FindFirst(calc, "aaaaaa"), "comType"), "edt");
    EXPECT_EQ(FindFirst(page, "declare").Text(), "≤");
    // A missing element comes back as one that tests false, not as an exception.
    EXPECT_FALSE(FindFirst(page, "missing"));
  }
}

TEST(DataNames, IntegerAttributes) {
  EXPECT_EQ(ToIntDef("120", 0), 120);
  EXPECT_EQ(ToIntDef(" -5 ", 0), -5);
  EXPECT_EQ(ToIntDef("12px", 0), 0);
  EXPECT_EQ(ToIntDef("", 7), 7);
  // Surrounding blanks are allowed. Trailing letters, empty text, and a value past the int32 range
  // (99999999999 > 2147483647) all give the default.
  EXPECT_EQ(ToIntDef("99999999999", 0), 0);
}

}  // namespace
}  // namespace zazevu
