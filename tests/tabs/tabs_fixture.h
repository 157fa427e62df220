// Shared pieces of the tab strip and page control tests.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QTest>
#include <functional>
#include <vector>

#include "tabs/taxpagecontrol.h"
#include "tabs/taxtabcontrol.h"

namespace tabstest {

// The flat-coloured sheet: every piece one colour of its own.
inline QString DiagnosticSheet() { return QStringLiteral(PGSKIN_DIAGNOSTIC); }

inline QImage LoadSheet(const QString& file) { return QImage(file, "BMP").convertToFormat(QImage::Format_RGB32); }

// Colours of the pieces, read from the sheet itself.
inline QRgb CellColour(const QImage& sheet, int x) { return sheet.pixel(x + 10, 12); }
inline QRgb ColumnColour(const QImage& sheet, int x) { return sheet.pixel(x, 12); }
inline QRgb CloseColour(const QImage& sheet, int k) { return sheet.pixel(18 * k + 8, 58); }
inline QRgb ListButtonColour(const QImage& sheet, int s) { return sheet.pixel(288 + 18 * s + 8, 58); }

inline QImage Render(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The tab control in its plainest form: the strip, and a record of the close requests.
class StripHost : public desk::TTaxTab {
 public:
  StripHost() { InitTabPanel(); }
  std::vector<int> closeRequests;
  std::function<void(int)> onClose;

 protected:
  desk::TTaxTabControlTopPanel* CreateTabPanel() override { return new desk::TTaxTabControlTopPanel(this, this); }
  void CloseTabRequested(int index) override {
    closeRequests.push_back(index);
    if (onClose) onClose(index);
  }
};

// Mouse input through the window system, as the user gives it. A move to where the
// pointer already is would be dropped, so it comes from one pixel above.
inline void MoveTo(QWidget* w, QPoint p) {
  QTest::mouseMove(w, p - QPoint(0, 1));
  QTest::mouseMove(w, p);
}
inline void Press(QWidget* w, QPoint p) {
  MoveTo(w, p);
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, p);
}
inline void Release(QWidget* w, QPoint p) {
  MoveTo(w, p);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, p);
}
inline void Click(QWidget* w, QPoint p) {
  Press(w, p);
  Release(w, p);
}

}  // namespace tabstest
