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

// Downloads the address into the file, over the program's one HTTP transport (its rules for
// redirects, TLS and limits hold). The body goes to a temporary file beside the target,
// renamed over the target once the whole body has arrived, so a failed transfer leaves no
// partial file (and an earlier file of that name untouched). The result is false for a
// transfer that failed, for an answer outside 2xx and for a body containing
// "404 Not Found" (a complete answer is still kept in the file), and for an answer that
// passes the limits below. Never raises. Blocks the calling thread: called from a job's
// worker (never a window's thread), whose cancel ends it at once. Lives in the library
// corvane_download, apart from the framework, so that a program that does not download does
// not load the transport.
//
// The limits fit what is fetched; the defaults fit a small text from a server (an upgrade
// description): a longer answer fails as soon as its length is known, before it is written;
// a transfer slower than lowSpeedBytes a second for lowSpeedSeconds fails, and so does one
// that has not ended within totalSeconds.
struct TDownloadLimits {
  long long maxBytes = 4LL * 1024 * 1024;
  long lowSpeedBytes = 16;
  long lowSpeedSeconds = 30;
  long totalSeconds = 120;
};
bool DownloadUrlToFile(const std::string& url, const std::string& fileName, const TDownloadLimits& limits = {});

// The same, saying why it failed: the person's text of the cause ("无法连接服务器，请检查网络
// 是否正常", "服务器拒绝了请求(HTTP 404)", "无法写入文件(…)：磁盘空间不足", ...); empty on
// success. unreachable tells a failure of the network (no answer came, or it broke off) from
// an answer that was refused or a file that could not be written; cancelled a cancel.
struct TDownloadOutcome {
  bool ok = false;
  bool unreachable = false;
  bool cancelled = false;
  std::string why;
};
TDownloadOutcome FetchUrlToFile(const std::string& url, const std::string& fileName,
                                const TDownloadLimits& limits = {});

}  // namespace common
