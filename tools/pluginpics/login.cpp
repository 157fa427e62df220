// The login dialog's pictures: the banner of the login panel "qv_logo.png" (400 x 80) and the
// user picture of the sign-up panel "qv_userlogo.png".
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "pluginpics.h"

namespace pluginpics {
namespace {

QImage Logo() {
  QImage img(400, 80, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The dialog's accent blue, deep enough under the white texts to read them (at least
  // 4.5:1 wherever a text lies).
  QLinearGradient sky(0, 0, 0, 80);
  sky.setColorAt(0, QColor(43, 102, 161));
  sky.setColorAt(1, QColor(50, 118, 186));
  p.fillRect(img.rect(), sky);
  // Soft waves along the bottom, below the texts.
  for (int i = 0; i < 3; ++i) {
    QPainterPath wave;
    const double base = 70 + i * 4;
    wave.moveTo(0, base);
    wave.cubicTo(110, base - 8, 250, base + 6, 400, base - 3);
    wave.lineTo(400, 80);
    wave.lineTo(0, 80);
    wave.closeSubpath();
    p.fillPath(wave, QColor(255, 255, 255, 40 + i * 30));
  }
  // The mark: a kite of three strokes.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawPolygon(QPolygonF({QPointF(42, 14), QPointF(62, 34), QPointF(42, 58), QPointF(22, 34)}));
  p.drawLine(QPointF(42, 14), QPointF(42, 58));
  p.drawLine(QPointF(22, 34), QPointF(62, 34));
  p.setPen(Qt::white);
  p.setFont(CjkFont(26, true));
  p.drawText(QRect(78, 10, 310, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("澜图网 用户登录"));
  p.setFont(CjkFont(12, false));
  p.drawText(QRect(80, 44, 310, 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("一个账号，畅行澜图网全部在线服务"));
  return img;
}

QImage UserLogo() {
  QImage img(47, 47, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 47);
  g.setColorAt(0, QColor(236, 246, 255));
  g.setColorAt(1, QColor(190, 222, 255));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0, 0, 47, 47), 4, 4);
  p.setBrush(QColor(68, 162, 255));
  p.drawEllipse(QRectF(15, 7, 17, 17));
  QPainterPath body;
  body.moveTo(6, 47);
  body.cubicTo(8, 30, 39, 30, 41, 47);
  body.closeSubpath();
  p.drawPath(body);
  return img;
}

}  // namespace

bool DrawLogin(const QString& folder) {
  bool ok = Save(Logo(), folder + QStringLiteral("/qv_logo.png"));
  ok = Save(UserLogo(), folder + QStringLiteral("/qv_userlogo.png")) && ok;
  return ok;
}

}  // namespace pluginpics
