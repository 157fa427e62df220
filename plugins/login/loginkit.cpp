/*
 * Builds the login dialog's parts: 16 by 16 icons drawn in code, helpers that create, name and
 * place child widgets at fixed positions, a proxy style that draws the remembered users' menu, and
 * two self-painted widgets. Colours come from TfrmLogin's constants through
 * surface::ColorToQColor. Each helper passes its parent to the widget's constructor, so Qt's
 * parent-child ownership deletes it with the dialog. The menu style's overrides work as one:
 * margins and frame are zeroed and not drawn, so each item's gradient reaches the menu's edges,
 * and the item width is asked of the callback each time Qt sizes an item.
 */
#include "loginkit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionMenuItem>

#include "common/uifuncs.h"
#include "frmlogin.h"

namespace portway {

// A shorter name for surface::ColorToQColor, so colour constants read briefly at the call sites.
QColor C(TColor colour) { return surface::ColorToQColor(colour); }

// --- the form's own pictures ----------------------------------------------------------------

QPixmap MakeIcon(TIcon icon) {
  QPixmap pm(16, 16);
  // Starts transparent, so corners the shapes leave unpainted show whatever the icon is drawn
  // over.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = surface::ColorToQColor(TfrmLogin::kAccent);
  switch (icon) {
    case TIcon::User:
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawEllipse(QRectF(5, 1.5, 6, 6));
      p.drawRoundedRect(QRectF(2.5, 8.5, 11, 6.5), 3, 3);
      break;
    case TIcon::Password:
      p.setPen(QPen(accent, 1.6));
      p.setBrush(Qt::NoBrush);
      // Qt measures angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
      // ellipse: the padlock's shackle.
      p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
      p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
      p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
      p.setBrush(Qt::white);
      // A white dot on the body reads as the keyhole.
      p.drawEllipse(QRectF(7, 9.5, 2, 2.5));
      break;
    case TIcon::UserList: {
      p.setPen(QPen(accent, 1));
      p.setBrush(QColor(240, 247, 255));
      // The half-pixel offset puts the 1-pixel pen on pixel centres, so the outline is one sharp
      // pixel rather than two blurred ones.
      p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
      QPainterPath arrow;
      arrow.moveTo(4, 6);
      arrow.lineTo(12, 6);
      arrow.lineTo(8, 11);
      arrow.closeSubpath();
      p.fillPath(arrow, accent);
      break;
    }
    case TIcon::Tip:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(106, 181, 255));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(7, 3.5, 2, 2));
      p.drawRect(QRectF(7, 6.5, 2, 6));
      break;
    case TIcon::Right:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 150, 0));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
      break;
    case TIcon::Wrong:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(230, 60, 60));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
  }
  return pm;
}

// --- controls -----------------------------------------------------------------------------

QLabel* Label(QWidget* parent, const char* name, int x, int y, const QString& caption, int tag) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  // The tag is kept as the dynamic property "Tag", where code holding only the QLabel can read it.
  label->setProperty("Tag", tag);
  label->move(x, y);
  // Sized to the caption once, here; a caption set later does not resize the label.
  label->adjustSize();
  return label;
}

QLabel* RowLabel(QWidget* parent, const char* name, int x, int y, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  label->setProperty("Tag", 0);
  // Fixed at 60 by 24 with right alignment, so the text ends at x + 60 and a longer caption is
  // clipped.
  label->setGeometry(x, y, 60, 24);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLabel* Picture(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* image = new QLabel(parent);
  image->setObjectName(QLatin1String(name));
  image->setGeometry(x, y, w, h);
  // The pixmap is stretched to w by h whatever its own size.
  image->setScaledContents(true);
  return image;
}

QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w, int h, int maxLength, bool password) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(x, y, w, h);
  edit->setFrame(false);
  edit->setTextMargins(0, 0, 0, 0);
  edit->setMaxLength(maxLength);
  QFont f = edit->font();
  // A pixel size, not points, so the text stays 13 pixels high at any screen resolution.
  f.setPixelSize(13);
  edit->setFont(f);
  // Borderless whatever the application's skin says; passwords shown as "*".
  QString style = QStringLiteral("QLineEdit { border: none; padding: 0px; background: #ffffff;");
  if (password) {
    edit->setEchoMode(QLineEdit::Password);
    style += QStringLiteral(" lineedit-password-character: 42;");
  }
  edit->setStyleSheet(style + QStringLiteral(" }"));
  return edit;
}

QPushButton* Button(QWidget* parent, const char* name, int x, int y, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  // Every button is 75 by 25; the caption does not change the size.
  button->setGeometry(x, y, 75, 25);
  // Enter goes to the focused control only; the dialog has no default button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

void SetTextColour(QWidget* w, const QColor& colour) {
  QPalette pal = w->palette();
  // Only WindowText changes, the role a label draws its text in; other roles keep the inherited
  // palette.
  pal.setColor(QPalette::WindowText, colour);
  w->setPalette(pal);
}

// --- the remembered users' menu ---------------------------------------------------------

QSize TUserMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const {
  // Each menu item is itemWidth_() wide and 28 high, whatever its text; other contents keep the
  // base style's size.
  if (type == CT_MenuItem) return QSize(itemWidth_(), 28);
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int TUserMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    // With no panel width or margins, items fill the menu edge to edge.
    case PM_MenuDesktopFrameWidth: return 0;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

void TUserMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
  // The menu's own frame and panel are not drawn; the items cover the whole area.
  if (element == PE_FrameMenu || element == PE_PanelMenu) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TUserMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  // Anything that is not a menu item, or whose option is not a menu-item option, keeps the base
  // style's drawing.
  if (element != CE_MenuItem || !item) return QProxyStyle::drawControl(element, option, painter, widget);
  const QRect r = item->rect;
  const bool selected = (item->state & State_Selected) != 0;
  if (selected) {
    painter->fillRect(r, surface::ColorToQColor(TfrmLogin::kAccent));
    // The accent fills the whole item first, then the top-to-bottom gradient covers it 1 pixel in,
    // leaving an accent frame 1 pixel wide.
    GradientFillRect(*painter, r.adjusted(1, 1, -1, -1), TfrmLogin::kHighlightStart, TfrmLogin::kHighlightEnd, 1);
  } else {
    // Unselected items shade from kPanel at the left to white at the right.
    GradientFillRect(*painter, r, TfrmLogin::kPanel, TfrmLogin::kWhite, 0);
  }
  QFont f = painter->font();
  f.setPixelSize(15);  // 11 points at 96 dots per inch
  painter->setFont(f);
  painter->setPen(surface::ColorToQColor(selected ? TfrmLogin::kHover : TfrmLogin::kText));
  // The text starts 28 pixels in: an item 200 wide gets a text area 172 wide.
  const QRect textRect(r.left() + 28, r.top(), r.width() - 28, r.height());
  QString caption = item->text;
  // Each "&&" becomes "&", so an item whose text is "A&&B" is drawn as "A&B".
  caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
  // Text wider than the area is cut at the right with an ellipsis.
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(caption, Qt::ElideRight, textRect.width()));
}

// --- painted controls ---------------------------------------------------------------------

void TPaintBox::paintEvent(QPaintEvent*) {
  // Without a callback nothing is painted beyond the widget's background.
  if (!OnPaint) return;
  QPainter p(this);
  OnPaint(p);
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(PenColour, 1));
  p.setBrush(Qt::white);
  // Offsetting by half a pixel and shrinking by one keeps the 1-pixel outline inside the widget
  // and sharp; the corner radius is 3.
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 3, 3);
}

}  // namespace portway
