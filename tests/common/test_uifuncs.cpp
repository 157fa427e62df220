// Placing forms and controls, rectangles, slashes, and opening files and addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "common/uifuncs.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace common;

namespace {

TEST(Rects, PointRectAndMerge) {
  struct PointCase {
    TRect r;
    bool point;
  };
  const PointCase points[] = {
      {{0, 0, 0, 0}, true}, {{7, -3, 7, -3}, true}, {{0, 0, 0, 5}, false}, {{0, 0, 5, 0}, false}, {{1, 1, 2, 2}, false},
  };
  for (const auto& c : points) EXPECT_EQ(IsPointRect(c.r), c.point) << c.r.Left << "," << c.r.Top << "," << c.r.Right << "," << c.r.Bottom;

  struct MergeCase {
    TRect a, b, merged;
  };
  const MergeCase merges[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {0, 0, 20, 20}},
      {{5, 5, 20, 20}, {0, 0, 10, 10}, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {30, 30, 30, 30}, {0, 0, 30, 30}},  // an empty rectangle counts like any other
      {{-5, 2, 0, 4}, {1, -1, 3, 3}, {-5, -1, 3, 4}},
  };
  for (const auto& c : merges) EXPECT_EQ(MergeRects(c.a, c.b), c.merged);

  const TRect r{1, 2, 11, 22};
  EXPECT_EQ(r.ToQRect(), QRect(1, 2, 10, 20)) << "right and bottom lie outside the rectangle";
  EXPECT_EQ(TRect::FromQRect(r.ToQRect()), r);
}

TEST(Slashes, Convert) {
  EXPECT_EQ(SlashToBackslash("a/b//c\\d"), "a\\b\\\\c\\d");
  EXPECT_EQ(BackslashToSlash("C:\\a\\b/c"), "C:/a/b/c");
  EXPECT_EQ(SlashToBackslash(""), "");
}

TEST(Addresses, SchemeIsAddedOnlyWhenThereIsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.x.cn/a", "http://www.x.cn/a"},
      {"http://x.cn", "http://x.cn"},
      {"https://x.cn/login", "https://x.cn/login"},
      {"HTTPS://X.CN", "HTTPS://X.CN"},
      {"ftp://files.x.cn", "ftp://files.x.cn"},
      {"x.cn/?back=http://y.cn", "http://x.cn/?back=http://y.cn"},
      {"://x", "http://://x"},
      {"1http://x", "http://1http://x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlWithScheme(in), out) << in;
}

// Puts recording stand-ins for the desktop's opener first on the search path.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    openLog = app.Path() + "opened.txt";
    Program(app.Path() + "bin/xdg-open", "printf '%s\\n' \"$@\" >> \"" + openLog + "\"\n");
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (app.Path() + "bin:" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  static void Program(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  static std::string WaitFor(const std::string& path, const std::string& ending) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(path)) text = testsupport::ReadFile(path);
      if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0) break;
      QTest::qWait(20);
    }
    return text;
  }
  testsupport::AppFolder app;
  std::string openLog, oldPath;
};

TEST_F(Shell, OpensAddressesDocumentsAndPrograms) {
  ShellOpen(app.Path() + "missing.txt", nullptr, "");  // neither a file nor an address: nothing happens
  OpenUrl("www.example.test/path?q=1");
  EXPECT_EQ(WaitFor(openLog, "\n"), "http://www.example.test/path?q=1\n");

  app.Write("doc folder/notes.txt", "x");
  ShellOpen(app.Path() + "doc folder\\NOTES.TXT", nullptr, "ignored");
  EXPECT_EQ(WaitFor(openLog, "notes.txt\n"), "http://www.example.test/path?q=1\n" + app.Path() + "doc folder/notes.txt\n")
      << "one call each, the document by its full name on disk";

  const std::string out = app.Path() + "args.txt";
  Program(app.Path() + "tool", "for a in \"$@\"; do echo \"<$a>\"; done > \"" + out + ".part\"; mv \"" + out + ".part\" \"" + out + "\"\n");
  ShellOpen(app.Path() + "tool", nullptr, "-a \"b c\" 'd' `x` |y");
  EXPECT_EQ(WaitFor(out, "\n"), "<-a>\n<b c>\n<'d'>\n<`x`>\n<|y>\n") << "arguments as given, no shell";
}

TEST(Placement, AlignedControlsFollowTheirParent) {
  QWidget parent;
  parent.resize(400, 300);
  auto* top = new QWidget;
  top->resize(10, 30);
  auto* bottom = new QWidget;
  bottom->resize(10, 20);
  auto* left = new QWidget;
  left->resize(50, 10);
  auto* right = new QWidget;
  right->resize(60, 10);
  auto* free = new QWidget;
  free->setGeometry(5, 6, 7, 8);
  PlaceControl(right, &parent, TAlign::alRight);
  PlaceControl(top, &parent, TAlign::alTop);
  PlaceControl(free, &parent, TAlign::alNone);
  PlaceControl(left, &parent, TAlign::alLeft);
  PlaceControl(bottom, &parent, TAlign::alBottom);

  auto* form = new QWidget(nullptr, Qt::Window);
  form->setWindowTitle("form");
  form->resize(640, 480);
  EmbedForm(form, &parent);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

  EXPECT_FALSE(form->isWindow()) << "embedded forms have no frame of their own";
  EXPECT_EQ(form->parentWidget(), &parent);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(ControlAlign(form), TAlign::alClient);
  EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 30));
  EXPECT_EQ(bottom->geometry(), QRect(0, 280, 400, 20));
  EXPECT_EQ(left->geometry(), QRect(0, 30, 50, 250));
  EXPECT_EQ(right->geometry(), QRect(340, 30, 60, 250));
  EXPECT_EQ(form->geometry(), QRect(50, 30, 290, 250));
  EXPECT_EQ(free->geometry(), QRect(5, 6, 7, 8));

  parent.resize(500, 400);
  QTest::qWait(10);
  EXPECT_EQ(bottom->geometry(), QRect(0, 380, 500, 20));
  EXPECT_EQ(right->geometry(), QRect(440, 30, 60, 350));
  EXPECT_EQ(form->geometry(), QRect(50, 30, 390, 350));

  top->hide();
  EXPECT_EQ(left->geometry(), QRect(0, 0, 50, 380)) << "a hidden control gives its room back";
  EXPECT_EQ(form->geometry(), QRect(50, 0, 390, 380));

  delete left;
  EXPECT_EQ(form->geometry(), QRect(0, 0, 440, 380));
}

}  // namespace
