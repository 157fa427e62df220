// pgskin: draws the tab strip's picture sheet "PgSkin.bmp".
//
//   pgskin <file>                 the desk's sheet, in light blue
//   pgskin --diagnostic <file>    every piece in a flat colour of its own, for tests
//
// Layout of the sheet (340 x 66, 24-bit BMP):
//   (X, 0, X + 20, 24), X = 0, 22, ..., 264   joint cells (left end, right end, between tabs)
//   columns 286, 289, 292                      tab middle: normal, hot, active
//   column 295                                 strip background; (295, 0) is the page colour
//   pixel 298                                  border colour
//   column 301                                 page background
//   (18k, 50, 18k + 16, 66), k = 0..4          close button: normal, hot, active tab, hover, pressed
//   (288 + 18s, 50, 304 + 18s, 66), s = 0..2   tab-list button: normal, hover, pressed
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr int kWidth = 340;
constexpr int kHeight = 66;
constexpr int kRow = 24;
constexpr int kButtonTop = 50;
constexpr int kButton = 16;
// Where the buttons sit in a 24-pixel strip.
constexpr int kButtonOffset = 4;

enum TabState { kNone = -1, kNormal = 0, kHot = 1, kActive = 2 };

// Joint cells: what ends at the cell's left half and what begins at its right half.
struct Joint {
  int x;
  TabState left;
  TabState right;
};
constexpr Joint kJoints[] = {
    {0, kNone, kNormal},  {22, kNormal, kNone},    {44, kNone, kHot},       {66, kHot, kNone},
    {88, kNone, kActive}, {110, kActive, kNone},   {132, kNormal, kNormal}, {154, kNormal, kHot},
    {176, kHot, kNormal}, {198, kNormal, kActive}, {220, kActive, kNormal}, {242, kHot, kActive},
    {264, kActive, kHot},
};

QRgb Mix(QColor a, QColor b, int step, int steps) {
  const double f = steps <= 0 ? 0.0 : static_cast<double>(step) / steps;
  return qRgb(static_cast<int>(a.red() + (b.red() - a.red()) * f + 0.5),
              static_cast<int>(a.green() + (b.green() - a.green()) * f + 0.5),
              static_cast<int>(a.blue() + (b.blue() - a.blue()) * f + 0.5));
}

void Fill(QImage& img, int x, int y, int w, int h, QRgb c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) img.setPixel(i, j, c);
}

// ---------------------------------------------------------------------------------------
// The desk's sheet.

const QColor kBorder(0x8D, 0xB2, 0xE3);
const QColor kBackTop(0xDC, 0xE8, 0xF5);
const QColor kBackBottom(0xC5, 0xD8, 0xEE);
const QColor kPageTop(0xFF, 0xFF, 0xFF);
const QColor kPageBottom(0xF3, 0xF7, 0xFB);

QRgb Background(int y) {
  if (y == kRow - 1) return kBorder.rgb();
  return Mix(kBackTop, kBackBottom, y, kRow - 2);
}

// The inside of a tab at row y.
QRgb Body(TabState state, int y) {
  if (y == 0) return Background(0);
  if (y == 1) return (state == kActive ? QColor(0x6E, 0x97, 0xCF) : kBorder).rgb();
  if (y == kRow - 1) return state == kActive ? kPageTop.rgb() : kBorder.rgb();
  switch (state) {
    case kHot: return Mix(QColor(0xFF, 0xF8, 0xD8), QColor(0xFF, 0xE3, 0x96), y - 2, kRow - 4);
    case kActive: return kPageTop.rgb();
    default: return Mix(QColor(0xF1, 0xF6, 0xFC), QColor(0xD5, 0xE3, 0xF4), y - 2, kRow - 4);
  }
}

QRgb Edge(TabState state) { return (state == kActive ? QColor(0x6E, 0x97, 0xCF) : kBorder).rgb(); }

// One half (10 columns) of a joint cell. `ending` tells whether the tab ends here (its
// right side) or begins here (its left side).
void DrawHalf(QImage& img, int x, TabState state, bool ending) {
  for (int c = 0; c < 10; ++c) {
    // Distance from the tab's inside: 0 and 1 inside, 2 the edge, 3 and more outside.
    const int d = ending ? c - 6 : 3 - c;  // ending: edge at column 8; beginning: edge at 1
    const int col = x + c;
    for (int y = 0; y < kRow; ++y) {
      QRgb px;
      if (state == kNone || d > 2) {
        px = Background(y);
      } else if (d == 2) {
        px = y <= 2 ? Background(y) : (y == kRow - 1 && state != kActive ? kBorder.rgb() : Edge(state));
      } else if (d == 1 && y <= 2) {
        px = y == 2 ? Edge(state) : Background(y);  // rounded top corner
      } else {
        px = Body(state, y);
      }
      img.setPixel(col, y, px);
    }
  }
}

void DrawCross(QImage& img, int x, int y, QRgb c, int shift) {
  for (int i = 0; i < 8; ++i) {
    const int px = x + 4 + i + shift;
    const int py = y + 4 + i + shift;
    const int qx = x + 11 - i + shift;
    img.setPixel(px, py, c);
    img.setPixel(qx, py, c);
    if (i < 7) {
      img.setPixel(px + 1, py, c);
      img.setPixel(qx - 1, py, c);
    }
  }
}

