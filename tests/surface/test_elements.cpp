// The desk elements: creation from documents, layout, colours, fonts, painting and the
// routing of a press.
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <climits>
#include <filesystem>
#include <functional>

#include "plinth/errors.h"
#include "plinth/plugin.h"
#include "surface/uielements.h"
#include "surface_fixture.h"

using common::TRect;
using namespace surfacetest;

namespace {

// Colours of the three test pictures: the 32 x 32 normal and hover icons, and a larger 40 x 36
// hover picture.
const QColor kIcon(200, 40, 40);
const QColor kIconHover(40, 160, 220);
const QColor kWide(90, 10, 140);

class ElementTest : public SurfaceTest {
 protected:
  void SetUp() override {
    SurfaceTest::SetUp();
    WritePackWith({{"ico.png", Png(kIcon, 32, 32)},
                   {"ico_mov.png", Png(kIconHover, 32, 32)},
                   {"wide_mov.png", Png(kWide, 40, 36)}});
  }

  // Texts go in as strings and numbers as doubles, even for integer fields such as positions.
  // Elements must therefore accept doubles wherever they read a number.
  static plinth::TBSONDocument Doc(std::initializer_list<std::pair<const char*, std::string>> texts,
                                   std::initializer_list<std::pair<const char*, double>> numbers = {}) {
    plinth::TBSONDocument d;
    for (const auto& [k, v] : texts) d.SetString(k, v);
    for (const auto& [k, v] : numbers) d.SetDouble(k, v);  // as scripts send them
    return d;
  }
};

// Pixels of the rectangle close to the colour.
int CountNear(const QImage& image, const TRect& r, QColor c, int tolerance = 40) {
  // The rectangle is half-open and clipped to the image. A pixel counts when the sum of its RGB
  // differences from c is at most tolerance, with alpha ignored. Against red, (240, 10, 5) sums to
  // 30 and counts, while (230, 10, 10) sums to 45 and does not.
  int n = 0;
  for (int y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y)
    for (int x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= tolerance)
        ++n;
    }
  return n;
}

// ---- icons -----------------------------------------------------------------------------

TEST_F(ElementTest, AnIconIsPlacedAtItsWrappedPosition) {
  auto s = MakeSurface(800, 600);
  // A left of −40 wraps from the right edge: 800 − 40 = 760. The icon's 32-pixel width then gives
  // a right edge of 792.
  surface::TUIcon* icon = surface::CreateIcon(*s, Doc({{"png_nor", "ico.png"}}, {{"left", -40}, {"top", 10}}), true);
  ASSERT_EQ(s->Actions().size(), 1u);
  EXPECT_EQ(s->Actions()[0].get(), icon);
  EXPECT_EQ(icon->Left, -40) << "the position is kept as given";
  EXPECT_EQ(icon->NormalRect, (TRect{760, 10, 792, 42}));
  EXPECT_EQ(icon->BoundsRect, icon->NormalRect);
  // With no hover picture, the hover rectangle stays empty and the bounds are the normal
  // rectangle.
  EXPECT_EQ(icon->HoverRect, (TRect{}));
  EXPECT_EQ(At(s->Composite, 770, 20), kIcon);

  // Left stays −40 and the layout wraps it again, so 700 − 40 = 660.
  s->resize(700, 600);
  EXPECT_EQ(icon->NormalRect.Left, 660) << "it stays against the right edge";
  EXPECT_EQ(At(s->Composite, 670, 20), kIcon);
}

TEST_F(ElementTest, AnIconWithoutHoverPictureStaysAsItIsButReacts) {
  auto s = MakeSurface(400, 300);
  surface::TUIcon* icon = surface::CreateIcon(*s, Doc({{"png_nor", "ico.png"}}, {{"left", 50}, {"top", 50}}), true);
  int clicks = 0;
  icon->OnClick = [&](surface::TUIAction&) { ++clicks; };
  const QImage before = s->Composite.copy();
  Mouse(*s, QEvent::MouseMove, {60, 60});
  EXPECT_EQ(icon->State, 1);
  EXPECT_EQ(s->cursor().shape(), Qt::PointingHandCursor);
  // The state changes to hover, but with no hover picture nothing is painted differently.
  EXPECT_EQ(s->Composite, before);
  Mouse(*s, QEvent::MouseButtonPress, {60, 60});
  EXPECT_EQ(clicks, 1);
}

