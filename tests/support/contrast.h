// Contrast of text against what is behind it, measured from a picture of the widget as a
// person sees it (relative luminance and contrast ratio as the web's accessibility
// guidelines define them).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

namespace testsupport {

// The relative luminance of an sRGB colour, 0 (black) to 1 (white).
double RelativeLuminance(const QColor& colour);

// (L1 + 0.05) / (L2 + 0.05), the lighter over the darker: 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// What a region of a picture that shows text on a plain background gives.
struct TextContrast {
  QColor background;  // the region's most frequent colour
  QColor text;        // the pixel that stands out most from it: a glyph's stem
  double ratio = 1;   // their contrast ratio (1 when the region shows nothing but background)
};
// Measures the text in the region (clipped to the picture). The background is the most
// frequent colour; the text colour is the one pixel furthest from it in luminance, which
// on a stem of a glyph is the text's own colour, not an anti-aliased edge.
TextContrast MeasureTextContrast(const QImage& picture, const QRect& region);

}  // namespace testsupport
