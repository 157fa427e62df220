// The font warm-up of the desk program: the desk's font worked out on a thread of its own
// while the desk is built.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include "app_exception.h"
#include "font_warmup.h"

namespace {

TEST(FontWarmUp, RunsAndIsWaitedFor) {
  desk::TFontWarmUp warmUp;
  EXPECT_TRUE(warmUp.Wait());
  EXPECT_TRUE(warmUp.Wait()) << "a second wait returns at once";
}

// Started after the application's font substitutions, as the program does: the desk's
// texts then resolve "宋体" on the main thread to the first installed stand-in.
TEST(FontWarmUp, TheMainThreadStillGetsTheStandInOfTheDesksFont) {
  desk::InitApplication(*qApp);
  QString expected;
  const QStringList installed = QFontDatabase::families();
  // The substitution list keeps its names in lower case.
  for (const QString& family : QFont::substitutes(QStringLiteral("宋体")))
    if (installed.contains(family, Qt::CaseInsensitive)) {
      expected = family;
      break;
    }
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

}  // namespace
