// Small functions the desk and the plug-ins share: placing forms and controls inside
// other controls, rectangle arithmetic for the desk surface, opening files and addresses,
// reading a program file's version, slash conversion and a plain download.
#pragma once

#include <QRect>
#include <string>

class QWidget;

namespace common {

// How a control sits in its parent: docked to one edge (keeping its height or width),
// filling what the edge-docked controls leave over, or placed freely.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A rectangle by its edges; the right and bottom edges lie outside it, so a rectangle
// whose left equals its right is empty.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  static TRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
  bool operator==(const TRect&) const = default;
};

// Makes the form a borderless child of the parent that fills the parent's client area,
// and shows it. The form scrolls by itself: while its client area is smaller than what
// its freely placed children (and its layout's minimum size) need, it shows scroll bars
// at its right and bottom edge (child QScrollBars named "corvaneVScroll" and
// "corvaneHScroll") that move those children; the mouse wheel drives the vertical bar.
// Embedding a form again keeps its one scroller.
void EmbedForm(QWidget* form, QWidget* parent);
// Sets the control's parent and alignment. Aligned controls keep their place while the
// parent is resized: top and bottom ones take the free width, left and right ones the
// free height, and a client-aligned one what is left, in that order.
void PlaceControl(QWidget* control, QWidget* parent, TAlign alignment);
// The alignment PlaceControl gave the control (alNone for any other control).
TAlign ControlAlign(const QWidget* control);

// a * b / c, rounded to the nearest integer, halves away from zero (dialog units, points
// to pixels, anchored distances).
int MulDiv(int a, int b, int c);

// True when the rectangle is a single point: left equals right and top equals bottom.
bool IsPointRect(const TRect& rect);
// The smallest rectangle holding both: the smaller left and top, the larger right and
// bottom. Empty rectangles take part like any other.
TRect MergeRects(const TRect& a, const TRect& b);

// Opens a file or address with its default action; the outcome is not reported. An
// executable file is started directly with the parameters split into an argument list
// (double quotes group words; no shell is involved); any other existing file or folder,
// and any address, goes to the desktop's opener (xdg-open). Names that are neither an
// existing file nor an address are ignored. The owner window is accepted for the callers'
// sake and not used.
void ShellOpen(const std::string& fileName, QWidget* owner, const std::string& parameters);

// The file's version as four numbers joined by "." (major.minor.release.build), or ""
// when the file carries no version. Our programs and libraries carry the project's
// version, embedded at build time.
std::string GetFileVersionText(const std::string& fileName);

// The address with "http://" in front when it names no scheme ("www.x.cn" becomes
// "http://www.x.cn"; "https://x" stays as it is).
std::string UrlWithScheme(const std::string& address);
// Opens the address (UrlWithScheme) through ShellOpen.
void OpenUrl(const std::string& address);

std::string SlashToBackslash(std::string text);
std::string BackslashToSlash(std::string text);

}  // namespace common
