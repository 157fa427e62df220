// The desk program's fonts: the font configuration read on a thread of its own while the
// desk is built, and the faces the desk's texts are drawn in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "app_exception.h"
#include "font_warmup.h"

namespace {

// The first installed stand-in for "宋体", in the substitution list's lower case; empty
// when none is installed.
QString InstalledStandIn() {
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : QFont::substitutes(QStringLiteral("宋体")))
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  return {};
}

TEST(FontWarmUp, RunsAndIsWaitedFor) {
  desk::TFontWarmUp warmUp;
  EXPECT_TRUE(warmUp.Wait());
  EXPECT_TRUE(warmUp.Wait()) << "a second wait returns at once";
}

// Started after the application's font substitutions, as the program does: the desk's
// texts then resolve "宋体" on the main thread to the first installed stand-in.
TEST(FontWarmUp, TheMainThreadStillGetsTheStandInOfTheDesksFont) {
  desk::InitApplication(*qApp);
  const QString expected = InstalledStandIn();
  if (expected.isEmpty()) GTEST_SKIP() << "none of the stand-ins for 宋体 is installed";

  {
    desk::TFontWarmUp warmUp;
    ASSERT_TRUE(warmUp.Wait());
  }
  for (const bool bold : {false, true}) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setBold(bold);
    EXPECT_EQ(QFontInfo(font).family().compare(expected, Qt::CaseInsensitive), 0)
        << QFontInfo(font).family().toStdString() << ", bold " << bold;
    const QFontMetrics metrics(font);
    EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("税务")), metrics.horizontalAdvance(QStringLiteral("税")));
  }
}

// Widgets and pictures without a font of their own (the tab strip draws its captions on a
// picture) draw Chinese in the face the desk's own texts use, not in a fallback that the
// system's locale picks (which opened a second face of the same font file, with Japanese
// forms of the characters).
TEST(DeskFonts, TextsWithoutAFontOfTheirOwnUseTheDesksChineseFace) {
  desk::InitApplication(*qApp);
  const QString expected = InstalledStandIn();
  if (expected.isEmpty()) GTEST_SKIP() << "none of the stand-ins for 宋体 is installed";

  QImage picture(200, 20, QImage::Format_RGB32);
  QPainter painter(&picture);
  EXPECT_EQ(painter.font(), QApplication::font());
  EXPECT_EQ(QFontInfo(painter.font()).family().compare(expected, Qt::CaseInsensitive), 0)
      << QFontInfo(painter.font()).family().toStdString();
  // The Chinese characters come from that face itself, not from a fallback.
  const QRawFont face = QRawFont::fromFont(painter.font(), QFontDatabase::SimplifiedChinese);
  EXPECT_TRUE(face.supportsCharacter(QChar(0x7A0E))) << "税";
  EXPECT_EQ(face.familyName().compare(expected, Qt::CaseInsensitive), 0) << face.familyName().toStdString();
}

}  // namespace
