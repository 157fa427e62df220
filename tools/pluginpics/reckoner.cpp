// The calculator's pictures: the bar background "di.png", the title "title.png", the list
// separator "line.png" and, for every page of the sample data file, its normal, hover and
// selected pictures (<key>_n.png, _h.png, _s.png).
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "pluginpics.h"

namespace pluginpics {
namespace {

// All three strings are UTF-8: key names the page's three files, glyph goes inside the badge and
// caption to its right.
struct Page {
  const char* key;
  const char* caption;
  const char* glyph;
};

// The pages of app/Plugins/Zazevu/SysData.xml.
const Page kPages[] = {
    {"Gongzi", "工资薪金", "薪"},   {"Jiangjin", "年终奖", "奖"}, {"Laowu", "劳务报酬", "劳"},
    {"Jingying", "经营所得", "经"}, {"Zengzhi", "增值税", "增"},  {"Fujia", "附加税费", "附"},
    {"Yinhua", "印花税", "印"},
};

// state matches kSuffix's index in DrawReckoner: 0 normal, 1 hover, 2 selected.
QImage PagePicture(const Page& page, int state) {
  QImage img(118, 68, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 68);
  if (state == 0) {
    g.setColorAt(0, QColor(236, 244, 253));
    g.setColorAt(1, QColor(206, 226, 248));
  } else if (state == 1) {
    g.setColorAt(0, QColor(255, 248, 222));
    g.setColorAt(1, QColor(252, 226, 160));
  } else {
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(236, 244, 253));
  }
  QPainterPath frame;
  // The half-pixel origin puts a 1-pixel pen's stroke on whole pixels; the frame spans x 3.5 to
  // 114.5 and y 4.5 to 64.5.
  frame.addRoundedRect(QRectF(3.5, 4.5, 111, 60), 6, 6);
  p.fillPath(frame, g);
  p.setPen(QPen(state == 2 ? QColor(49, 106, 197) : QColor(139, 169, 208), state == 2 ? 2 : 1));
  p.drawPath(frame);
  // A round badge with the page's first character.
  const QColor badge = state == 2 ? QColor(49, 106, 197) : (state == 1 ? QColor(227, 146, 40) : QColor(92, 140, 206));
  p.setBrush(badge);
  p.setPen(Qt::NoPen);
  // The 28-pixel circle starts at y 20, so its centre is at 34, half the height; the glyph shares
  // its rectangle to sit centred.
  p.drawEllipse(QRectF(10, 20, 28, 28));
  p.setPen(Qt::white);
  p.setFont(CjkFont(16, true));
  p.drawText(QRectF(10, 20, 28, 28), Qt::AlignCenter, QString::fromUtf8(page.glyph));
  p.setPen(state == 2 ? QColor(20, 60, 130) : QColor(40, 60, 90));
  p.setFont(CjkFont(14, state == 2));
  p.drawText(QRectF(42, 4, 72, 60), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(page.caption));
  if (state == 2) p.fillRect(QRectF(14, 60, 90, 3), QColor(49, 106, 197));
  return img;
}

// The opaque gradient covers every pixel, so the image needs no clearing; the last row takes the
// frame's border color.
QImage BarBackground() {
  QImage img(16, 68, QImage::Format_ARGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, 68);
  g.setColorAt(0, QColor(226, 239, 252));
  g.setColorAt(1, QColor(190, 215, 244));
  p.fillRect(img.rect(), g);
  p.fillRect(QRect(0, 67, 16, 1), QColor(139, 169, 208));
  return img;
}

// The fill fades in from transparent at the left edge to full color at 0.3 of the width (about x
// 73); the text ends at x 236.
QImage Title() {
  QImage img(244, 68, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 244, 0);
  g.setColorAt(0, QColor(190, 215, 244, 0));
  g.setColorAt(0.3, QColor(190, 215, 244));
  g.setColorAt(1, QColor(160, 196, 238));
  p.fillRect(QRect(0, 0, 244, 67), g);
  p.fillRect(QRect(0, 67, 244, 1), QColor(139, 169, 208));
  p.setPen(QColor(24, 64, 128));
  p.setFont(CjkFont(22, true));
  p.drawText(QRectF(40, 0, 196, 68), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("澜图税费计算"));
  return img;
}

// The grey rule is row 10, the middle of 21 rows, inset 4 pixels at each end (4 + 172 = 176 of
// 180).
QImage Line() {
  QImage img(180, 21, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.fillRect(QRect(4, 10, 172, 1), QColor(211, 211, 211));
  return img;
}

}  // namespace

// The saves are chained with &&, so the first failure stops all later writes; with seven pages
// that is 3 + 7 x 3 = 24 files.
bool DrawReckoner(const QString& dir) {
  bool ok =
      Save(BarBackground(), dir + "/di.png") && Save(Title(), dir + "/title.png") && Save(Line(), dir + "/line.png");
  static const char* const kSuffix[] = {"_n.png", "_h.png", "_s.png"};
  for (const Page& page : kPages)
    for (int state = 0; state < 3; ++state)
      ok = ok && Save(PagePicture(page, state), dir + "/" + page.key + kSuffix[state]);
  return ok;
}

}  // namespace pluginpics
