#include "common/uifuncs.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QProcess>
#include <QScrollBar>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "plinth/files.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION (the project version, e.g. \"1.0.0\") must be defined by the build"
#endif

namespace common {

// ---- alignment of controls ---------------------------------------------------------

namespace {

constexpr const char* kAlignProperty = "corvaneAlign";
constexpr const char* kAlignerName = "corvaneAligner";

// Counts as present unless the program hid it on purpose; children of a parent that is
// not shown yet are still laid out.
bool TakesPart(const QWidget* w) { return !(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)); }

// Lays out the aligned children of one parent whenever the parent or one of them changes.
class TAligner : public QObject {
 public:
  explicit TAligner(QWidget* parent) : QObject(parent), parent_(parent) {
    setObjectName(kAlignerName);
    parent->installEventFilter(this);
  }

  void Watch(QWidget* child) {
    child->removeEventFilter(this);
    child->installEventFilter(this);
  }

  void Realign() {
    if (busy_) return;
    busy_ = true;
    const QRect cr = parent_->contentsRect();
    TRect free = TRect::FromQRect(cr);
    const QObjectList kids = parent_->children();
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
      for (QObject* o : kids) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || ControlAlign(w) != pass || !TakesPart(w)) continue;
        TRect r;
        switch (pass) {
          case TAlign::alTop:
            r = {free.Left, free.Top, free.Right, free.Top + w->height()};
            free.Top = r.Bottom;
            break;
          case TAlign::alBottom:
            r = {free.Left, free.Bottom - w->height(), free.Right, free.Bottom};
            free.Bottom = r.Top;
            break;
          case TAlign::alLeft:
            r = {free.Left, free.Top, free.Left + w->width(), free.Bottom};
            free.Left = r.Right;
            break;
          case TAlign::alRight:
            r = {free.Right - w->width(), free.Top, free.Right, free.Bottom};
            free.Right = r.Left;
            break;
          default: r = free; break;
        }
        r.Right = std::max(r.Right, r.Left);
        r.Bottom = std::max(r.Bottom, r.Top);
        if (w->geometry() != r.ToQRect()) w->setGeometry(r.ToQRect());
      }
    }
    busy_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (busy_) return false;
    const QEvent::Type t = event->type();
    if (watched == parent_) {
      if (t == QEvent::Resize || t == QEvent::ChildRemoved || t == QEvent::LayoutRequest) Realign();
    } else if (auto* w = qobject_cast<QWidget*>(watched); w && w->parentWidget() == parent_) {
      if (ControlAlign(w) != TAlign::alNone && (t == QEvent::Show || t == QEvent::Hide || t == QEvent::Resize ||
                                                t == QEvent::ShowToParent || t == QEvent::HideToParent))
        Realign();
    }
    return false;
  }

 private:
  QWidget* parent_;
  bool busy_ = false;
};

TAligner* AlignerOf(QWidget* parent) {
  auto* a = parent->findChild<TAligner*>(kAlignerName, Qt::FindDirectChildrenOnly);
  return a ? a : new TAligner(parent);
}

}  // namespace

TAlign ControlAlign(const QWidget* control) {
  if (!control) return TAlign::alNone;
  const QVariant v = control->property(kAlignProperty);
  return v.isValid() ? static_cast<TAlign>(v.toInt()) : TAlign::alNone;
}

void PlaceControl(QWidget* control, QWidget* parent, TAlign alignment) {
  if (!control) return;
  if (control->parentWidget() != parent) {
    const bool hidden = control->isHidden() && control->testAttribute(Qt::WA_WState_ExplicitShowHide);
    control->setParent(parent);  // a re-parented widget is hidden; it keeps its explicit state below
    if (!hidden && parent) control->show();
  }
  control->setProperty(kAlignProperty, static_cast<int>(alignment));
  if (!parent) return;
  TAligner* aligner = AlignerOf(parent);
  aligner->Watch(control);
  aligner->Realign();
}

// ---- scrolling forms -----------------------------------------------------------------

