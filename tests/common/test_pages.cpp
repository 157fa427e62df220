// Large pictures whose pixels are a mapping of their own.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/pages.h"

namespace {

// Whether the system maps the page holding the address.
bool Mapped(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  if (mincore(start, page, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// Small pictures are ordinary ones, large ones mappings: either way their lines and pixels
// are those of an ordinary picture of the same size and format.
TEST(LargeImage, LinesAndPixelsAreThoseOfAnOrdinaryPicture) {
  struct Case {
    int w, h;
    QImage::Format format;
  };
  const std::vector<Case> cases{{1, 1, QImage::Format_RGB32},        {801, 3, QImage::Format_RGB32},
                                {800, 600, QImage::Format_RGB32},    {1001, 700, QImage::Format_RGB888},
                                {1203, 999, QImage::Format_RGB16},   {2000, 1500, QImage::Format_ARGB32_Premultiplied},
                                {4099, 257, QImage::Format_Grayscale8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
    QImage large = common::NewLargeImage(c.w, c.h, c.format);
    const QImage ordinary(c.w, c.h, c.format);
    ASSERT_FALSE(large.isNull());
    EXPECT_EQ(large.size(), ordinary.size());
    EXPECT_EQ(large.format(), ordinary.format());
    EXPECT_EQ(large.bytesPerLine(), ordinary.bytesPerLine());
    large.fill(Qt::white);
    large.setPixelColor(c.w - 1, c.h - 1, Qt::black);  // the last pixel lies inside the memory
    EXPECT_EQ(large.pixelColor(c.w - 1, c.h - 1), QColor(Qt::black));
    if (c.w * c.h > 1) {
      EXPECT_EQ(large.pixelColor(0, 0), QColor(Qt::white));
    }
  }
  EXPECT_TRUE(common::NewLargeImage(0, 10, QImage::Format_RGB32).isNull());
  EXPECT_TRUE(common::NewLargeImage(10, -1, QImage::Format_RGB32).isNull());
}

// The pixels go back to the system when the last copy of the picture goes; a copy that is
// changed gets pixels of its own and leaves the others as they were.
TEST(LargeImage, ThePagesGoBackWithTheLastCopy) {
  QImage picture = common::NewLargeImage(800, 600, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const uchar* pixels = picture.constBits();
  ASSERT_TRUE(Mapped(pixels));

  QImage changed = picture;
  changed.setPixelColor(0, 0, Qt::blue);
  EXPECT_NE(changed.constBits(), pixels);
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::red));

  QImage shared = picture;
  picture = QImage();
  EXPECT_TRUE(Mapped(pixels)) << "a copy still uses the pixels";
  shared = QImage();
  EXPECT_FALSE(Mapped(pixels));
  EXPECT_FALSE(Mapped(pixels + 800 * 600 * 4 - 1));
}

}  // namespace
