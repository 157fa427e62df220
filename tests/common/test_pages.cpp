// Pictures whose pixels are a mapping of their own.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <vector>

#include "common/pages.h"

namespace {

// Whether the system still maps the page holding the address.
bool Mapped(const void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  if (mincore(start, page, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

TEST(MappedImage, LinesAndPixelsAreThoseOfAnOrdinaryPicture) {
  struct Case {
    int w, h;
    QImage::Format format;
  };
  const std::vector<Case> cases{{1, 1, QImage::Format_RGB32},   {801, 3, QImage::Format_RGB32},
                                {3, 5, QImage::Format_RGB888},  {5, 2, QImage::Format_Grayscale8},
                                {13, 4, QImage::Format_RGB16},   {640, 480, QImage::Format_ARGB32_Premultiplied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
    QImage mapped = common::NewMappedImage(c.w, c.h, c.format);
    const QImage ordinary(c.w, c.h, c.format);
    ASSERT_FALSE(mapped.isNull());
    EXPECT_EQ(mapped.size(), ordinary.size());
    EXPECT_EQ(mapped.format(), ordinary.format());
    EXPECT_EQ(mapped.bytesPerLine(), ordinary.bytesPerLine());
    mapped.fill(Qt::white);
    mapped.setPixelColor(c.w - 1, c.h - 1, Qt::black);  // the last pixel lies inside the mapping
    EXPECT_EQ(mapped.pixelColor(c.w - 1, c.h - 1), QColor(Qt::black));
    if (c.w * c.h > 1) EXPECT_EQ(mapped.pixelColor(0, 0), QColor(Qt::white));
  }
  EXPECT_TRUE(common::NewMappedImage(0, 10, QImage::Format_RGB32).isNull());
  EXPECT_TRUE(common::NewMappedImage(10, -1, QImage::Format_RGB32).isNull());
}

// The pixels go back to the system when the last copy of the picture goes; a copy that is
// changed gets pixels of its own and leaves the mapped ones as they were.
TEST(MappedImage, ThePagesGoBackWithTheLastCopy) {
  QImage picture = common::NewMappedImage(800, 600, QImage::Format_RGB32);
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