namespace {

constexpr const char* kScrollerName = "corvaneScroller";
constexpr const char* kVScrollName = "corvaneVScroll";
constexpr const char* kHScrollName = "corvaneHScroll";
constexpr const char* kScrollCornerName = "corvaneScrollCorner";
constexpr int kScrollStep = 20;  // pixels per arrow click; a wheel notch scrolls three

// True when the widget sits in the layout or in one of its nested layouts.
bool InLayout(const QLayout* layout, const QWidget* w) {
  for (int i = 0; layout && i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == w || InLayout(item->layout(), w)) return true;
  }
  return false;
}

// Gives a form scroll bars at its right and bottom edge whenever its client area is
// smaller than what its children need, and moves the children as the bars move.
//
// What the children need (the extent) is the bounding rectangle of the visible children
// placed freely, measured from the form's origin with the scrolling taken out. Aligned
// children follow the form's size and never count. A form with a layout also needs the
// layout's minimum size: rather than squeezing its widgets into a smaller client area, the
// layout is given at least its minimum room and its widgets are scrolled with the rest.
class TScroller : public QObject {
 public:
  explicit TScroller(QWidget* form) : QObject(form), form_(form) {
    setObjectName(kScrollerName);
    for (QObject* o : form->children())
      if (auto* w = qobject_cast<QWidget*>(o)) w->installEventFilter(this);
    vbar_ = MakeBar(Qt::Vertical, kVScrollName);
    hbar_ = MakeBar(Qt::Horizontal, kHScrollName);
    // The corner between the two bars, in the bars' own colour rather than the form's.
    corner_ = new QWidget(form_);
    corner_->setObjectName(kScrollCornerName);
    corner_->setAutoFillBackground(true);
    corner_->setBackgroundRole(QPalette::Window);
    QPalette barColour = corner_->palette();
    barColour.setColor(QPalette::Window, QApplication::palette(vbar_).color(QPalette::Window));
    corner_->setPalette(barColour);
    corner_->hide();
    form->installEventFilter(this);
    Update();
  }

  // Shows or hides the bars for the form's present size and children, and keeps the
  // scrolled position where it still fits.
  void Update() {
    if (busy_) return;
    busy_ = true;
    const QSize extent = Extent();
    const int barW = vbar_->sizeHint().width();
    const int barH = hbar_->sizeHint().height();
    // Each bar takes room from the other direction, so one bar may bring the other.
    QSize view = form_->size();
    bool needV = extent.height() > view.height();
    if (needV) view.rwidth() -= barW;
    const bool needH = extent.width() > view.width();
    if (needH) view.rheight() -= barH;
    if (needH && !needV && extent.height() > view.height()) {
      needV = true;
      view.rwidth() -= barW;
    }
    view_ = view.expandedTo(QSize(0, 0));
    SetBar(vbar_, needV, QRect(view_.width(), 0, barW, view_.height()), extent.height() - view_.height(),
           view_.height());
    SetBar(hbar_, needH, QRect(0, view_.height(), view_.width(), barH), extent.width() - view_.width(), view_.width());
    corner_->setVisible(needV && needH);
    if (needV && needH) {
      corner_->setGeometry(view_.width(), view_.height(), barW, barH);
      corner_->raise();
    }
    ScrollTo(QPoint(hbar_->value(), vbar_->value()));
    busy_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (watched == form_) {
      if (t == QEvent::Wheel && vbar_->isVisible()) {
        QCoreApplication::sendEvent(vbar_, event);
        return event->isAccepted();  // at the end of the range the wheel goes on to the parent
      }
      if (t == QEvent::ChildAdded) {
        auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (w && w != vbar_ && w != hbar_ && w != corner_) {
          w->removeEventFilter(this);
          w->installEventFilter(this);
          vbar_->raise();  // the bars stay on top of children added later
          hbar_->raise();
          corner_->raise();
        }
      }
      if (t == QEvent::Resize || t == QEvent::Show || t == QEvent::LayoutRequest || t == QEvent::ChildAdded ||
          t == QEvent::ChildRemoved)
        Update();
    } else if (auto* w = qobject_cast<QWidget*>(watched); w && w->parentWidget() == form_) {
      if (t == QEvent::DynamicPropertyChange &&
          static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kAlignProperty)
        Update();  // aligned now, or free again
      else if ((t == QEvent::Move || t == QEvent::Resize || t == QEvent::ShowToParent || t == QEvent::HideToParent) &&
               Scrolls(w) && !InLayout(form_->layout(), w))
        Update();
    }
    return false;
  }