TEST_F(ElementTest, ALargerHoverPictureIsErasedWhenTheIconTurnsNormal) {
  auto s = MakeSurface(400, 300);
  surface::TUIcon* icon = surface::CreateIcon(
      *s, Doc({{"png_nor", "ico.png"}, {"png_mov", "wide_mov.png"}}, {{"left", 50}, {"top", 50}}), true);
  // The bounds include the larger hover picture, so 40 x 36 from (50, 50) reaches (90, 86).
  EXPECT_EQ(icon->HoverRect, (TRect{50, 50, 90, 86}));
  EXPECT_EQ(icon->BoundsRect, (TRect{50, 50, 90, 86}));

  Mouse(*s, QEvent::MouseMove, {60, 60});
  EXPECT_EQ(At(s->Composite, 60, 60), kWide);
  EXPECT_EQ(At(s->Composite, 88, 84), kWide);
  Mouse(*s, QEvent::MouseMove, {300, 200});
  EXPECT_EQ(At(s->Composite, 60, 60), kIcon);
  // (88, 84) lies inside the hover picture but outside the 32 x 32 normal icon, which ends at 82.
  // Leaving hover therefore has to erase it back to background.
  EXPECT_EQ(At(s->Composite, 88, 84), kBack) << "what the hover picture covered is restored";
}

