// The sample pictures the build lays into the application folder.
#include <gtest/gtest.h>

#include <QImage>

#include "common/pngpack.h"
#include "common/uicontainer.h"
#include "plinth/files.h"
#include "testsupport.h"

namespace {

TEST(SamplePictures, TheBuiltPackHoldsTheFrameAndTheIcons) {
  const std::string app = testsupport::BuiltAppDir();
  common::TPngPack pack(app + "Pictures/");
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
  common::FreePngPack();
  {
    common::TUIContainer surface;
    surface.resize(800, 600);
    surface.show();
    surface.Rebuild();
    EXPECT_EQ(surface.BorderPixel, 2);
    EXPECT_EQ(surface.TitleHeight(), 16);
    EXPECT_EQ(surface.StatusHeight(), 22);
    EXPECT_EQ(surface.Composite.pixelColor(0, 0), surface.Composite.pixelColor(799, 599)) << "the border";
    EXPECT_NE(surface.Composite.pixelColor(400, 10), surface.Composite.pixelColor(0, 0));
  }
  common::FreePngPack();
  plinth::SetProgramDir("");
}

}  // namespace
