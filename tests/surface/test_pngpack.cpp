// The picture pack: the pack file, lookup, loose pictures and damaged packs.
#include <QBuffer>
#include <filesystem>

#include "plinth/errors.h"
#include "surface/pngpack.h"
#include "surface_fixture.h"

using pngpack::TPackPicture;
using surface::TPngPack;
using namespace surfacetest;

namespace {

constexpr const char* kLoadLocation = "TPngPack.LoadFile(AFile: string)";
constexpr const char* kTakeLocation = "TPngPack.TakePNG(ARelaFile: string; bReload: Boolean = False): TPNGObject";

// Each test gets its own application folder `app` with an empty `Pictures/` inside it. The
// process-wide pack is freed before and after every test, so no test can see a pack that another
// test loaded through `PngPack()`.
class PngPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide pack is freed first, because a pack left by an earlier test would hold its
    // pictures. `Pictures/` is created because a pack whose folder does not exist has an empty
    // `BaseFolder()`, as WithoutABaseFolderNamesResolveAsGiven shows.
    surface::FreePngPack();
    std::filesystem::create_directories(Pictures());
  }
  void TearDown() override { surface::FreePngPack(); }

  // Writes the bytes under the app folder and returns the full path. The default name is the file
  // the process-wide pack loads, so writing it sets up `PngPack()`. Writing the same name again
  // replaces the earlier file.
  std::string WritePackFile(const std::string& bytes, const std::string& name = "Config/pngs.sys") {
    app.Write(name, bytes);
    return app.Path() + name;
  }
  std::string Pictures() const { return app.Path() + "Pictures/"; }

  testsupport::AppFolder app;
};

// The three pictures have different sizes and colours, so a picture matched to the wrong name or
// index would fail. The second name holds non-ASCII characters and a backslash.
TEST_F(PngPackTest, RoundTripKeepsNamesOrderAndPictures) {
  const std::string file = WritePackFile(pngpack::BuildPackFile(
      {{"top_c.png", Png(Qt::red, 5, 7)}, {"图标\\新.png", Png(Qt::green, 2, 3)}, {"bg.png", Png(Qt::blue, 9, 1)}}));
  TPngPack pack(Pictures());
  pack.LoadFile(file);

  ASSERT_EQ(pack.Count(), 3);
  EXPECT_EQ(pack.Name(0), "top_c.png");
  EXPECT_EQ(pack.Name(1), "图标\\新.png") << "names are stored in the Chinese code page and read back";
  EXPECT_EQ(pack.Name(2), "bg.png");
  EXPECT_EQ(pack.Picture(0).size(), QSize(5, 7));
  EXPECT_EQ(pack.Picture(1).pixelColor(1, 2), QColor(Qt::green));
  QImage* blue = pack.TakePNG("bg.png");
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->pixelColor(8, 0), QColor(Qt::blue));
  // `TakePNG` returns a pointer into the pack's own list, so it compares equal to `&Picture(1)`.
  // Callers may keep that pointer for as long as the pack lives.
  EXPECT_EQ(pack.TakePNG("图标\\新.png"), &pack.Picture(1)) << "the same object every time";
}

// The three names differ only in case. Every lookup gets red, the first of them, and a found name
// is not added to the list again.
TEST_F(PngPackTest, LookupIgnoresCaseAndTheFirstOfEqualNamesWins) {
  const std::string file = WritePackFile(pngpack::BuildPackFile(
      {{"top_c.png", Png(Qt::red)}, {"TOP_C.PNG", Png(Qt::green)}, {"Top_C.png", Png(Qt::blue)}}));
  TPngPack pack(Pictures());
  pack.LoadFile(file);
  for (const char* name : {"Top_C.png", "top_c.png", "TOP_C.png"}) {
    QImage* image = pack.TakePNG(name);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::red)) << name;
  }
  EXPECT_EQ(pack.Count(), 3) << "a lookup adds nothing";
}

