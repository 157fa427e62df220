// corvane-pictures: draws the sample skin pictures of the desk in a blue office look.
//
//   corvane-pictures <pack folder> <loose folder>
//
// The pack folder receives the pictures that go into Config/pngs.sys: the frame
// ("border_dot.png", "top_c.png", "bottom_c.png"), the desk background "bg.png", the
// window icons ("close_01.png" ... "min_02.png", _01 normal, _02 hover) and the element
// icons that sample scripts place ("ico_*_01.png" normal, "ico_*_02.png" hover). The
// loose folder receives the pictures served from Pictures/ ("bench_bg.png").
// Only shapes are drawn (no text), so the output does not depend on installed fonts.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// kFrameBlue fills the border dot, kLineBlue draws the one-pixel separator lines of the frame
// strips, and kGlyphBlue is the pen for the window glyphs and most element outlines; kHoverFill
// and kHoverEdge colour the hover plates of both icon kinds.
const QColor kFrameBlue(0x2A, 0x5A, 0x97);
const QColor kLineBlue(0x8D, 0xAE, 0xD9);
const QColor kGlyphBlue(0x1E, 0x3F, 0x6E);
const QColor kHoverFill(0xFF, 0xE9, 0xA8);
const QColor kHoverEdge(0xE0, 0xB4, 0x50);

// Both folders are set by main before any Draw function runs; Save reads them, so a Draw call made
// before that would write to paths starting with "/".
QString g_packDir;
QString g_looseDir;

// Every picture starts fully transparent, so anything a drawing step leaves unpainted stays
// transparent in the saved PNG.
QImage NewImage(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A failed write throws, and main turns that into exit code 1; pictures saved before the failure
// stay on disk and the later ones are never drawn.
void Save(const QImage& image, const QString& folder, const QString& name) {
  const QString path = folder + "/" + name;
  if (!image.save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
}

// Stop positions run from 0 at the top row to 1 at the bottom edge, because the gradient line
// spans the image height from y 0 to y h.
QImage VerticalGradient(int w, int h, std::initializer_list<std::pair<double, QColor>> stops) {
  QImage image = NewImage(w, h);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, h);
  for (const auto& [at, color] : stops) g.setColorAt(at, color);
  p.fillRect(image.rect(), g);
  return image;
}

// ---- frame and backgrounds ---------------------------------------------------------------

void DrawFrame() {
  QImage dot = NewImage(2, 2);
  dot.fill(kFrameBlue);
  Save(dot, g_packDir, "border_dot.png");

  // The stops at 0.5 and 0.51 give an almost hard step halfway down, at about row 8 of 16, between
  // the lighter upper half and the darker lower half.
  QImage top = VerticalGradient(8, 16,
                                {{0.0, QColor(0xE8, 0xF1, 0xFB)},
                                 {0.5, QColor(0xCB, 0xDD, 0xF3)},
                                 {0.51, QColor(0xBC, 0xD3, 0xEF)},
                                 {1.0, QColor(0xB0, 0xCA, 0xEB)}});
  {
    QPainter p(&top);
    // The separator sits on the last row of top_c.png (row 15), while bottom_c.png gets its
    // separator on its first row.
    p.setPen(kLineBlue);
    p.drawLine(0, 15, 7, 15);
  }
  Save(top, g_packDir, "top_c.png");

  QImage bottom = VerticalGradient(8, 22, {{0.0, QColor(0xD2, 0xE2, 0xF5)}, {1.0, QColor(0xA9, 0xC5, 0xE8)}});
  {
    QPainter p(&bottom);
    p.setPen(kLineBlue);
    p.drawLine(0, 0, 7, 0);
  }
  Save(bottom, g_packDir, "bottom_c.png");
}

// A soft sky: a vertical gradient with a light glow from the upper left and a few
// sweeping bands.
QImage Sky(int w, int h, QColor top, QColor bottom) {
  QImage image = VerticalGradient(w, h, {{0.0, top}, {1.0, bottom}});
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The glow centre and radius scale with the picture: for bg.png (320 x 240) the centre is (64,
  // 24) and the radius 224, fading from alpha 150 to fully clear.
  QRadialGradient glow(w * 0.2, h * 0.1, w * 0.7);
  glow.setColorAt(0.0, QColor(255, 255, 255, 150));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), glow);
  for (int i = 0; i < 3; ++i) {
    QPainterPath band;
    // The three bands start at 55, 67 and 79 percent of the height (rows 132, 160.8 and 189.6 for
    // bg.png) and get fainter, with alpha 45, 35 and 25.
    const double y = h * (0.55 + 0.12 * i);
    band.moveTo(0, y);
    band.cubicTo(w * 0.3, y - h * 0.25, w * 0.6, y + h * 0.15, w, y - h * 0.1);
    // Each band is 10 pixels thick at its left end and 6, 9 or 12 at its right end, since the
    // lower curve repeats the upper one shifted down.
    band.lineTo(w, y - h * 0.1 + 6 + 3 * i);
    band.cubicTo(w * 0.6, y + h * 0.15 + 8, w * 0.3, y - h * 0.25 + 10, 0, y + 10);
    band.closeSubpath();
    p.fillPath(band, QColor(255, 255, 255, 45 - 10 * i));
  }
  return image;
}