 private:
  QScrollBar* MakeBar(Qt::Orientation orientation, const char* name) {
    auto* bar = new QScrollBar(orientation, form_);
    bar->setObjectName(name);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setSingleStep(kScrollStep);
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!busy_) ScrollTo(QPoint(hbar_->value(), vbar_->value()));
    });
    return bar;
  }

  static void SetBar(QScrollBar* bar, bool shown, const QRect& place, int range, int page) {
    const QSignalBlocker quiet(bar);  // Update scrolls once, after both bars are set
    bar->setVisible(shown);
    bar->setRange(0, shown ? std::max(range, 0) : 0);
    bar->setPageStep(std::max(page, 1));
    if (shown) bar->setGeometry(place);
  }

  // Moved by scrolling: any child but the bars, windows and aligned controls.
  bool Scrolls(const QWidget* w) const {
    return w != vbar_ && w != hbar_ && w != corner_ && !w->isWindow() && ControlAlign(w) == TAlign::alNone;
  }

  QSize Extent() const {
    QLayout* layout = form_->layout();
    QSize extent = layout ? layout->totalMinimumSize() : QSize(0, 0);
    for (QObject* o : form_->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || !Scrolls(w) || w->isHidden() || InLayout(layout, w)) continue;
      const QRect r = w->geometry().translated(offset_);
      extent = extent.expandedTo(QSize(r.x() + r.width(), r.y() + r.height()));
    }
    return extent;
  }

  // Shows the given point of the unscrolled form at its top left. Layouts place nothing
  // above or left of their rectangle, so the layout gets its room unscrolled and its
  // widgets are moved afterwards, like the free children.
  void ScrollTo(const QPoint& offset) {
    const QPoint freeDelta = offset_ - offset;
    offset_ = offset;
    const bool wasBusy = std::exchange(busy_, true);  // the moves below are ours
    QLayout* layout = form_->layout();
    if (layout) {
      // A layout whose rectangle is no longer the one we gave it (its own pass on a resize,
      // an invalidation) has put its widgets back where it wants them, unscrolled.
      if (layout->geometry() != room_) layoutShift_ = {};
      room_ = form_->contentsRect() & QRect(QPoint(0, 0), view_);
      room_.setSize(room_.size().expandedTo(layout->minimumSize()));
      if (layout->geometry() != room_) {
        layout->setGeometry(room_);
        layoutShift_ = {};
      }
    }
    const QPoint layoutDelta = -offset_ - layoutShift_;
    layoutShift_ = -offset_;
    for (QObject* o : form_->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || !Scrolls(w)) continue;
      const bool laidOut = InLayout(layout, w);
      const QPoint delta = laidOut ? layoutDelta : freeDelta;
      if (!delta.isNull()) w->move(w->pos() + delta);
    }
    busy_ = wasBusy;
  }

  QWidget* form_;
  QScrollBar* vbar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QWidget* corner_ = nullptr;
  QPoint offset_;       // how far the content is scrolled to the left and up
  QSize view_;          // the part of the form the bars leave visible
  QRect room_;          // the rectangle last given to the form's layout
  QPoint layoutShift_;  // how far the layout's widgets are moved from where it put them
  bool busy_ = false;
};

}  // namespace

void EmbedForm(QWidget* form, QWidget* parent) {
  if (!form) return;
  form->setParent(parent, Qt::Widget);  // a child without frame or title
  PlaceControl(form, parent, TAlign::alClient);
  if (!form->findChild<QObject*>(kScrollerName, Qt::FindDirectChildrenOnly)) new TScroller(form);
  form->show();
}

// ---- rectangles ----------------------------------------------------------------------

int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

bool IsPointRect(const TRect& rect) { return rect.Left == rect.Right && rect.Top == rect.Bottom; }

TRect MergeRects(const TRect& a, const TRect& b) {
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

// ---- shell ---------------------------------------------------------------------------

namespace {

// "scheme://..." with a scheme of letters, digits, "+", "-" and "." starting with a letter.
bool HasScheme(std::string_view text) {
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

void OpenWithDesktop(const std::string& target) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(target)});
}

}  // namespace

