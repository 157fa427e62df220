// The sample pictures the build lays into the application folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plinth/files.h"
#include "surface/picture.h"
#include "surface/pngpack.h"
#include "surface/uicontainer.h"
#include "testsupport.h"

namespace {

TEST(SamplePictures, TheBuiltPackHoldsTheFrameAndTheIcons) {
  const std::string app = testsupport::BuiltAppDir();
  surface::TPngPack pack(app + "Pictures/");
  pack.LoadFile(app + "Config/pngs.sys");

  struct Expect {
    const char* name;
    QSize size;
  };
  for (const Expect& e : std::vector<Expect>{{"border_dot.png", {2, 2}},
                                             {"top_c.png", {8, 16}},
                                             {"bottom_c.png", {8, 22}},
                                             {"close_01.png", {30, 15}},
                                             {"close_02.png", {30, 15}},
                                             {"nor_01.png", {30, 15}},
                                             {"nor_02.png", {30, 15}},
                                             {"max_01.png", {30, 15}},
                                             {"max_02.png", {30, 15}},
                                             {"min_01.png", {30, 15}},
                                             {"min_02.png", {30, 15}},
                                             {"ico_calc_01.png", {48, 48}},
                                             {"ico_calc_02.png", {48, 48}},
                                             {"ico_apps_02.png", {48, 48}}}) {
    const QImage* image = pack.TakePNG(e.name);
    ASSERT_NE(image, nullptr) << e.name;
    EXPECT_EQ(image->size(), e.size) << e.name;
  }
  const int packed = pack.Count();
  ASSERT_NE(pack.TakePNG("bg.png"), nullptr);
  EXPECT_EQ(pack.Count(), packed) << "bg.png comes from the pack";
  ASSERT_NE(pack.TakePNG("bench_bg.png"), nullptr) << "the bench background lies in Pictures/";
  EXPECT_EQ(pack.Count(), packed + 1);
}

TEST(SamplePictures, TheDeskSurfaceRendersWithThem) {
  plinth::SetProgramDir(testsupport::BuiltAppDir());
  surface::FreePngPack();
  {
    surface::TUIContainer container;
    container.resize(800, 600);
    container.show();
    container.Rebuild();
    EXPECT_EQ(container.BorderPixel, 2);
    EXPECT_EQ(container.TitleHeight(), 16);
    EXPECT_EQ(container.StatusHeight(), 22);
    EXPECT_EQ(container.Composite.pixelColor(0, 0), container.Composite.pixelColor(799, 599)) << "the border";
    EXPECT_NE(container.Composite.pixelColor(400, 10), container.Composite.pixelColor(0, 0));
  }
  surface::FreePngPack();
  plinth::SetProgramDir("");
}

// Whether any of Qt's image plug-ins is mapped into this process.
bool ImagePluginsLoaded() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/imageformats/") != std::string::npos) return true;
  return false;
}

// Asked to detect a format, Qt loads every image plug-in (GIF, ICO, JPEG and libjpeg) and
// asks each about the picture. The desk's PNG and BMP pictures are read without them. Run
// in a process of its own, so that nothing else has loaded them before.
TEST(SamplePictures, AreReadWithoutLoadingImagePlugins) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string app = testsupport::BuiltAppDir();
  EXPECT_EXIT(
      {
        surface::TPngPack pack(app + "Pictures/");
        pack.LoadFile(app + "Config/pngs.sys");
        const bool read =
            pack.Count() > 0 && pack.TakePNG("ico_calc_01.png") &&
            !surface::ReadPictureFile(QString::fromStdString(app + "Pictures/PgSkin.bmp"), "bmp").isNull() &&
            !surface::ReadPictureFile(QString::fromStdString(app + "Pictures/bench_bg.png")).isNull();
        std::exit(!read ? 2 : ImagePluginsLoaded() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A picture that is not what its name's suffix says is still read by its contents, as before.
TEST(SamplePictures, APictureUnderAnotherFormatsNameIsStillRead) {
  const std::string app = testsupport::BuiltAppDir();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pictures-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string misnamed = (folder / "skin.bmp").string();
  std::filesystem::copy_file(app + "Pictures/bench_bg.png", misnamed,
                             std::filesystem::copy_options::overwrite_existing);
  const QImage expected(QString::fromStdString(app + "Pictures/bench_bg.png"));
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(surface::ReadPictureFile(QString::fromStdString(misnamed)), expected);
  std::filesystem::remove_all(folder);
}

}  // namespace
