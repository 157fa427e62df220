// The contrast measure that the dialogs' text tests rely on.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include "contrast.h"

using testsupport::ContrastRatio;
using testsupport::MeasureTextContrast;

TEST(Contrast, RatiosOfKnownColourPairs) {
  struct Case {
    QColor a, b;
    double ratio;
  };
  // Reference values of the accessibility guidelines' formula.
  const Case cases[] = {
      {Qt::black, Qt::white, 21.0},         {Qt::white, Qt::white, 1.0},          {QColor("#777777"), Qt::white, 4.48},
      {QColor("#767676"), Qt::white, 4.54}, {QColor("#0000ff"), Qt::white, 8.59}, {QColor("#ff0000"), Qt::white, 4.00},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
    // The ratio must not depend on which colour comes first, and here the two orders must agree
    // exactly, not just within the tolerance.
    EXPECT_DOUBLE_EQ(ContrastRatio(c.a, c.b), ContrastRatio(c.b, c.a));
  }
}

TEST(Contrast, TextDrawnOnABackgroundMeasuresItsOwnColour) {
  // Three inks of differing darkness on one light fill; the string mixes Latin and CJK glyphs so
  // thin and dense strokes both reach the measure.
  for (const QColor& ink : {QColor("#777777"), QColor("#1a5fb4"), QColor("#cc0000")}) {
    QImage picture(200, 40, QImage::Format_RGB32);
    picture.fill(QColor("#f4f8fc"));
    QPainter p(&picture);
    QFont font;
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(4, 4, 190, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("HIlT 提示 忘记密码"));
    p.end();
    // The whole picture is measured, so margins of pure fill are part of the region.
    const auto measured = MeasureTextContrast(picture, picture.rect());
    // The fill colour must come back exactly as the background.
    EXPECT_EQ(measured.background, QColor("#f4f8fc"));
    // The ink's own ratio against the fill must come back within 0.05, whatever shades the glyph
    // edges add.
    EXPECT_NEAR(measured.ratio, ContrastRatio(ink, QColor("#f4f8fc")), 0.05) << ink.name().toStdString();
  }
  QImage blank(20, 20, QImage::Format_RGB32);
  blank.fill(Qt::white);
  // A region with nothing but background measures as the background against itself, which is ratio
  // 1.
  EXPECT_DOUBLE_EQ(MeasureTextContrast(blank, blank.rect()).ratio, 1.0);
}