void DrawArrow(QImage& img, int x, int y, QRgb c, int shift) {
  for (int row = 0; row < 4; ++row)
    for (int i = row; i < 7 - row; ++i) img.setPixel(x + 4 + i + shift, y + 7 + row + shift, c);
  for (int i = 0; i < 7; ++i) img.setPixel(x + 4 + i + shift, y + 4 + shift, c);
}

void DrawBox(QImage& img, int x, int y, QRgb frame, QRgb inside) {
  Fill(img, x + 1, y, kButton - 2, kButton, frame);
  Fill(img, x, y + 1, kButton, kButton - 2, frame);
  Fill(img, x + 1, y + 1, kButton - 2, kButton - 2, inside);
}

QImage DeskSheet() {
  QImage img(kWidth, kHeight, QImage::Format_RGB32);
  img.fill(QColor(0xC0, 0xC0, 0xC0));
  for (const Joint& j : kJoints) {
    DrawHalf(img, j.x, j.left, true);
    DrawHalf(img, j.x + 10, j.right, false);
  }
  for (int y = 0; y < kRow; ++y) {
    img.setPixel(286, y, Body(kNormal, y));
    img.setPixel(289, y, Body(kHot, y));
    img.setPixel(292, y, Body(kActive, y));
    img.setPixel(295, y, Background(y));
    img.setPixel(298, y, kBorder.rgb());
    img.setPixel(301, y, Mix(kPageTop, kPageBottom, y, kRow - 1));
  }
  // Close buttons: on the tab's own colours, then highlighted and pressed.
  const QRgb crosses[] = {qRgb(0x7A, 0x8D, 0xA8), qRgb(0x4F, 0x6A, 0x8F), qRgb(0x3B, 0x5A, 0x85)};
  for (int k = 0; k < 3; ++k) {
    const int x = 18 * k;
    for (int r = 0; r < kButton; ++r) Fill(img, x, kButtonTop + r, kButton, 1, Body(TabState(k), kButtonOffset + r));
    DrawCross(img, x, kButtonTop, crosses[k], 0);
  }
  DrawBox(img, 54, kButtonTop, qRgb(0xC2, 0x4A, 0x3A), qRgb(0xE2, 0x5B, 0x4A));
  DrawCross(img, 54, kButtonTop, qRgb(0xFF, 0xFF, 0xFF), 0);
  DrawBox(img, 72, kButtonTop, qRgb(0x8E, 0x2A, 0x1F), qRgb(0xB2, 0x3A, 0x2C));
  DrawCross(img, 72, kButtonTop, qRgb(0xFF, 0xFF, 0xFF), 1);
  // Tab-list button on the strip background.
  const QRgb arrow = qRgb(0x3B, 0x5A, 0x85);
  for (int s = 0; s < 3; ++s) {
    const int x = 288 + 18 * s;
    for (int r = 0; r < kButton; ++r) Fill(img, x, kButtonTop + r, kButton, 1, Background(kButtonOffset + r));
    if (s == 1) DrawBox(img, x, kButtonTop, kBorder.rgb(), qRgb(0xFF, 0xF1, 0xC2));
    if (s == 2) DrawBox(img, x, kButtonTop, qRgb(0x6E, 0x97, 0xCF), qRgb(0xFF, 0xD9, 0x8A));
    DrawArrow(img, x, kButtonTop, arrow, s == 2 ? 1 : 0);
  }
  return img;
}

// ---------------------------------------------------------------------------------------
// The diagnostic sheet: one flat colour per piece, all different.

QImage DiagnosticSheet() {
  QImage img(kWidth, kHeight, QImage::Format_RGB32);
  img.fill(Qt::black);
  int n = 0;
  // Well-spread colours: hue steps, alternating value and saturation.
  auto next = [&n] {
    const int i = n++;
    return QColor::fromHsv((i * 47) % 360, i % 2 ? 160 : 255, i % 3 == 0 ? 255 : 190).rgb();
  };
  for (const Joint& j : kJoints) Fill(img, j.x, 0, 20, kRow, next());
  for (int x : {286, 289, 292, 295, 298, 301}) Fill(img, x, 0, 1, kRow, next());
  for (int k = 0; k < 5; ++k) Fill(img, 18 * k, kButtonTop, kButton, kButton, next());
  for (int s = 0; s < 3; ++s) Fill(img, 288 + 18 * s, kButtonTop, kButton, kButton, next());
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  bool diagnostic = false;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--diagnostic") == 0)
      diagnostic = true;
    else
      out = argv[i];
  }
  if (!out) {
    std::fprintf(stderr, "usage: pgskin [--diagnostic] <file.bmp>\n");
    return 2;
  }
  const QImage sheet = (diagnostic ? DiagnosticSheet() : DeskSheet()).convertToFormat(QImage::Format_RGB888);
  if (!sheet.save(QString::fromLocal8Bit(out), "BMP")) {
    std::fprintf(stderr, "pgskin: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