void DrawBackgrounds() {
  // The same sky routine yields both pictures; only bg.png goes to the pack folder, and
  // bench_bg.png goes to the loose folder.
  Save(Sky(320, 240, QColor(0xF4, 0xF8, 0xFD), QColor(0xC9, 0xDB, 0xF2)), g_packDir, "bg.png");
  Save(Sky(400, 300, QColor(0xFB, 0xFD, 0xFF), QColor(0xDD, 0xE9, 0xF7)), g_looseDir, "bench_bg.png");
}

// ---- window icons ------------------------------------------------------------------------

using Glyph = std::function<void(QPainter&, const QRectF&)>;

// A 30 x 15 window icon: the glyph alone, or on a hover plate.
void WindowIcon(const QString& name, const Glyph& glyph, bool hover, QColor plate = kHoverFill,
                QColor glyphColor = kGlyphBlue) {
  QImage image = NewImage(30, 15);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover) {
    // The plate rectangle is offset by half a pixel so its one-pixel antialiased outline lands on
    // whole pixels; the outline is the plate colour darkened.
    p.setPen(QPen(plate.darker(125), 1));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(0.5, 0.5, 29, 14), 3, 3);
  }
  p.setPen(QPen(glyphColor, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  // The glyph box spans x 10 to 20 and y 3 to 12 inside the 30 x 15 image.
  glyph(p, QRectF(10, 3, 10, 9));
  Save(image, g_packDir, name);
}

void DrawWindowIcons() {
  const Glyph close = [](QPainter& p, const QRectF& r) {
    p.drawLine(r.topLeft() + QPointF(1, 0), r.bottomRight() - QPointF(1, 0));
    p.drawLine(r.topRight() - QPointF(1, 0), r.bottomLeft() + QPointF(1, 0));
  };
  const Glyph maximise = [](QPainter& p, const QRectF& r) {
    p.drawRect(r);
    // The second line one pixel under the top edge makes the top of the window outline thicker.
    p.drawLine(r.topLeft() + QPointF(0, 1), r.topRight() + QPointF(0, 1));
  };
  const Glyph restore = [](QPainter& p, const QRectF& r) {
    // Front and back are the 10 x 9 box shrunk to 7 x 6: front is moved down 3, back moved right
    // 3, so they overlap in the middle.
    const QRectF front(r.left(), r.top() + 3, r.width() - 3, r.height() - 3);
    const QRectF back(r.left() + 3, r.top(), r.width() - 3, r.height() - 3);
    // The back window shows only where the front one does not cover it.
    QPainterPath all, covered;
    // The 64 x 64 rectangle covers the whole 30 x 15 image; removing the front rectangle grown by
    // one pixel keeps the back outline a pixel short of the front outline.
    all.addRect(QRectF(0, 0, 64, 64));
    covered.addRect(front.adjusted(-1, -1, 1, 1));
    // save and restore keep the clip from hiding the front rectangle drawn next.
    p.save();
    p.setClipPath(all.subtracted(covered));
    p.drawRect(back);
    p.restore();
    p.drawRect(front);
  };
  const Glyph minimise = [](QPainter& p, const QRectF& r) {
    p.drawLine(QPointF(r.left() + 1, r.bottom()), QPointF(r.right() - 1, r.bottom()));
  };
  // The _02 close icon alone uses a red plate with a white glyph; nor_ files get the maximise
  // glyph and max_ files the restore glyph.
  WindowIcon("close_01.png", close, false);
  WindowIcon("close_02.png", close, true, QColor(0xD9, 0x46, 0x3B), Qt::white);
  WindowIcon("nor_01.png", maximise, false);
  WindowIcon("nor_02.png", maximise, true);
  WindowIcon("max_01.png", restore, false);
  WindowIcon("max_02.png", restore, true);
  WindowIcon("min_01.png", minimise, false);
  WindowIcon("min_02.png", minimise, true);
}

// ---- element icons -----------------------------------------------------------------------

using Art = std::function<void(QPainter&)>;

// A 48 x 48 element icon: the art, and for hover the same art on a warm glow plate.
void ElementIcon(const QString& base, const Art& art) {
  // The loop draws the same art twice, without a plate for _01 and on the plate for _02.
  for (int hover = 0; hover < 2; ++hover) {
    QImage image = NewImage(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover) {
      QLinearGradient plate(0, 0, 0, 48);
      plate.setColorAt(0, QColor(0xFF, 0xF6, 0xD6));
      plate.setColorAt(1, kHoverFill);
      p.setPen(QPen(kHoverEdge, 1));
      p.setBrush(plate);
      p.drawRoundedRect(QRectF(0.5, 0.5, 47, 47), 6, 6);
    }
    art(p);
    // Ending the painter here finishes painting before the image is written, rather than when the
    // painter leaves scope.
    p.end();
    Save(image, g_packDir, QString("%1_%2.png").arg(base).arg(hover ? "02" : "01"));
  }
}

// The gradient is in painter coordinates, not relative to a shape, so callers pass the shape's own
// top and bottom to make the shading fit it.
QLinearGradient Shade(double top, double bottom, QColor light, QColor dark) {
  QLinearGradient g(0, top, 0, bottom);
  g.setColorAt(0, light);
  g.setColorAt(1, dark);
  return g;
}

void DrawElementIcons() {
  // A calculator: body, display and a grid of keys.
  ElementIcon("ico_calc", [](QPainter& p) {
    p.setPen(QPen(kGlyphBlue, 1.2));
    p.setBrush(Shade(6, 42, QColor(0x6C, 0x9B, 0xD8), QColor(0x2A, 0x5A, 0x97)));
    p.drawRoundedRect(QRectF(11, 5, 26, 38), 4, 4);
    p.setBrush(QColor(0xE6, 0xF2, 0xE0));
    p.drawRoundedRect(QRectF(15, 9, 18, 8), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        p.setBrush(row == 2 && col == 2 ? QColor(0xF2, 0x9B, 0x38) : QColor(0xF4, 0xF8, 0xFD));
        // Keys are 5 pixels wide on a 6.5 pitch, so the three columns end at x 33 like the display
        // and the rows end at y 39 inside the body; the bottom-right key is orange.
        p.drawRoundedRect(QRectF(15 + col * 6.5, 21 + row * 6.5, 5, 5), 1, 1);
      }
  });
  // A person: head and shoulders.
  ElementIcon("ico_login", [](QPainter& p) {
    p.setPen(QPen(kGlyphBlue, 1.2));
    p.setBrush(Shade(26, 44, QColor(0x6C, 0x9B, 0xD8), QColor(0x2A, 0x5A, 0x97)));
    QPainterPath shoulders;
    shoulders.moveTo(9, 43);
    shoulders.cubicTo(9, 30, 17, 27, 24, 27);
    shoulders.cubicTo(31, 27, 39, 30, 39, 43);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    p.setBrush(Shade(6, 26, QColor(0xFC, 0xE3, 0xC8), QColor(0xE9, 0xB8, 0x8E)));
    // The head is drawn after the shoulders so it overlaps their top.
    p.drawEllipse(QRectF(16, 6, 16, 18));
  });
  // An upgrade: a round badge with an arrow pointing up.
  ElementIcon("ico_upgrade", [](QPainter& p) {
    p.setPen(QPen(QColor(0x1F, 0x6B, 0x2E), 1.2));
    p.setBrush(Shade(5, 43, QColor(0x8E, 0xD8, 0x7C), QColor(0x2E, 0x8B, 0x3E)));
    p.drawEllipse(QRectF(5, 5, 38, 38));
    QPainterPath arrow;
    // The arrow tip is at (24, 11), the head spans x 13 to 35 at y 23 and the shaft x 20 to 28
    // down to y 36; the pen is turned off, so it has no outline.
    arrow.moveTo(24, 11);
    arrow.lineTo(35, 23);
    arrow.lineTo(28, 23);
    arrow.lineTo(28, 36);
    arrow.lineTo(20, 36);
    arrow.lineTo(20, 23);
    arrow.lineTo(13, 23);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
  });
  // A forum: two speech bubbles.
  ElementIcon("ico_forum", [](QPainter& p) {
    auto bubble = [&p](QRectF r, bool tailLeft, QColor light, QColor dark) {
      QPainterPath path;
      path.addRoundedRect(r, 6, 6);
      QPainterPath tail;
      // The tail starts 7 pixels in from one side; for the first bubble x is 11, so the tail tip
      // falls at (5, 33) below the bottom edge at 26.
      const double x = tailLeft ? r.left() + 7 : r.right() - 7;
      tail.moveTo(x - 3, r.bottom() - 1);
      tail.lineTo(tailLeft ? x - 6 : x + 6, r.bottom() + 7);
      tail.lineTo(x + 4, r.bottom() - 1);
      tail.closeSubpath();
      p.setPen(QPen(dark.darker(130), 1.2));
      p.setBrush(Shade(r.top(), r.bottom(), light, dark));
      // Uniting the rounded rectangle and tail gives one outline, so no stroke shows where the
      // tail joins; the second bubble is drawn later and covers part of the first.
      p.drawPath(path.united(tail));
    };
    bubble(QRectF(4, 6, 28, 20), true, QColor(0x8F, 0xB7, 0xEA), QColor(0x3B, 0x6E, 0xB5));
    bubble(QRectF(17, 19, 27, 18), false, QColor(0xFF, 0xE2, 0x9A), QColor(0xE8, 0xA3, 0x2E));
  });
  // Applications: four tiles.
  ElementIcon("ico_apps", [](QPainter& p) {
    const QColor tiles[4][2] = {{QColor(0x8F, 0xB7, 0xEA), QColor(0x3B, 0x6E, 0xB5)},
                                {QColor(0x8E, 0xD8, 0x7C), QColor(0x2E, 0x8B, 0x3E)},
                                {QColor(0xFF, 0xC8, 0x7A), QColor(0xE0, 0x7A, 0x1F)},
                                {QColor(0xC9, 0xA7, 0xEA), QColor(0x74, 0x4F, 0xB0)}};
    for (int i = 0; i < 4; ++i) {
      // Tiles sit on a 2 x 2 grid, i % 2 the column and i / 2 the row, 16 pixels wide on an 18
      // pitch, covering x and y 7 to 41.
      const QRectF r(7 + (i % 2) * 18, 7 + (i / 2) * 18, 16, 16);
      p.setPen(QPen(tiles[i][1].darker(130), 1));
      p.setBrush(Shade(r.top(), r.bottom(), tiles[i][0], tiles[i][1]));
      p.drawRoundedRect(r, 3, 3);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly two folder arguments are required, otherwise exit code 2; a folder that cannot be
  // written to gives exit code 1 through the catch below.
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvane-pictures <pack folder> <loose folder>\n");
    return 2;
  }
  try {
    g_packDir = QString::fromLocal8Bit(argv[1]);
    g_looseDir = QString::fromLocal8Bit(argv[2]);
    DrawFrame();
    DrawBackgrounds();
    DrawWindowIcons();
    DrawElementIcons();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-pictures: %s\n", e.what());
    return 1;
  }
}
