/*
 * Turns each sRGB channel into linear light, weights the three into a relative luminance, and
 * rates two colours by the lighter luminance plus 0.05 over the darker plus 0.05.
 * MeasureTextContrast counts the region's colours, takes the most frequent as background, the one
 * furthest from it in luminance as text, and rates that pair.
 */
#include "contrast.h"

#include <QHash>
#include <cmath>

namespace testsupport {

namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  // Below 0.04045 the curve is a straight line; channel 0 gives 0 and channel 255 gives 1.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TextContrast MeasureTextContrast(const QImage& picture, const QRect& region) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  const QRect area = region.intersected(image.rect());
  TextContrast out;
  if (area.isEmpty()) return out;
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  out.background = QColor::fromRgb(background);
  out.text = out.background;
  const double lb = RelativeLuminance(out.background);
  // Starting at 0 with a strict ">" leaves text equal to background on a plain region, so ratio
  // stays 1.
  double furthest = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const QColor c = QColor::fromRgb(it.key());
    const double d = std::abs(RelativeLuminance(c) - lb);
    if (d > furthest) {
      furthest = d;
      out.text = c;
    }
  }
  out.ratio = ContrastRatio(out.text, out.background);
  return out;
}

}  // namespace testsupport