// Names of only spaces and tabs give `nullptr` instead of raising the missing-file error that
// `TakePNG` gives for other names not found, and they add nothing to the list.
TEST_F(PngPackTest, BlankNamesGiveNothing) {
  TPngPack pack(Pictures());
  for (const char* name : {"", " ", "  \t "}) EXPECT_EQ(pack.TakePNG(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(pack.Count(), 0);
}

// A pack with zero pictures loads without error. After that, pictures come from `Pictures/`, found
// there without regard to case.
TEST_F(PngPackTest, AnEmptyPackServesLoosePicturesAndKeepsThem) {
  const std::string file = WritePackFile(pngpack::BuildPackFile({}));
  app.Write("Pictures/loose.png", Png(Qt::yellow, 3, 3));
  TPngPack pack(Pictures());
  pack.LoadFile(file);
  EXPECT_EQ(pack.Count(), 0);

  QImage* loose = pack.TakePNG("LOOSE.png");
  ASSERT_NE(loose, nullptr) << "the file system is searched without case too";
  EXPECT_EQ(loose->pixelColor(0, 0), QColor(Qt::yellow));
  EXPECT_EQ(pack.Count(), 1);
  EXPECT_EQ(pack.Name(0), "LOOSE.png") << "kept under the name as requested";

  // With the file deleted, the later lookup can only succeed from the list, so getting the same
  // pointer back shows the disk is not read again.
  std::filesystem::remove(app.Path() + "Pictures/loose.png");
  EXPECT_EQ(pack.TakePNG("loose.png"), loose) << "served from the list once loaded";
}

// Without a reload, a packed name never reaches the disk. With `bReload` true, the file in
// `Pictures/` is decoded into the same `QImage`, so pointers handed out earlier see the new
// pixels.
TEST_F(PngPackTest, PackedPicturesWinOverLooseFilesUnlessReloaded) {
  const std::string file = WritePackFile(pngpack::BuildPackFile({{"bg.png", Png(Qt::red)}}));
  app.Write("Pictures/bg.png", Png(Qt::green));
  TPngPack pack(Pictures());
  pack.LoadFile(file);

  QImage* bg = pack.TakePNG("bg.png");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->pixelColor(0, 0), QColor(Qt::red));

  EXPECT_EQ(pack.TakePNG("bg.png", true), bg) << "reloaded in place";
  EXPECT_EQ(bg->pixelColor(0, 0), QColor(Qt::green));

  app.Write("Pictures/bg.png", Png(Qt::blue));
  pack.TakePNG("bg.png", true);
  EXPECT_EQ(bg->pixelColor(0, 0), QColor(Qt::blue)) << "a changed file shows at the next reload";

  std::filesystem::remove(app.Path() + "Pictures/bg.png");
  EXPECT_EQ(pack.TakePNG("bg.png", true), bg) << "without a file the cached picture stays";
  EXPECT_EQ(bg->pixelColor(0, 0), QColor(Qt::blue));
}

// `QImage::cacheKey` changes whenever the image's data is replaced or modified. An equal key after
// reloading unchanged bytes therefore shows that the held picture was left as it was.
TEST_F(PngPackTest, AReloadOfAnUnchangedFileKeepsThePictureAndAChangedOneReplacesIt) {
  app.Write("Pictures/back.png", Png(Qt::green, 4, 4));
  TPngPack pack(Pictures());
  QImage* back = pack.TakePNG("back.png");
  ASSERT_NE(back, nullptr);
  const qint64 decoded = back->cacheKey();

  EXPECT_EQ(pack.TakePNG("back.png", true), back);
  EXPECT_EQ(back->cacheKey(), decoded) << "the same bytes were decoded again";
  EXPECT_EQ(back->pixelColor(0, 0), QColor(Qt::green));

  // Other bytes of the same length: read anew.
  const std::string green = Png(Qt::green, 4, 4);
  std::string red = Png(Qt::red, 4, 4);
  // Guards the premise: only equal lengths show that the pack compares the contents and not just
  // the file size.
  ASSERT_EQ(red.size(), green.size());
  app.Write("Pictures/back.png", red);
  EXPECT_EQ(pack.TakePNG("back.png", true), back);
  EXPECT_NE(back->cacheKey(), decoded);
  EXPECT_EQ(back->pixelColor(0, 0), QColor(Qt::red));

  // A file that became damaged is still reported, whatever was read before.
  app.Write("Pictures/back.png", "not a picture");
  // A reload of a damaged file raises `EUI` even though good pictures were read from that name
  // before, and the red pixels stay in place.
  EXPECT_THROW(pack.TakePNG("back.png", true), plinth::EUI);
  EXPECT_EQ(back->pixelColor(0, 0), QColor(Qt::red));
  // And the good bytes written back are read again.
  app.Write("Pictures/back.png", green);
  // The last good read was red, so the green bytes differ from it and replace it. The failed read
  // in between leaves nothing that would make them count as unchanged.
  pack.TakePNG("back.png", true);
  EXPECT_EQ(back->pixelColor(0, 0), QColor(Qt::green));
}

// Run twice because a failure is not remembered: the second call searches the disk again and
// raises the same message. The path in the message is the base folder plus the name.
TEST_F(PngPackTest, AMissingLoosePictureRaisesEveryTimeAndIsNotKept) {
  TPngPack pack(Pictures());
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      pack.TakePNG("none.png");
      FAIL() << "no error";
    } catch (const plinth::EUI& e) {
      EXPECT_STREQ(e.what(), ("文件(" + Pictures() + "none.png)不存在！").c_str());
      EXPECT_EQ(e.Location(), kTakeLocation);
    }
  }
  EXPECT_EQ(pack.Count(), 0);
}

