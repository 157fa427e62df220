// The bench window: its frameless surface and the background picture the settings choose.
#include <QBuffer>
#include <QImage>

#include "app_exception.h"
#include "desk_fixture.h"
#include "frm_bench.h"
#include "plinth/files.h"

// Builds the test program's application as the desk's own application type instead of a plain
// QApplication, so the bench runs under the same application class as the program.
QApplication* MakeTestApplication(int& argc, char** argv) { return new desk::TCorvaneApplication(argc, argv); }

namespace {

// Encodes an 8x8 picture filled with one colour in the given format and returns its bytes, so a
// test can write it to any file name. Passing "JPG" gives JPEG content, which the case for a user
// picture that is no PNG relies on.
std::string Png(QColor colour, const char* format = "PNG") {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// Three clearly different colours, so the centre pixel of the drawn surface tells which picture
// was used; the default background must match none of them.
const QColor kUser(200, 30, 30);
const QColor kSystem(30, 200, 30);
const QColor kOther(30, 30, 200);

class Bench : public desktest::DeskTest {
 protected:
  // Replaces both settings files. An empty value writes no bench_bg element at all, so "neither
  // set" means an absent element rather than an empty one. SysConfig.Xml loses the title that
  // SetUp wrote. FreeSettings runs first so the next settings read loads these files.
  void Write(const std::string& userValue, const std::string& systemValue) {
    common::FreeSettings();
    app.Write("Config/UserConfig.Xml",
              desktest::Settings(userValue.empty() ? "" : "<bench_bg>" + userValue + "</bench_bg>"));
    app.Write("Config/SysConfig.Xml",
              desktest::Settings(systemValue.empty() ? "" : "<bench_bg>" + systemValue + "</bench_bg>"));
  }
};

TEST_F(Bench, TheSurfaceHasNoFrame) {
  desk::TFrmBench bench;
  bench.resize(300, 200);
  bench.show();
  surface::TUIContainer* container = bench.BenchSurface();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(bench.windowTitle(), "工作台");
  EXPECT_TRUE(bench.inherits("common::TFrmBase"));
  // The resize only reaches the surface after the window is shown, so the test waits instead of
  // comparing at once.
  QTRY_COMPARE(container->size(), QSize(300, 200));
  EXPECT_EQ(container->BorderPixel, 0);
  EXPECT_EQ(container->TitleHeight(), 0);
  EXPECT_EQ(container->StatusHeight(), 0);
  // With no border, title bar or status bar, the work area and the content area both cover the
  // whole surface.
  EXPECT_EQ(container->WorkAreaRect, container->FullRect);
  EXPECT_EQ(container->ContentRect, container->FullRect);
  EXPECT_EQ(container->BackgroundFile(), "bg.png") << "no setting: the default background";
}

TEST_F(Bench, BackgroundFromTheUserOrTheSystemSettings) {
  app.Write("Pictures/user.png", Png(kUser));
  app.Write("Pictures/system.PNG", Png(kSystem));
  app.Write("Pictures/photo.jpg", Png(kOther, "JPG"));
  app.Write("elsewhere/abs.png", Png(kOther));
  const std::string pictures = app.Path() + "Pictures/";
  struct Case {
    const char* label;
    std::string user, system;
    std::string chosen;  // empty: the default background stays
    QColor shown;
  };
  // The order is user first, then system. A user picture that exists but is no PNG stops the
  // search and leaves the default, even when the system one is valid. "system.PNG" shows that the
  // extension check ignores case.
  const Case cases[] = {
      {"both set and present: the user's", "user.png", "system.PNG", pictures + "user.png", kUser},
      {"the user's missing: the system's .PNG", "missing.png", "system.PNG", pictures + "system.PNG", kSystem},
      {"the user's is no PNG: the default, whatever the system says", "photo.jpg", "system.PNG", "", {}},
      {"an absolute path is used unchanged", app.Path() + "elsewhere/abs.png", "", app.Path() + "elsewhere/abs.png",
       kOther},
      {"neither set", "", "", "", {}},
      {"both missing", "a.png", "b.png", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write(c.user, c.system);
    // NativePath normalises the separators before the comparison; the default case returns an
    // empty string.
    EXPECT_EQ(plinth::NativePath(desk::TFrmBench::ChooseBackground()), c.chosen);
    desk::TFrmBench bench;
    bench.resize(200, 100);
    bench.show();
    surface::TUIContainer* container = bench.BenchSurface();
    QTRY_COMPARE(container->size(), QSize(200, 100));
    QTRY_COMPARE(container->Composite.size(), QSize(200, 100));  // drawn at its first paint
    // The default is a bare file name rather than a path, so it is compared unconverted as
    // "bg.png".
    EXPECT_EQ(c.chosen.empty() ? container->BackgroundFile() : plinth::NativePath(container->BackgroundFile()),
              c.chosen.empty() ? "bg.png" : c.chosen);
    // (100, 50) is the centre of the 200x100 surface. Each picture is a single colour, so any
    // pixel that it covers equals that colour.
    const QColor centre = container->Composite.pixelColor(100, 50);
    if (c.chosen.empty()) {
      // The exact default colour is not fixed here; the test only checks that none of the written
      // pictures was drawn.
      for (const QColor& own : {kUser, kSystem, kOther}) EXPECT_NE(centre, own);
    } else {
      EXPECT_EQ(centre, c.shown);
    }
  }
}

TEST_F(Bench, TheDeskShowsItInTheBenchPage) {
  app.Write("Pictures/user.png", Png(kUser));
  app.Write("Config/UserConfig.Xml", desktest::Settings("<bench_bg>user.png</bench_bg>"));
  desk::TFrmDesk& d = MakeDesk();
  // Page 0 is the bench page; activating it lets the bench be laid out inside it.
  desk::TTaxTabSheet* benchPage = d.PageCtrl()->PageAt(0);
  d.PageCtrl()->SetActivePage(benchPage);
  // Waits until the bench fills the page's contents rectangle, which happens only after the page
  // becomes active.
  QTRY_COMPARE(d.Bench()->geometry(), benchPage->contentsRect());
  surface::TUIContainer* container = d.Bench()->BenchSurface();
  QTRY_COMPARE(container->size(), benchPage->contentsRect().size());
  QTRY_COMPARE(container->Composite.size(), container->size());  // drawn at its first paint
  EXPECT_EQ(container->Composite.pixelColor(container->width() / 2, container->height() / 2), kUser);
}

}  // namespace
