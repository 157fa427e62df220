// The skin module: a style sheet file applied to the whole application.
#include <gtest/gtest.h>

#include <QApplication>

#include "plinth/skin.h"
#include "testsupport.h"

namespace {

TEST(Skin, AppliesASheetAndRefusesAnOversizedOne) {
  testsupport::AppFolder app;
  qApp->setStyleSheet("");
  plinth::TdmSkin skin;
  const std::string sheet = "QWidget { color: red; }";
  app.Write("Config/Skin.Sys", sheet);
  ASSERT_TRUE(skin.SetSkinFile(QString::fromStdString(app.Path() + "Config/Skin.Sys")));
  EXPECT_EQ(qApp->styleSheet().toStdString(), sheet);

  // A sheet of megabytes is not read: the look stays, and little memory is used.
  const std::string big = app.Path() + "Config/Big.Sys";
  testsupport::WriteFile(big, "QWidget { color: blue; }" + std::string(8 * 1024 * 1024, ' '));
  const auto run = testsupport::RunInChild(
      [&] { return !skin.SetSkinFile(QString::fromStdString(big)) && qApp->styleSheet().toStdString() == sheet; });
  EXPECT_TRUE(run.passed);
  EXPECT_LT(run.peakGrowthKb, 32 * 1024);
  EXPECT_FALSE(skin.SetSkinFile(QString::fromStdString(big)));
  EXPECT_TRUE(qApp->styleSheet().toStdString() == sheet) << "the look stays";
  qApp->setStyleSheet("");
}

}  // namespace