// A file that exists but does not decode as a PNG raises the format message, not the missing-file
// one, and is not added to the list.
TEST_F(PngPackTest, ALooseFileThatIsNoPngRaisesAFormatError) {
  app.Write("Pictures/bad.png", "not a picture");
  TPngPack pack(Pictures());
  try {
    pack.TakePNG("bad.png");
    FAIL() << "no error";
  } catch (const plinth::EUI& e) {
    EXPECT_STREQ(e.what(), ("文件(" + Pictures() + "bad.png)格式错误!").c_str());
  }
  EXPECT_EQ(pack.Count(), 0);
}

// The folder does not exist, so `BaseFolder()` is empty and names are used as given. An absolute
// path finds its file, while a relative one is looked for as is and the message shows the bare
// name.
TEST_F(PngPackTest, WithoutABaseFolderNamesResolveAsGiven) {
  TPngPack pack(app.Path() + "NoSuchFolder/");
  EXPECT_EQ(pack.BaseFolder(), "");
  app.Write("elsewhere/p.png", Png(Qt::cyan));
  QImage* image = pack.TakePNG(app.Path() + "elsewhere/p.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::cyan));
  try {
    pack.TakePNG("relative.png");
    FAIL() << "no error";
  } catch (const plinth::EUI& e) {
    EXPECT_STREQ(e.what(), "文件(relative.png)不存在！");
  }
}

// `LoadFile` raises `ETax`, unlike the `EUI` from `TakePNG`, and leaves the list it held before
// untouched.
TEST_F(PngPackTest, AMissingPackFileRaisesAndKeepsTheList) {
  const std::string file = WritePackFile(pngpack::BuildPackFile({{"a.png", Png(Qt::red)}}));
  TPngPack pack(Pictures());
  pack.LoadFile(file);
  const std::string missing = app.Path() + "Config/none.sys";
  try {
    pack.LoadFile(missing);
    FAIL() << "no error";
  } catch (const plinth::ETax& e) {
    EXPECT_STREQ(e.what(), ("文件(" + missing + ")不存在！").c_str());
    EXPECT_EQ(e.Location(), kLoadLocation);
  }
  EXPECT_EQ(pack.Count(), 1);
}

// ---- damaged packs -------------------------------------------------------------------

std::string Int32(int32_t v) {
  // Encoded through `pngpack::AppendInt32`, so the byte order is the one the pack reader expects.
  std::string s;
  pngpack::AppendInt32(s, v);
  return s;
}

// The counted `std::string` constructor keeps the magic's full size, including any zero bytes in
// it.
std::string Magic() { return std::string(surface::kPngPackMagic, surface::kPngPackMagicSize); }

// A block: U as given, then the payload's real zlib stream.
std::string BlockWithSize(int32_t u, const std::string& payload) {
  // `CompressBlock` starts with its four-byte size `U`. Dropping those bytes and putting `u` in
  // front lets a case lie about the payload size while keeping a valid zlib stream.
  return Int32(u) + pngpack::CompressBlock(payload).substr(4);
}

// One payload record: an int32 name length, the name, an int32 PNG length, then the PNG bytes. A
// payload is an int32 count followed by that many records.
std::string Record(const std::string& name, const std::string& png) {
  return Int32(static_cast<int32_t>(name.size())) + name + Int32(static_cast<int32_t>(png.size())) + png;
}

struct DamagedPack {
  const char* what;
  std::string bytes;
  int picturesLeft;  // -1: the list keeps what it held before
};

// Cases with -1 fail before any picture is taken, so the earlier list stays. The others fail while
// records are read: the list has already been replaced, and records read before the fault are
// kept. For example, count 5 with two good records leaves 2.
std::vector<DamagedPack> DamagedPacks() {
  const std::string good = Record("a.png", Png(Qt::red));
  const std::string payload = Int32(1) + good;
  // `block` includes its size prefix. The cases that corrupt the outer length or the stream start
  // from it.
  const std::string block = pngpack::CompressBlock(payload);
  return {
      {"empty file", "", -1},
      {"shorter than the magic", "Vestrum", -1},
      {"wrong magic", "Vestrum-Tix" + Int32(static_cast<int32_t>(block.size())) + block, -1},
      {"magic without length", Magic() + "\x01\x00", -1},
      {"block length past the end", Magic() + Int32(static_cast<int32_t>(block.size()) + 1) + block, -1},
      {"negative block length", Magic() + Int32(-5) + block, -1},
      {"huge block length", Magic() + Int32(0x7FFFFFFF) + block, -1},
      {"block too short for its size", Magic() + Int32(2) + block, -1},
      {"negative payload size", pngpack::WrapBlock(BlockWithSize(-1, payload)), -1},
      {"payload size beyond what the stream holds", pngpack::WrapBlock(BlockWithSize(2'000'000'000, payload)), -1},
      {"payload size larger than the stream inflates to",
       pngpack::WrapBlock(BlockWithSize(static_cast<int32_t>(payload.size()) + 1, payload)), -1},
      {"stream that is no zlib", pngpack::WrapBlock(Int32(100) + std::string(40, 'x')), -1},
      {"stream cut short", pngpack::WrapBlock(block.substr(0, block.size() - 8)), -1},
      {"count beyond the records", pngpack::WrapBlock(pngpack::CompressBlock(Int32(5) + good + good)), 2},
      {"name length past the end", pngpack::WrapBlock(pngpack::CompressBlock(Int32(2) + good + Int32(1000) + "b.png")),
       1},
      {"negative name length", pngpack::WrapBlock(pngpack::CompressBlock(Int32(2) + good + Int32(-1) + "b.png")), 1},
      {"picture length past the end",
       pngpack::WrapBlock(pngpack::CompressBlock(Int32(2) + good + Int32(5) + "b.png" + Int32(100000) + "x")), 1},
      {"negative picture length",
       pngpack::WrapBlock(pngpack::CompressBlock(Int32(1) + Int32(5) + "b.png" + Int32(-100) + "x")), 0},
      {"picture that is no PNG",
       pngpack::WrapBlock(pngpack::CompressBlock(Int32(2) + good + Record("b.png", "GIF89a......"))), 1},
  };
}

// Each case first loads a three-picture pack, then the damaged one. Every case must raise the
// format message with the load location and leave `picturesLeft` pictures in the list.
TEST_F(PngPackTest, DamagedPacksRaiseFormatErrorsWithoutReadingPastTheEnd) {
  const std::string before =
      WritePackFile(pngpack::BuildPackFile({{"x.png", Png(Qt::red)}, {"y.png", Png(Qt::red)}, {"z.png", Png(Qt::red)}}),
                    "Config/before.sys");
  for (const DamagedPack& c : DamagedPacks()) {
    SCOPED_TRACE(c.what);
    TPngPack pack(Pictures());
    pack.LoadFile(before);
    // An exact-size heap copy, so that any read past the end is seen by the sanitizers.
    const std::string file = WritePackFile(c.bytes, "Config/damaged.sys");
    try {
      pack.LoadFile(file);
      ADD_FAILURE() << "no error";
    } catch (const plinth::ETax& e) {
      EXPECT_STREQ(e.what(), ("文件(" + file + ")格式错误!").c_str());
      EXPECT_EQ(e.Location(), kLoadLocation);
    }
    // -1 means the three earlier pictures `x`, `y` and `z` remain.
    EXPECT_EQ(pack.Count(), c.picturesLeft < 0 ? 3 : c.picturesLeft);
    if (c.picturesLeft < 0) {
      EXPECT_EQ(pack.Name(0), "x.png");
    } else if (c.picturesLeft > 0) {
      // `a.png` first shows the list was replaced by the records read before the fault.
      EXPECT_EQ(pack.Name(0), "a.png");
    }
  }
}

// The trailing bytes are never read. A count of 0 or below reads no records, yet it still empties
// the list loaded before it.
TEST_F(PngPackTest, BytesAfterTheBlockAreIgnoredAndAZeroCountLoadsNothing) {
  const std::string file = WritePackFile(pngpack::BuildPackFile({{"a.png", Png(Qt::red)}}) + "trailing bytes");
  TPngPack pack(Pictures());
  pack.LoadFile(file);
  EXPECT_EQ(pack.Count(), 1);

  for (int32_t count : {0, -3}) {
    pack.LoadFile(WritePackFile(pngpack::WrapBlock(pngpack::CompressBlock(Int32(count) + "ignored"))));
    EXPECT_EQ(pack.Count(), 0) << count;
  }
}

// The block is read as far as U says: what the stream or the block holds beyond U bytes of
// payload is never looked at.
TEST_F(PngPackTest, TheBlockIsReadOnlyAsFarAsItsPayload) {
  const std::string payload = pngpack::BuildPayload({{"a.png", Png(Qt::red)}, {"b.png", Png(Qt::blue)}});
  const std::string block = pngpack::CompressBlock(payload);
  const std::string longer = pngpack::CompressBlock(payload + "more of the stream");
  // Each case still loads both pictures: bytes after the stream, a stream longer than `U`, and the
  // four-byte Adler-32 checksum that ends a zlib stream either cut off or wrong.
  const struct {
    const char* what;
    std::string block;
  } cases[] = {
      {"bytes after the stream", block + "trailing"},
      {"a stream that goes on past the payload", Int32(static_cast<int32_t>(payload.size())) + longer.substr(4)},
      {"a stream without its check sum", block.substr(0, block.size() - 4)},
      {"a wrong check sum", block.substr(0, block.size() - 4) + "\xff\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    TPngPack pack(Pictures());
    pack.LoadFile(WritePackFile(pngpack::WrapBlock(c.block)));
    EXPECT_EQ(pack.Count(), 2) << c.what;
  }
}

// A small PNG file declaring a large picture: rows of zeros compress to almost nothing.
std::string BombPng(int side) {
  // An all-zero grayscale picture. Quality 0 asks Qt's PNG writer for its strongest compression,
  // so a large picture takes only a little space in the file.
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 0);
  return bytes.toStdString();
}

// At 4 bytes a pixel, one 5600 x 5600 picture takes 125,440,000 bytes, and 24 take 3,010,560,000.
// The pack must stop with a format error once the next picture would pass `kMaxDecodedSize`.
TEST_F(PngPackTest, DecodedSizeIsCappedBeforeDecoding) {
  // 24 pictures of 5600 x 5600 in a pack of kilobytes would take three gigabytes decoded;
  // one picture beyond the cap is refused before it is decoded.
  const std::string bomb = BombPng(5600);
  std::vector<TPackPicture> pictures;
  for (int i = 0; i < 24; ++i) pictures.push_back({"big" + std::to_string(i) + ".png", bomb});
  const std::string packFile = pngpack::BuildPackFile(pictures);
  // Under 2 MiB on disk: the compressed size says nothing of the decoded size.
  ASSERT_LT(packFile.size(), 2u * 1024 * 1024);
  const std::string file = WritePackFile(packFile);
  const std::string huge = BombPng(3000);
  app.Write("Pictures/huge.png", huge);
  // The body runs in another process. Its result and peak memory growth come back in `run`, so a
  // broken cap cannot exhaust the test process itself.
  const auto run = testsupport::RunInChild([&] {
    TPngPack pack(Pictures());
    try {
      pack.LoadFile(file);
      return false;
    } catch (const plinth::ETax& e) {
      if (std::string(e.what()) != "文件(" + file + ")格式错误!") return false;
    }
    // Loose pictures count too: with the pictures held, this one no longer fits.
    try {
      pack.TakePNG("huge.png");
      return false;
    } catch (const plinth::EUI& e) {
      return std::string(e.what()).find("格式错误") != std::string::npos &&
             static_cast<size_t>(pack.Count()) * 5600 * 5600 * 4 <= TPngPack::kMaxDecodedSize;
    }
  });
  EXPECT_TRUE(run.passed);
  // Peak growth under twice the cap shows that oversize pictures were refused before they were
  // decoded, not after.
  EXPECT_LT(run.peakGrowthKb, long{2} * TPngPack::kMaxDecodedSize / 1024);

  // The pack's own pictures freed, the cap holds room again.
  TPngPack pack(Pictures());
  pack.LoadFile(WritePackFile(pngpack::BuildPackFile({{"a.png", Png(Qt::red)}})));
  // A fresh pack holding one small picture has room for 3000 x 3000 x 4 = 36,000,000 bytes, the
  // same picture the full pack refused.
  EXPECT_EQ(pack.TakePNG("huge.png")->size(), QSize(3000, 3000));
}

// ---- the process-wide pack -----------------------------------------------------------

// Loaded on the first call, or loaded ahead on a thread of its own and taken over by the
// first call: the same pack, the same errors.
TEST_F(PngPackTest, TheProcessWidePackLoadsConfigPngsSys) {
  // This is `Config/pngs.sys`, the file the process-wide pack loads. Its base folder is expected
  // to be the app folder's `Pictures/`.
  WritePackFile(pngpack::BuildPackFile({{"top_c.png", Png(Qt::red)}}));
  app.Write("Pictures/loose.png", Png(Qt::green));
  for (const bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "preloaded" : "loaded on first use");
    // Freed so that each round starts with no pack held, whether loaded directly or ahead.
    surface::FreePngPack();
    if (preload) surface::PreloadPngPack();
    surface::TPngPack& pack = surface::PngPack();
    EXPECT_EQ(&surface::PngPack(), &pack);
    EXPECT_EQ(pack.Count(), 1);
    EXPECT_EQ(pack.BaseFolder(), app.Path() + "Pictures/");
    ASSERT_NE(pack.TakePNG("top_c.png"), nullptr);
    EXPECT_EQ(pack.TakePNG("top_c.png")->pixelColor(0, 0), QColor(Qt::red));
    ASSERT_NE(pack.TakePNG("loose.png"), nullptr);
    // A preload while a pack is held neither replaces it nor loads the file again.
    surface::PreloadPngPack();
    EXPECT_EQ(&surface::PngPack(), &pack) << "a held pack is not loaded again";
  }
}

// The first call raises the load error, whether it was raised on the preload thread or directly.
// Later calls return an empty pack that still serves loose files.
TEST_F(PngPackTest, WithoutPngsSysTheFirstCallRaisesAndLaterOnesServeLooseFiles) {
  app.Write("Pictures/loose.png", Png(Qt::green));
  for (const bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "preloaded" : "loaded on first use");
    surface::FreePngPack();
    if (preload) surface::PreloadPngPack();
    try {
      surface::PngPack();
      ADD_FAILURE() << "no error";
    } catch (const plinth::ETax& e) {
      EXPECT_STREQ(e.what(), ("文件(" + app.Path() + "Config/pngs.sys)不存在！").c_str());
      EXPECT_EQ(e.Location(), kLoadLocation);
    }
    surface::TPngPack& pack = surface::PngPack();
    EXPECT_EQ(pack.Count(), 0);
    ASSERT_NE(pack.TakePNG("loose.png"), nullptr);
  }
}

// The pack file is rewritten after the free, and two pictures are then expected. So a load running
// ahead when `FreePngPack` is called must not be handed to the next call, which loads the file
// again.
TEST_F(PngPackTest, APackFreedWhileItIsLoadedAheadIsLoadedAgainOnTheNextCall) {
  WritePackFile(pngpack::BuildPackFile({{"top_c.png", Png(Qt::red)}}));
  surface::PreloadPngPack();
  surface::FreePngPack();
  WritePackFile(pngpack::BuildPackFile({{"a.png", Png(Qt::blue)}, {"b.png", Png(Qt::blue)}}));
  EXPECT_EQ(surface::PngPack().Count(), 2);
}

}  // namespace
