/*
 * Turns colour and font settings read from documents into Qt colours and fonts, and defines three
 * kinds of clickable surface elements: a picture, a line of text, and a picture with a caption.
 * Each element's Layout places it at its wrapped Left/Top, stores rectangles for the normal and
 * hover states, and sets BoundsRect from them. The paint methods erase the element's area and then
 * draw that state's picture or text onto the container's composite, using the rectangles from the
 * last Layout, so Layout must run first. The creator functions add an element to the container and
 * fill it from a document; if any step throws, they remove the element again.
 */
#include "surface/uielements.h"

#include <strings.h>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <array>
#include <cmath>
#include <cstdlib>

#include "common/fonts.h"
#include "common/uifuncs.h"
#include "plinth/errors.h"
#include "surface/pngpack.h"

namespace surface {

namespace {

// One entry of the name table, matched case-insensitively by StringToColor before any numeric
// reading.
struct TColorName {
  const char* name;
  TColor value;
};

// The high bit makes such a TColor negative, which ColorToQColor uses to send it to SystemColor
// with the low byte as index, e.g. clHighlight (0x8000000D) gives index 13, the palette's
// Highlight.
constexpr TColor kSystemColor = static_cast<TColor>(0x80000000u);
// Both clNone and clDefault are positive, so they pass the negative test in ColorToQColor and are
// then drawn as black.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The colour names the class library reads, with their values (0x00BBGGRR; system
// colours 0x80000000 + their index).
constexpr std::array<TColorName, 54> kColorNames{{
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", kSystemColor | 0},
    {"clBackground", kSystemColor | 1},
    {"clActiveCaption", kSystemColor | 2},
    {"clInactiveCaption", kSystemColor | 3},
    {"clMenu", kSystemColor | 4},
    {"clWindow", kSystemColor | 5},
    {"clWindowFrame", kSystemColor | 6},
    {"clMenuText", kSystemColor | 7},
    {"clWindowText", kSystemColor | 8},
    {"clCaptionText", kSystemColor | 9},
    {"clActiveBorder", kSystemColor | 10},
    {"clInactiveBorder", kSystemColor | 11},
    {"clAppWorkSpace", kSystemColor | 12},
    {"clHighlight", kSystemColor | 13},
    {"clHighlightText", kSystemColor | 14},
    {"clBtnFace", kSystemColor | 15},
    {"clBtnShadow", kSystemColor | 16},
    {"clGrayText", kSystemColor | 17},
    {"clBtnText", kSystemColor | 18},
    {"clInactiveCaptionText", kSystemColor | 19},
    {"clBtnHighlight", kSystemColor | 20},
    {"cl3DDkShadow", kSystemColor | 21},
    {"cl3DLight", kSystemColor | 22},
    {"clInfoText", kSystemColor | 23},
    {"clInfoBk", kSystemColor | 24},
    {"clHotLight", kSystemColor | 26},
    {"clGradientActiveCaption", kSystemColor | 27},
    {"clGradientInactiveCaption", kSystemColor | 28},
    {"clMenuHighlight", kSystemColor | 29},
    {"clMenuBar", kSystemColor | 30},
}};

// Returns -1 for anything that is not a hex digit, which ParseInteger treats as a failed reading.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The class library's integer reading: leading blanks, an optional sign, then decimal
// digits within 32 bits, or "$", "0x" or "x" and up to 32 bits of hexadecimal digits.
bool ParseInteger(const std::string& text, int32_t& result) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Only one sign is taken; a second sign, as in "--5", fails as a non-digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // A sign or prefix with no digits after it fails, e.g. "", "-", "$" and "0x" all return false,
  // while "0" alone reads as decimal zero.
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checking after each digit keeps the 64-bit sum from overflowing: a value of at most
    // 0xFFFFFFFF times 16 plus 15 still fits.
    if (value > 0xFFFFFFFFull) return false;
  }
  // Decimal keeps the signed range, so "-2147483648" is read and "2147483648" fails; hexadecimal
  // takes any 32 bits, so "$FFFFFFFF" becomes -1.
  if (!hex && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  uint32_t bits = static_cast<uint32_t>(value);
  // Negating in unsigned arithmetic avoids signed overflow, e.g. "-$10" gives 0xFFFFFFF0, read as
  // -16.
  if (negative) bits = 0u - bits;
  result = static_cast<int32_t>(bits);
  return true;
}

// Maps a system colour index to the application palette where a role fits and to fixed RGB values
// for the caption, frame and workspace indexes; every other index, including 0, 10, 11 and 25,
// gets the Window colour.
QColor SystemColor(int index) {
  const QPalette palette = QApplication::palette();
  switch (index) {
    case 5: return palette.color(QPalette::Base);  // clWindow
    case 7:
    case 8:
    case 18: return palette.color(QPalette::WindowText);  // menu, window, button text
    case 4:
    case 15:
    case 30: return palette.color(QPalette::Button);  // menu, button face, menu bar
    case 13:
    case 29: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 16: return palette.color(QPalette::Mid);
    case 17: return palette.color(QPalette::Disabled, QPalette::Text);
    case 20: return palette.color(QPalette::Light);
    case 21: return palette.color(QPalette::Shadow);
    case 22: return palette.color(QPalette::Midlight);
    case 23: return palette.color(QPalette::ToolTipText);
    case 24: return palette.color(QPalette::ToolTipBase);
    case 26: return palette.color(QPalette::Link);
    case 9: return QColor(Qt::white);  // caption text
    case 2:
    case 27: return QColor(0x99, 0xB4, 0xD1);  // active caption
    case 3:
    case 28: return QColor(0xBF, 0xCD, 0xDB);  // inactive caption
    case 19: return QColor(0x43, 0x4E, 0x54);
    case 12: return QColor(0xAB, 0xAB, 0xAB);
    case 1: return QColor(0x3A, 0x6E, 0xA5);
    case 6: return QColor(Qt::black);
    default: return palette.color(QPalette::Window);
  }
}

QString ToQString(const std::string& s) { return QString::fromStdString(s); }

// The normal picture of an icon; an icon without one is a programming error of its creator.
const QImage& NormalPicture(const TObjIcon& icon, const char* location, int line) {
  const QImage* image = PngPack().TakePNG(icon.NorPngFile);
  if (!image)
    throw plinth::EUI("NorPngFile must exist (" + std::string(__FILE_NAME__) + ", line " + std::to_string(line) + ")",
                      location);
  return *image;
}

// The hover picture, or null when the icon has none.
const QImage* HoverPicture(const TObjIcon& icon) { return PngPack().TakePNG(icon.MovPngFile); }

// The size of the hover picture, invalid when the icon has none. Laying an icon out takes
// only this: the picture itself is decoded when the mouse first comes over the icon.
QSize HoverSize(const TObjIcon& icon) { return PngPack().PictureSize(icon.MovPngFile); }

// Right and Bottom lie one past the picture, e.g. (10, 20) with 32x16 gives {10, 20, 42, 36}.
common::TRect PlaceAt(int x, int y, QSize size) { return {x, y, x + size.width(), y + size.height()}; }

// The width is the advance of the whole string on one line and the height is the font's line
// height, so empty text still has a height.
QSize TextExtent(const TObjText& text) {
  const QFontMetrics metrics(text.Font());
  return {metrics.horizontalAdvance(ToQString(text.Text)), metrics.height()};
}

// The image is stretched to the rectangle; rectangles made by PlaceAt from the same picture's size
// draw it unscaled.
void DrawPicture(QImage& canvas, const common::TRect& rect, const QImage& image) {
  QPainter p(&canvas);
  p.drawImage(rect.ToQRect(), image);
}

// Writes the text with its top-left corner at (x, y), letters only: what lies under it
// shows between them.
void DrawText(QImage& canvas, int x, int y, const TObjText& text, TColor color) {
  // A zero-size rectangle with TextDontClip anchors the text at its top-left corner without
  // cutting it off.
  QPainter p(&canvas);
  p.setFont(text.Font());
  p.setPen(ColorToQColor(color));
  p.drawText(QRect(x, y, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
             ToQString(text.Text));
}

// Font name, size and normal colour keep their earlier values when their keys are absent. The
// hover colour falls back to the normal colour just read, so a document with only fontcolor_nor
// draws both states alike.
void ReadText(TObjText& text, const plinth::TBSONDocument& doc) {
  text.Text = doc.GetString("text");
  if (doc.HasItem("fontname")) text.FontName = doc.GetString("fontname");
  if (doc.HasItem("fontsize")) text.FontSize = doc.GetInt("fontsize");
  text.FontStyle = doc.GetInt("fontstyle");
  if (doc.HasItem("fontcolor_nor")) text.ColorNor = StringToColor(doc.GetString("fontcolor_nor"));
  text.ColorMov = doc.HasItem("fontcolor_mov") ? StringToColor(doc.GetString("fontcolor_mov")) : text.ColorNor;
}

void ReadIcon(TObjIcon& icon, const plinth::TBSONDocument& doc) {
  icon.NorPngFile = doc.GetString("png_nor");
  icon.MovPngFile = doc.GetString("png_mov");
}

// Appends an element, reads the document into it and paints it; an element whose
// creation fails leaves the surface again, so no later layout meets it.
template <class T, class Fill>
T* CreateElement(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow, Fill fill) {
  // The container owns the element. Left and Top are set before fill, and Doc after it. A throw
  // from reading or from Refresh (its Layout needs the normal picture) makes RemoveAction clear
  // the container's hot and focus pointers to the element and destroy it before the exception goes
  // on.
  T* element = container.AddAction<T>();
  try {
    element->Left = doc.GetInt("left");
    element->Top = doc.GetInt("top");
    fill(*element);
    element->Doc = doc;
    if (paintNow) element->Refresh(true);
  } catch (...) {
    container.RemoveAction(element);
    throw;
  }
  return element;
}

}  // namespace

// Names come first, e.g. "clred" gives 0x0000FF; otherwise the text is read as an integer, so
// "$00FF0000" gives blue, and an unreadable text throws with the text in the message.
TColor StringToColor(const std::string& text) {
  for (const TColorName& c : kColorNames)
    if (strcasecmp(c.name, text.c_str()) == 0) return c.value;
  int32_t value = 0;
  if (!ParseInteger(text, value))
    throw plinth::EUI("颜色(%s)格式错误!", {text}, "StringToColor(const S: string): TColor");
  return value;
}

// The low byte is red, the next green, the third blue, e.g. 0x0080FF gives R=255, G=128, B=0; the
// top byte of a positive value is not read.
QColor ColorToQColor(TColor color) {
  if (color < 0) return SystemColor(color & 0xFF);
  if (color == clNone || color == clDefault) return QColor(Qt::black);
  const uint32_t c = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// A zero size means 10 points and a negative size uses its magnitude; points become pixels at 96
// per 72, e.g. 12 points give 16 pixels. FontStyle 1 is bold, 2 italic, 3 both, and any other
// value neither.
QFont TObjText::Font() const {
  QFont font = common::DeskFont(ToQString(FontName));
  const int points = FontSize == 0 ? 10 : std::abs(FontSize);
  font.setPixelSize(std::max(1, common::MulDiv(points, 96, 72)));
  font.setBold(FontStyle == 1 || FontStyle == 3);
  font.setItalic(FontStyle == 2 || FontStyle == 3);
  return font;
}

// ---- TUIcon ----------------------------------------------------------------------------

TUIcon::TUIcon(TUIContainer* container) : TUIAction(container), Icon(std::make_unique<TObjIcon>()) {}
TUIcon::~TUIcon() = default;

// The normal picture must exist or Layout throws. Both pictures share the wrapped top-left corner,
// and BoundsRect merges their rectangles so erasing and hit-testing cover whichever state is
// drawn.
void TUIcon::Layout() {
  const QImage& normal = NormalPicture(*Icon, "TUIcon.Layout", __LINE__);
  const int x = WrappedX();
  const int y = WrappedY();
  NormalRect = PlaceAt(x, y, normal.size());
  if (const QSize hover = HoverSize(*Icon); hover.isValid()) {
    HoverRect = PlaceAt(x, y, hover);
    BoundsRect = MergeRects(HoverRect, NormalRect);
  } else {
    HoverRect = {};
    BoundsRect = NormalRect;
  }
}

// The picture is fetched before Erase, so a missing file throws before the canvas is touched.
void TUIcon::PaintNormal() {
  const QImage& normal = NormalPicture(*Icon, "TUIcon.PaintNormal", __LINE__);
  Erase();
  DrawPicture(Canvas(), NormalRect, normal);
}

// Without a hover picture nothing is redrawn and the normal drawing stays, though the element's
// State still changes.
void TUIcon::PaintHover() {
  const QImage* hover = HoverPicture(*Icon);
  if (!hover) return;
  Erase();
  DrawPicture(Canvas(), HoverRect, *hover);
}

// ---- TUIText ---------------------------------------------------------------------------

TUIText::TUIText(TUIContainer* container) : TUIAction(container), TextObj(std::make_unique<TObjText>()) {}
TUIText::~TUIText() = default;

void TUIText::Layout() {
  const QSize extent = TextExtent(*TextObj);
  const int x = WrappedX();
  const int y = WrappedY();
  BoundsRect = {x, y, x + extent.width(), y + extent.height()};
}

// Empty text neither erases nor draws.
void TUIText::PaintIn(TColor color) {
  if (TextObj->Text.empty()) return;
  Erase();
  DrawText(Canvas(), BoundsRect.Left, BoundsRect.Top, *TextObj, color);
}

void TUIText::PaintNormal() { PaintIn(TextObj->ColorNor); }
void TUIText::PaintHover() { PaintIn(TextObj->ColorMov); }

// ---- TUIconText ------------------------------------------------------------------------

TUIconText::TUIconText(TUIContainer* container)
    : TUIAction(container), Icon(std::make_unique<TObjIcon>()), TextObj(std::make_unique<TObjText>()) {}
TUIconText::~TUIconText() = default;

// With Align 0 the caption is centred 3 pixels under the picture; any other value puts it 2 pixels
// to the right, centred vertically. For a picture {0, 0, 32, 32} and 50x15 text: Align 0 gives
// {-9, 35, 41, 50}, and Align 1 gives {34, 8, 84, 23}.
common::TRect TUIconText::CaptionRect(const common::TRect& picture, int textWidth, int textHeight) const {
  int left, top;
  if (Align == 0) {
    top = picture.Bottom + 3;
    left = picture.Left - (textWidth - picture.Width()) / 2;
  } else {
    left = picture.Right + 2;
    top = picture.Top + (picture.Height() - textHeight) / 2;
  }
  return {left, top, left + textWidth, top + textHeight};
}

// Without a hover picture the hover rectangles repeat the normal ones, so BoundsRect covers just
// the normal picture and caption.
void TUIconText::Layout() {
  const QImage& normal = NormalPicture(*Icon, "TUIconText.Layout", __LINE__);
  const int x = WrappedX();
  const int y = WrappedY();
  NormalPicRect = PlaceAt(x, y, normal.size());
  const QSize extent = TextExtent(*TextObj);
  NormalTextRect = CaptionRect(NormalPicRect, extent.width(), extent.height());
  if (const QSize hover = HoverSize(*Icon); hover.isValid()) {
    HoverPicRect = PlaceAt(x, y, hover);
    HoverTextRect = CaptionRect(HoverPicRect, extent.width(), extent.height());
  } else {
    HoverPicRect = NormalPicRect;
    HoverTextRect = NormalTextRect;
  }
  BoundsRect = MergeRects(MergeRects(NormalPicRect, HoverPicRect), MergeRects(NormalTextRect, HoverTextRect));
}

// The caption is drawn after the picture, so where they overlap the letters lie on top.
void TUIconText::PaintNormal() {
  const QImage& normal = NormalPicture(*Icon, "TUIconText.PaintNormal", __LINE__);
  Erase();
  DrawPicture(Canvas(), NormalPicRect, normal);
  if (!TextObj->Text.empty()) DrawText(Canvas(), NormalTextRect.Left, NormalTextRect.Top, *TextObj, TextObj->ColorNor);
}

// The hover state is drawn only when a hover picture exists, and its caption follows the hover
// picture's placement in the hover colour.
void TUIconText::PaintHover() {
  const QImage* hover = HoverPicture(*Icon);
  if (!hover) return;
  Erase();
  DrawPicture(Canvas(), HoverPicRect, *hover);
  if (!TextObj->Text.empty()) DrawText(Canvas(), HoverTextRect.Left, HoverTextRect.Top, *TextObj, TextObj->ColorMov);
}

// ---- creators --------------------------------------------------------------------------

TUIcon* CreateIcon(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow) {
  return CreateElement<TUIcon>(container, doc, paintNow, [&](TUIcon& e) { ReadIcon(*e.Icon, doc); });
}

TUIText* CreateText(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow) {
  return CreateElement<TUIText>(container, doc, paintNow, [&](TUIText& e) { ReadText(*e.TextObj, doc); });
}

TUIconText* CreateIconText(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow) {
  // The alignment is read with the icon and text and is used by the next Layout, which runs within
  // the creator only when paintNow is set.
  return CreateElement<TUIconText>(container, doc, paintNow, [&](TUIconText& e) {
    ReadIcon(*e.Icon, doc);
    e.Align = doc.GetInt("align");
    ReadText(*e.TextObj, doc);
  });
}

}  // namespace surface