void ShellOpen(const std::string& fileName, QWidget* /*owner*/, const std::string& parameters) {
  if (fileName.empty()) return;
  if (HasScheme(fileName)) {
    OpenWithDesktop(fileName);
    return;
  }
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(plinth::NativePath(fileName), ec);
  if (ec) return;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    QProcess::startDetached(QString::fromStdString(path.string()),
                            QProcess::splitCommand(QString::fromStdString(parameters)));
    return;
  }
  OpenWithDesktop(path.string());
}

std::string UrlWithScheme(const std::string& address) { return HasScheme(address) ? address : "http://" + address; }

void OpenUrl(const std::string& address) { ShellOpen(UrlWithScheme(address), nullptr, {}); }

std::string SlashToBackslash(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string BackslashToSlash(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// ---- file version --------------------------------------------------------------------

namespace {

// The version every program and library of ours carries in its ".corvane_version"
// section: the four numbers packed as a fixed file version (high double word: major,
// minor; low double word: release, build).
struct TVersionNote {
  char magic[8];
  uint32_t ms;
  uint32_t ls;
};
constexpr char kVersionMagic[8] = {'C', 'V', 'N', 'V', 'E', 'R', '1', '\0'};
constexpr const char* kVersionSection = ".corvane_version";

constexpr std::array<uint32_t, 4> ParseVersion(std::string_view text) {
  std::array<uint32_t, 4> parts{};
  size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      if (++i == parts.size()) break;
    } else if (c >= '0' && c <= '9') {
      parts[i] = parts[i] * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  return parts;
}

constexpr TVersionNote MakeNote(std::string_view text) {
  const auto p = ParseVersion(text);
  TVersionNote n{};
  for (size_t i = 0; i < 8; ++i) n.magic[i] = kVersionMagic[i];
  n.ms = (p[0] & 0xFFFF) << 16 | (p[1] & 0xFFFF);
  n.ls = (p[2] & 0xFFFF) << 16 | (p[3] & 0xFFFF);
  return n;
}

// Kept in every binary that links this file ("used"), whether or not anything reads it.
[[gnu::section(".corvane_version"), gnu::used]] const TVersionNote kEmbeddedVersion = MakeNote(CORVANE_VERSION);

template <class Ehdr, class Shdr>
bool FindVersionNote(std::ifstream& in, uint64_t fileSize, TVersionNote& note) {
  Ehdr eh;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return false;
  if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
  const uint64_t tableSize = uint64_t{eh.e_shnum} * sizeof(Shdr);
  if (eh.e_shoff > fileSize || tableSize > fileSize - eh.e_shoff) return false;
  std::vector<Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(tableSize))) return false;

  const Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (64u << 20))
    return false;
  std::string strtab(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return false;

  for (const Shdr& s : sections) {
    if (s.sh_name >= strtab.size() || std::strcmp(strtab.c_str() + s.sh_name, kVersionSection) != 0) continue;
    if (s.sh_type == SHT_NOBITS || s.sh_size < sizeof(TVersionNote) || s.sh_offset > fileSize - sizeof(TVersionNote))
      return false;
    in.seekg(static_cast<std::streamoff>(s.sh_offset));
    if (!in.read(reinterpret_cast<char*>(&note), sizeof note)) return false;
    return std::memcmp(note.magic, kVersionMagic, sizeof kVersionMagic) == 0;
  }
  return false;
}

}  // namespace

std::string GetFileVersionText(const std::string& fileName) {
  const std::string path = plinth::NativePath(fileName);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  unsigned char ident[EI_NIDENT];
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return {};
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  const bool littleHost = std::endian::native == std::endian::little;
  if (ident[EI_DATA] != (littleHost ? ELFDATA2LSB : ELFDATA2MSB)) return {};

  TVersionNote note{};
  const auto size = static_cast<uint64_t>(st.st_size);
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64)
    found = FindVersionNote<Elf64_Ehdr, Elf64_Shdr>(in, size, note);
  else if (ident[EI_CLASS] == ELFCLASS32)
    found = FindVersionNote<Elf32_Ehdr, Elf32_Shdr>(in, size, note);
  if (!found) return {};
  return std::to_string(note.ms >> 16) + "." + std::to_string(note.ms & 0xFFFF) + "." + std::to_string(note.ls >> 16) +
         "." + std::to_string(note.ls & 0xFFFF);
}

}  // namespace common