// A hover picture from the Pictures folder is laid out by the size its file declares and
// decoded when the mouse first comes over the element, once: it then shows the file's pixels
// and stays held, also once the file is gone. A file that declares no picture is refused
// when the element is made, as before.
TEST_F(ElementTest, AHoverPictureIsDecodedWhenFirstShownAndKept) {
  struct Case {
    const char* what;
    // Each case creates its element and returns the rectangle laid out for its hover picture.
    std::function<TRect(surface::TUIContainer&, const plinth::TBSONDocument&)> create;
  };
  const std::vector<Case> cases{
      {"icon", [](surface::TUIContainer& s,
                  const plinth::TBSONDocument& d) { return surface::CreateIcon(s, d, true)->HoverRect; }},
      {"icon with caption",
       [](surface::TUIContainer& s, const plinth::TBSONDocument& d) {
         return surface::CreateIconText(s, d, true)->HoverPicRect;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pack is cleared so the picture count starts fresh in each case.
    surface::FreePngPack();
    app.Write("Pictures/wide_loose.png", Png(kWide, 40, 36));
    auto s = MakeSurface(400, 300);
    const int held = surface::PngPack().Count();
    const TRect hover =
        c.create(*s, Doc({{"png_nor", "ico.png"}, {"png_mov", "wide_loose.png"}}, {{"left", 50}, {"top", 50}}));
    EXPECT_EQ(hover, (TRect{50, 50, 90, 86})) << "laid out by the declared size";
    EXPECT_EQ(surface::PngPack().Count(), held) << "not decoded before it is shown";
    // Painting the whole surface draws only the normal state, so the hover picture is still not
    // decoded.
    s->grab();  // a paint of the whole surface shows the normal picture only
    EXPECT_EQ(surface::PngPack().Count(), held);

    Mouse(*s, QEvent::MouseMove, {60, 60});
    EXPECT_EQ(At(s->Composite, 88, 84), kWide);
    // The first hover decodes exactly one picture.
    EXPECT_EQ(surface::PngPack().Count(), held + 1);
    // With the file gone, later hovers depend on the decoded picture being kept.
    std::filesystem::remove(app.Path() + "Pictures/wide_loose.png");
    Mouse(*s, QEvent::MouseMove, {300, 200});
    EXPECT_EQ(At(s->Composite, 88, 84), kBack);
    Mouse(*s, QEvent::MouseMove, {60, 60});
    EXPECT_EQ(At(s->Composite, 88, 84), kWide) << "held since its first showing";
    EXPECT_EQ(surface::PngPack().Count(), held + 1);

    // The file exists but holds no picture. Creation must fail at once with a format error naming
    // the file.
    app.Write("Pictures/no_picture.png", "not a picture");
    try {
      c.create(*s, Doc({{"png_nor", "ico.png"}, {"png_mov", "no_picture.png"}}));
      ADD_FAILURE() << "no error";
    } catch (const plinth::EUI& e) {
      EXPECT_NE(std::string(e.what()).find("no_picture.png)格式错误!"), std::string::npos) << e.what();
    }
  }
}

// ---- texts -----------------------------------------------------------------------------

TEST_F(ElementTest, ColourTextsReadAsTheClassLibraryReadsThem) {
  struct Case {
    const char* text;
    surface::TColor color;
  };
  // Colour names ignore case, and their values are blue-green-red: clRed is 0x0000FF. System
  // colours carry the high bit. The $, 0x and x prefixes read hex. Decimal allows a leading space
  // or sign. $FFFFFFFF wraps to −1, and the full int range is accepted.
  for (const Case& c : std::vector<Case>{{"clRed", 0x0000FF},
                                         {"CLRED", 0x0000FF},
                                         {"clNavy", 0x800000},
                                         {"clBtnFace", static_cast<surface::TColor>(0x8000000F)},
                                         {"$000000FF", 0x0000FF},
                                         {"$00FF0000", 0xFF0000},
                                         {"0xff", 0xFF},
                                         {"x1F", 0x1F},
                                         {"255", 255},
                                         {" 255", 255},
                                         {"+16", 16},
                                         {"-1", -1},
                                         {"$FFFFFFFF", -1},
                                         {"-2147483648", INT_MIN},
                                         {"2147483647", INT_MAX}})
    EXPECT_EQ(surface::StringToColor(c.text), c.color) << c.text;
  // Rejected inputs: empty, an unknown word, trailing space, a letter after digits, a bare $, one
  // past INT_MAX, nine hex digits, and a space inside a name.
  for (const char* bad : {"", "red", "255 ", "12a", "$", "2147483648", "$100000000", "cl Red"})
    EXPECT_THROW(surface::StringToColor(bad), plinth::EUI) << '"' << bad << '"';

  // The lowest byte of the value becomes the red channel.
  EXPECT_EQ(surface::ColorToQColor(0x0000FF), QColor(255, 0, 0)) << "the value is blue-green-red";
  EXPECT_EQ(surface::ColorToQColor(0x00FF00), QColor(0, 255, 0));
  EXPECT_EQ(surface::ColorToQColor(0xFF0000), QColor(0, 0, 255));
}

TEST_F(ElementTest, FontsFollowTheDocumentAndSongTiIsSubstituted) {
  auto s = MakeSurface(400, 300);
  struct Case {
    std::function<void(plinth::TBSONDocument&)> set;
    int pixelSize;
    bool bold, italic;
  };
  // With no size set, pixel size is 13, and fontsize 12 yields 16. fontstyle bit 1 means bold and
  // bit 2 italic, so 3 gives both and 4 gives neither.
  const std::vector<Case> cases{
      {[](plinth::TBSONDocument&) {}, 13, false, false},
      {[](plinth::TBSONDocument& d) { d.SetDouble("fontsize", 12); }, 16, false, false},
      {[](plinth::TBSONDocument& d) { d.SetInt("fontstyle", 1); }, 13, true, false},
      {[](plinth::TBSONDocument& d) { d.SetInt("fontstyle", 2); }, 13, false, true},
      {[](plinth::TBSONDocument& d) { d.SetInt("fontstyle", 3); }, 13, true, true},
      {[](plinth::TBSONDocument& d) { d.SetInt("fontstyle", 4); }, 13, false, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    plinth::TBSONDocument d = Doc({{"text", "税务工作台"}});
    cases[i].set(d);
    surface::TUIText* text = surface::CreateText(*s, d, true);
    const QFont f = text->TextObj->Font();
    EXPECT_EQ(f.pixelSize(), cases[i].pixelSize) << i;
    EXPECT_EQ(f.bold(), cases[i].bold) << i;
    EXPECT_EQ(f.italic(), cases[i].italic) << i;
    // The requested name is kept as written, even though another installed family draws it.
    EXPECT_EQ(text->TextObj->FontName, "宋体");
    const QFontMetrics m(f);
    // With no position given, the bounds start at the origin and measure the text with the font's
    // own metrics.
    EXPECT_EQ(text->BoundsRect, (TRect{0, 0, m.horizontalAdvance("税务工作台"), m.height()})) << i;
  }
  // The default font must resolve to an installed family that can draw Chinese text.
  const QString family = QFontInfo(surface::TObjText().Font()).family();
  EXPECT_TRUE(family.contains("CJK") || family.contains("WenQuanYi")) << family.toStdString();

  // Any other family name is used exactly as given.
  surface::TUIText* named = surface::CreateText(*s, Doc({{"text", "abc"}, {"fontname", "DejaVu Sans"}}), true);
  EXPECT_EQ(QFontInfo(named->TextObj->Font()).family(), "DejaVu Sans");
}

// 宋体 has one face, and its bold is that face drawn thicker: the stand-in is held to its
// regular face (no second font file is opened), and bold text still comes out bold. Other
// families take their own bold face.
TEST_F(ElementTest, BoldSongTiIsTheRegularFaceDrawnThicker) {
  auto s = MakeSurface(400, 300);
  // Builds a text element with the family and style at size 12, and returns its font.
  auto fontOf = [&](const std::string& family, int style) {
    plinth::TBSONDocument d = Doc({{"text", "税务工作台"}, {"fontname", family}}, {{"fontsize", 12}});
    d.SetInt("fontstyle", style);
    return surface::CreateText(*s, d, true)->TextObj->Font();
  };
  // Counts dark pixels in text drawn black on white. A tolerance of 300 accepts any pixel whose
  // channel differences from black sum to at most 300, so anti-aliased edges also count as ink.
  auto inkOf = [](const QFont& font) {
    QImage picture(200, 40, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 28, QStringLiteral("税务工作台"));
    painter.end();
    return CountNear(picture, TRect{0, 0, 200, 40}, Qt::black, 300);
  };
  // The Chinese name and its Latin spelling must behave the same way.
  for (const std::string family : {"宋体", "SimSun"}) {
    const QFont regular = fontOf(family, 0);
    const QFont bold = fontOf(family, 1);
    const QFontInfo boldInfo(bold);
    EXPECT_TRUE(bold.bold()) << family;
    EXPECT_EQ(boldInfo.family(), QFontInfo(regular).family()) << family;
    EXPECT_EQ(boldInfo.styleName().toStdString(), QFontInfo(regular).styleName().toStdString())
        << family << ": " << boldInfo.styleName().toStdString();
    const int thin = inkOf(regular);
    const int thick = inkOf(bold);
    EXPECT_GT(thin, 0) << family;
    // Bold must carry more than 20% extra ink. If thin is 500, thick must exceed 600.
    EXPECT_GT(thick, thin + thin / 5) << family << ": bold text is drawn thicker";
  }
  const QFontInfo other(fontOf("DejaVu Sans", 1));
  EXPECT_EQ(other.family(), "DejaVu Sans");
  EXPECT_EQ(other.styleName().toStdString(), "Bold") << "another family keeps its own bold face";
}

TEST_F(ElementTest, TextsPaintInTheirStateColour) {
  auto s = MakeSurface(400, 300);
  surface::TUIText* steady = surface::CreateText(
      *s, Doc({{"text", "税税税"}, {"fontcolor_nor", "clRed"}}, {{"left", 20}, {"top", 40}, {"fontsize", 24}}), true);
  surface::TUIText* changing =
      surface::CreateText(*s,
                          Doc({{"text", "税税税"}, {"fontcolor_nor", "$00008000"}, {"fontcolor_mov", "16711680"}},
                              {{"left", 20}, {"top", 120}, {"fontsize", 24}}),
                          true);
  // An element with no text still lays out, but its width is zero.
  surface::TUIText* empty = surface::CreateText(*s, Doc({}, {{"left", 300}, {"top", 200}}), true);
  EXPECT_EQ(steady->TextObj->ColorMov, steady->TextObj->ColorNor) << "the hover colour defaults to the normal one";
  EXPECT_EQ(empty->BoundsRect.Width(), 0);

  EXPECT_GT(CountNear(s->Composite, steady->BoundsRect, Qt::red), 20);
  EXPECT_GT(CountNear(s->Composite, changing->BoundsRect, QColor(0, 128, 0)), 20);
  // Before any hover, the changing text shows none of its hover colour.
  EXPECT_EQ(CountNear(s->Composite, changing->BoundsRect, Qt::blue), 0);

  const QPoint inSteady(steady->BoundsRect.Left + 2, steady->BoundsRect.Top + 2);
  Mouse(*s, QEvent::MouseMove, inSteady);
  EXPECT_EQ(steady->State, 1);
  EXPECT_GT(CountNear(s->Composite, steady->BoundsRect, Qt::red), 20);

  Mouse(*s, QEvent::MouseMove, {changing->BoundsRect.Left + 2, changing->BoundsRect.Top + 2});
  EXPECT_GT(CountNear(s->Composite, changing->BoundsRect, Qt::blue), 20);
  // The hover text replaces the normal text completely, because the area is erased before the
  // hover text is drawn.
  EXPECT_EQ(CountNear(s->Composite, changing->BoundsRect, QColor(0, 128, 0)), 0) << "erased before the hover text";
}

// ---- icons with captions -------------------------------------------------------------

TEST_F(ElementTest, CaptionsSitBelowOrBesideThePicture) {
  auto s = MakeSurface(800, 600);
  const std::string caption = "一个很长的标题";
  // Align 0 puts the caption below the picture. Both 1 and 7 put it beside the picture.
  for (int align : {0, 1, 7}) {
    surface::TUIconText* e = surface::CreateIconText(
        *s, Doc({{"png_nor", "ico.png"}, {"text", caption}}, {{"left", 100}, {"top", 100}, {"align", align}}), true);
    const QFontMetrics m(e->TextObj->Font());
    const int w = m.horizontalAdvance(QString::fromStdString(caption));
    const int h = m.height();
    ASSERT_GT(w, 32) << "the caption is wider than the picture";
    EXPECT_EQ(e->NormalPicRect, (TRect{100, 100, 132, 132}));
    TRect text;
    // Below: the caption is centred under the 32-pixel picture with a 3-pixel gap, so its top is
    // 135. A 100-pixel caption would start at 100 − 34 = 66. Beside: it starts 2 pixels after the
    // picture at 134 and is centred vertically.
    if (align == 0)
      text = {100 - (w - 32) / 2, 135, 100 - (w - 32) / 2 + w, 135 + h};
    else
      text = {134, 100 + (32 - h) / 2, 134 + w, 100 + (32 - h) / 2 + h};
    EXPECT_EQ(e->NormalTextRect, text) << align;
    EXPECT_EQ(e->HoverPicRect, e->NormalPicRect) << "no hover picture: the hover rectangles are the normal ones";
    EXPECT_EQ(e->HoverTextRect, e->NormalTextRect);
    // The bounds are the union of the picture and caption rectangles.
    EXPECT_EQ(e->BoundsRect, common::MergeRects(e->NormalPicRect, text));
  }
}

TEST_F(ElementTest, AHoverPictureMovesTheHoverCaption) {
  auto s = MakeSurface(800, 600);
  surface::TUIconText* e = surface::CreateIconText(
      *s,
      Doc({{"png_nor", "ico.png"}, {"png_mov", "wide_mov.png"}, {"text", "ab"}, {"fontcolor_mov", "clWhite"}},
          {{"left", 100}, {"top", 100}}),
      true);
  // The hover picture ends at 136, so the hover caption starts at 139, against 135 below the
  // 32-pixel normal picture.
  EXPECT_EQ(e->HoverPicRect, (TRect{100, 100, 140, 136}));
  EXPECT_EQ(e->HoverTextRect.Top, 139);
  EXPECT_EQ(e->NormalTextRect.Top, 135);
  // The bounds reach down to the lower hover caption, so erasing on leave covers it.
  EXPECT_EQ(e->BoundsRect.Bottom, e->HoverTextRect.Bottom);

  Mouse(*s, QEvent::MouseMove, {110, 110});
  EXPECT_EQ(At(s->Composite, 138, 110), kWide);
  EXPECT_GT(CountNear(s->Composite, e->HoverTextRect, Qt::white), 0);
  Mouse(*s, QEvent::MouseMove, {500, 400});
  EXPECT_EQ(At(s->Composite, 138, 110), kBack);
  // After the pointer leaves, no white hover caption may remain anywhere in the bounds.
  EXPECT_EQ(CountNear(s->Composite, e->BoundsRect, Qt::white), 0);
}

// ---- creation ------------------------------------------------------------------------

TEST_F(ElementTest, TheElementKeepsACopyOfItsWholeDocument) {
  auto s = MakeSurface(400, 300);
  plinth::TBSONDocument d = Doc({{"png_nor", "ico.png"}, {"plugin", "uip"}, {"param", "value"}}, {{"req_id", 11}});
  // false asks for creation without painting, so the element is made but not laid out.
  surface::TUIcon* icon = surface::CreateIcon(*s, d, false);
  d.SetString("param", "changed");
  // Changing the caller's document afterwards must not reach the element's copy.
  EXPECT_EQ(icon->Doc.GetString("param"), "value");
  EXPECT_EQ(icon->Doc.GetInt("req_id"), 11);
  // The copy holds all four fields given, including ones the element does not itself use.
  EXPECT_EQ(icon->Doc.GetCount(), 4);
  EXPECT_EQ(icon->BoundsRect, (TRect{})) << "not laid out without PaintNow";
}

TEST_F(ElementTest, AFailedCreationLeavesNoElementBehind) {
  auto s = MakeSurface(400, 300);
  // One good element comes first. After each failure the count must still be 1, so a failed
  // creation adds nothing.
  surface::CreateIcon(*s, Doc({{"png_nor", "ico.png"}}), true);
  struct Case {
    const char* what;
    std::function<void()> create;
    const char* message;
  };
  const std::vector<Case> cases{
      {"icon without picture",
       [&] {
         surface::CreateIcon(*s, Doc({{"text", "x"}}), true);
       },
       "NorPngFile must exist"},
      {"icon with a missing picture",
       [&] {
         surface::CreateIcon(*s, Doc({{"png_nor", "none.png"}}), true);
       },
       "none.png)不存在！"},
      {"missing hover picture",
       [&] {
         surface::CreateIconText(*s, Doc({{"png_nor", "ico.png"}, {"png_mov", "gone.png"}}), true);
       },
       "gone.png)不存在！"},
      {"unreadable colour",
       [&] {
         surface::CreateText(*s, Doc({{"text", "x"}, {"fontcolor_nor", "blau"}}), true);
       },
       "颜色(blau)格式错误!"},
      {"unreadable hover colour",
       [&] {
         // Even without painting, creation checks the hover colour and rejects a #-style value.
         surface::CreateIconText(*s, Doc({{"png_nor", "ico.png"}, {"fontcolor_mov", "#ff0000"}}), false);
       },
       "颜色(#ff0000)格式错误!"},
  };
  for (const Case& c : cases) {
    try {
      c.create();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const plinth::EUI& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(s->Actions().size(), 1u) << c.what;
  }
  // A Rebuild after the failures runs only over the one good element.
  EXPECT_NO_THROW(s->Rebuild()) << "later layouts do not meet the failed elements";
}

// ---- pressing --------------------------------------------------------------------------

// The host plug-in in the manager's slot; records every request it answers.
class TRecordingHost : public plinth::TClientPlugin {
 public:
  // Registers the request numbers the click tests expect the host to receive, and records each
  // request it gets.
  TRecordingHost() {
    for (uint16_t n : {5, 11, 103, 900})
      Handle(n, [this](const plinth::TBSONDocument& req, plinth::TBSONDocument&) { received.push_back(req); });
  }
  std::string PluginName() const override { return "uip"; }
  std::vector<plinth::TBSONDocument> received;
};

class ClickTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    // The test plug-in is copied under Plugins/Rec, where the Windows-style path in plugin should
    // be found.
    std::filesystem::create_directories(app.Path() + "Plugins/Rec");
    std::filesystem::copy_file(RECORD_PLUGIN_FILE, app.Path() + "Plugins/Rec/RecordPlugin.so");
    app.Write("Scripts/run.lua", "-- run by the host\n");
    // The host is installed before any click. TearDown frees the plug-in state so the next test
    // starts clean.
    plinth::Orvik().HostPlugin = &host;
    container = MakeSurface(400, 300);
  }
  void TearDown() override {
    plinth::Orvik_Free();
    ElementTest::TearDown();
  }
  // Adds the normal picture, creates a laid-out icon and runs its default click directly. An
  // exception therefore reaches the test instead of an event handler.
  surface::TUIcon* Press(plinth::TBSONDocument doc) {
    doc.SetString("png_nor", "ico.png");
    surface::TUIcon* icon = surface::CreateIcon(*container, doc, true);
    icon->DefClick();
    return icon;
  }

  TRecordingHost host;
  std::unique_ptr<surface::TUIContainer> container;
  const std::string plugin = "Plugins\\REC\\recordplugin.dll";  // as a script would spell it
};

TEST_F(ClickTest, UipInAnyCaseSendsTheWholeDocumentToTheHost) {
  // The host's plug-in name matches whatever its case.
  for (const char* name : {"uip", "UIP", "Uip"}) {
    host.received.clear();
    surface::TUIcon* icon = Press(Doc({{"plugin", name}, {"param", "p"}}, {{"req_id", 11}}));
    ASSERT_EQ(host.received.size(), 1u) << name;
    const plinth::TBSONDocument& got = host.received[0];
    // req_id becomes the request number sent to the host.
    EXPECT_EQ(got.GetInt(plinth::kReqCmd), 11);
    EXPECT_EQ(got.GetString("param"), "p");
    EXPECT_EQ(got.GetString("png_nor"), "ico.png");
    EXPECT_EQ(icon->Doc.GetInt(plinth::kReqCmd), 11) << "the element's document keeps the number";
  }
}

TEST_F(ClickTest, APluginFileIsLoadedAndGetsTheRequest) {
  // With both plugin and luaf present, only the plug-in runs. The host then sees request 900
  // carrying got_req 7 and the extra field, so the plug-in received the document.
  Press(Doc({{"plugin", plugin}, {"luaf", app.Path() + "Scripts/run.lua"}, {"extra", "e"}}, {{"req_id", 7}}));
  ASSERT_EQ(host.received.size(), 1u) << "the plug-in only; the Lua file is not run";
  EXPECT_EQ(host.received[0].GetInt(plinth::kReqCmd), 900);
  EXPECT_EQ(host.received[0].GetInt("got_req"), 7);
  EXPECT_EQ(host.received[0].GetString("extra"), "e");
}

TEST_F(ClickTest, WithoutReqIdTheDocumentKeepsItsNumber) {
  plinth::TBSONDocument d = Doc({{"plugin", "uip"}});
  // With no req_id, the request number already in the document is sent unchanged.
  d.SetInt(plinth::kReqCmd, 5);
  Press(d);
  ASSERT_EQ(host.received.size(), 1u);
  EXPECT_EQ(host.received[0].GetInt(plinth::kReqCmd), 5);
}

TEST_F(ClickTest, ALuaFileIsRunByTheHostAsRequest103) {
  const std::string lua = app.Path() + "Scripts/run.lua";
  // A luaf entry alone goes to the host as request 103 carrying the file path. req_id does not
  // replace that number.
  Press(Doc({{"luaf", lua}}, {{"req_id", 11}}));
  ASSERT_EQ(host.received.size(), 1u);
  EXPECT_EQ(host.received[0].GetInt(plinth::kReqCmd), 103);
  EXPECT_EQ(host.received[0].GetString("luaf"), lua);
}

// A missing file is named as the person finds it on disk: the library actually looked for.
TEST_F(ClickTest, MissingFilesRaiseAndSendNothing) {
  const std::string lua = app.Path() + "Scripts/none.lua";
  struct Case {
    plinth::TBSONDocument doc;
    std::string named;
  };
  // The Windows-style plug-in path with .dll is expected to be reported as the .so path under the
  // application folder.
  for (const Case& c :
       std::vector<Case>{{Doc({{"plugin", "Plugins\\none.dll"}}, {{"req_id", 7}}), app.Path() + "Plugins/none.so"},
                         {Doc({{"luaf", lua}}), lua}}) {
    try {
      Press(c.doc);
      ADD_FAILURE() << c.named << ": no error";
    } catch (const plinth::EUI& e) {
      EXPECT_EQ(std::string(e.what()), "文件(" + c.named + ")不存在！");
      EXPECT_EQ(e.Location(), "TUIAction.DefClick(Sender: TObject)");
    }
  }
  // Neither failure sent anything to the host.
  EXPECT_TRUE(host.received.empty());
}

TEST_F(ClickTest, WithNeitherPluginNorLuaFileNothingHappens) {
  // With neither plugin nor luaf, the click does nothing and raises nothing.
  EXPECT_NO_THROW(Press(Doc({{"text", "x"}}, {{"req_id", 11}})));
  EXPECT_TRUE(host.received.empty());
}

TEST_F(ClickTest, APressOnTheSurfaceRunsTheDefaultClick) {
  surface::CreateIcon(
      *container, Doc({{"png_nor", "ico.png"}, {"plugin", "uip"}}, {{"req_id", 11}, {"left", 10}, {"top", 40}}), true);
  surface::CreateIcon(
      *container,
      Doc({{"png_nor", "ico.png"}, {"luaf", app.Path() + "Scripts/gone.lua"}}, {{"left", 100}, {"top", 40}}), true);
  CaughtExceptions caught;
  // The right button also runs the default click on an element.
  Mouse(*container, QEvent::MouseButtonPress, {20, 50}, Qt::RightButton);
  ASSERT_EQ(host.received.size(), 1u);
  EXPECT_EQ(host.received[0].GetInt(plinth::kReqCmd), 11);

  Mouse(*container, QEvent::MouseButtonPress, {110, 50});
  // The missing Lua file raises inside the press event. The error must reach the recording
  // handler, and the host must receive nothing more.
  ASSERT_EQ(caught.messages.size(), 1u) << "the error reaches the application's handler, not the event loop";
  EXPECT_NE(caught.messages[0].find("gone.lua)不存在！"), std::string::npos);
  EXPECT_EQ(host.received.size(), 1u);
}

}  // namespace
