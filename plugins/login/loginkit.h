// The login dialog's kit: the icons it paints for itself, the controls it builds its panels
// from, and the style of the remembered users' menu. The colours are the dialog's own
// (TfrmLogin's palette).
#pragma once

#include <QColor>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

namespace portway {

// A box its owner paints.
class TPaintBox : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  std::function<void(QPainter&)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A white rectangle with curved corners and a coloured outline.
class TShape : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  QColor PenColour;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The Qt colour of a class-library colour.
QColor C(TColor colour);

enum class TIcon { User, Password, UserList, Tip, Right, Wrong };

// The 16 by 16 picture of an icon, painted in the dialog's colours.
QPixmap MakeIcon(TIcon icon);

QLabel* Label(QWidget* parent, const char* name, int x, int y, const QString& caption, int tag);
// A label of a row: fixed size, right-aligned, centred vertically.
QLabel* RowLabel(QWidget* parent, const char* name, int x, int y, const QString& caption);
QLabel* Picture(QWidget* parent, const char* name, int x, int y, int w, int h);
QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w, int h, int maxLength, bool password);
QPushButton* Button(QWidget* parent, const char* name, int x, int y, const QString& caption);
void SetTextColour(QWidget* w, const QColor& colour);

// The remembered users' menu: items as wide as itemWidth says and 28 pixels high, the
// selected one framed and shaded.
class TUserMenuStyle : public QProxyStyle {
 public:
  explicit TUserMenuStyle(std::function<int()> itemWidth) : itemWidth_(std::move(itemWidth)) {}

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;

 private:
  std::function<int()> itemWidth_;
};

}  // namespace portway
