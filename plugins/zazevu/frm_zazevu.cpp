#include "frm_zazevu.h"

#include <utility>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "common/consts.h"
#include "common/eventguard.h"
#include "common/helper.h"
#include "common/log.h"
#include "common/route.h"
#include "datafile.h"
#include "frm_taxdlg.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "surface/picture.h"

namespace zazevu {

namespace {

// Trace output of the plug-ins; off unless turned on ("corvane.trace.debug=true").
Q_LOGGING_CATEGORY(lcTrace, "corvane.trace", QtInfoMsg)

constexpr int kNavHeight = 68;
constexpr int kRightWidth = 185;
constexpr int kNavImageWidth = 118;
constexpr int kNavArrowWidth = 16;
constexpr int kTitleWidth = 244;
constexpr int kEditWidth = 121;
constexpr int kEditHeight = 21;
constexpr int kComboWidth = 145;
constexpr int kComboHeight = 24;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

const QColor kFormColour(28, 236, 73);
const QColor kNavColour(212, 235, 251);
const QColor kLineGrey(211, 211, 211);
// The tip box's grey, darker than the system's middle grey so that it reads at 4.95:1 on
// white (the middle grey gives 3.95:1).
const QColor kTipGrey(112, 112, 112);
// The mark of the page picture or link that has the keyboard focus.
const QColor kFocusMark(24, 64, 128);
// Result fields: black on a pale grey-blue, so that they read as answers, not inputs.
const QString kResultStyle = QStringLiteral("QLineEdit { color: #000000; background: #f1f4f9; }");

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QFrame* MakePanel(QWidget* parent, const char* name, const QColor& colour) {
  auto* p = new QFrame(parent);
  p->setObjectName(name);
  p->setFrameShape(QFrame::NoFrame);
  QPalette pal = p->palette();
  pal.setColor(QPalette::Window, colour);
  p->setPalette(pal);
  p->setAutoFillBackground(true);
  return p;
}

// The line count of a rich-text box laid out at its width.
int TipLineCount(QTextEdit* box) {
  QTextDocument* doc = box->document();
  const int scroll = box->verticalScrollBar() ? box->verticalScrollBar()->sizeHint().width() : 0;
  doc->setTextWidth(std::max(1, box->width() - scroll - 2 * box->frameWidth()));
  doc->size();  // lays the document out
  int lines = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
  return lines;
}

// Keeps a widget from repainting while the form panel is rebuilt.
class TUpdateLock {
 public:
  explicit TUpdateLock(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
  ~TUpdateLock() { w_->setUpdatesEnabled(was_); }
  TUpdateLock(const TUpdateLock&) = delete;
  TUpdateLock& operator=(const TUpdateLock&) = delete;

 private:
  QWidget* w_;
  bool was_;
};

// Marks the changes the window makes to its own fields while it lives.
class TOwnChange {
 public:
  explicit TOwnChange(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~TOwnChange() { flag_ = was_; }
  TOwnChange(const TOwnChange&) = delete;
  TOwnChange& operator=(const TOwnChange&) = delete;

 private:
  bool& flag_;
  bool was_;
};

QPointer<TFrmZazevu> g_window;

// What a field takes, from its attributes "MinVal", "MaxVal" and "Decimals".
TAmountRule FieldRule(const common::TXmlElement& field) {
  TAmountRule rule;
  const std::string low = Trim(Attr(field, "MinVal")), high = Trim(Attr(field, "MaxVal"));
  if (IsNumberText(low)) {
    rule.Min = NumberTextValue(low);
    rule.MinText = Q(low);
  }
  if (IsNumberText(high)) {
    rule.Max = NumberTextValue(high);
    rule.MaxText = Q(high);
  }
  rule.Decimals = std::clamp(ToIntDef(Attr(field, "Decimals"), kMaxDecimals), 0, kMaxDecimals);
  return rule;
}

}  // namespace

// ---- small controls ---------------------------------------------------------------

TPressLabel::TPressLabel(const QString& text, QWidget* parent, int markInset, int markWidth)
    : QLabel(text, parent), markInset_(markInset), markWidth_(markWidth) {
  setFocusPolicy(Qt::TabFocus);
}

void TPressLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void TPressLabel::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool press =
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
      !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (!press) {
    QLabel::keyPressEvent(event);
    return;
  }
  event->accept();
  emit clicked();
}

void TPressLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter p(this);
  QPen pen(kFocusMark, markWidth_);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  const qreal in = markInset_ + markWidth_ / 2.0;
  p.drawRect(QRectF(rect()).adjusted(in, in, -in, -in));
}

// The focus frame inside the picture's rounded frame, so that the bar's background does
// not swallow it.
TNavImage::TNavImage(QWidget* parent, QString img) : TPressLabel(QString(), parent, 1, 2), img_(std::move(img)) {
  setMouseTracking(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QString TNavImage::PictureName(int n) const {
  const QStringList parts = img_.split(';');
  return n < parts.size() ? parts[n].trimmed() : QString();
}

void TNavImage::mouseMoveEvent(QMouseEvent* event) {
  QLabel::mouseMoveEvent(event);
  emit hovered();
}

void TNavImage::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  emit focused();
}

TNumEdit::TNumEdit(QWidget* parent) : QLineEdit(parent) {
  setAcceptDrops(true);
  // Digits, whatever the input method's mode; what it commits goes through the rule.
  setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhPreferLatin);
}

void TNumEdit::keyPressEvent(QKeyEvent* event) {
  if (!isReadOnly() && OnKeyPress && OnKeyPress(this, event)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TNumEdit::InsertAmountText(const QString& inserted, TAmountWay way) {
  const int from = hasSelectedText() ? selectionStart() : cursorPosition();
  const int to = hasSelectedText() ? selectionEnd() : from;
  InsertAmountTextAt(inserted, from, to, way);
}

void TNumEdit::InsertAmountTextAt(const QString& inserted, int from, int to, TAmountWay way) {
  if (isReadOnly()) return;
  const TAmountInsert r = InsertAmount(text(), from, to, inserted, way, Rule);
  if (r.Verdict != TAmountInsert::kAccepted) {
    ShowTip(RefusalTip(Rule, r.Verdict));
    return;
  }
  // Through the edit's own insertion, so that Ctrl+Z takes it back.
  if (to > from)
    setSelection(from, to - from);
  else
    setCursorPosition(from);
  insert(r.Piece);
  if (text() != r.Text) setText(r.Text);  // a "0" before a leading point
  setCursorPosition(r.Cursor);
}

void TNumEdit::PasteAmount(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  InsertAmountText(clipboard ? clipboard->text(mode) : QString(), TAmountWay::kPasted);
}

void TNumEdit::ShowTip(const QString& tip) { emit tipWanted(tip); }

void TNumEdit::ShowResult(const QString& shown) {
  setText(shown);
  setCursorPosition(0);
  const int room = contentsRect().width() - 2 * textMargins().left() - 6;
  setToolTip(fontMetrics().horizontalAdvance(shown) > room ? shown : QString());
}

void TNumEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (isReadOnly() || event->commitString().isEmpty()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  // The committed text goes in by the rule, as a whole like pasted text (an input method
  // may commit "5000元" at once); the rest of the event (the text still being composed) as
  // the input method sent it.
  const QString committed = event->commitString();
  QInputMethodEvent rest(event->preeditString(), event->attributes());
  if (event->replacementLength() != 0) {
    setSelection(cursorPosition() + event->replacementStart(), event->replacementLength());
  }
  QLineEdit::inputMethodEvent(&rest);
  InsertAmountText(committed, TAmountWay::kPasted);
  event->accept();
}

void TNumEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && !isReadOnly() && clipboard && clipboard->supportsSelection()) {
    // The selection is pasted where the middle button was pressed (the press put the
    // cursor there), by the rule.
    deselect();
    PasteAmount(QClipboard::Selection);
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TNumEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!isReadOnly() && event->mimeData()->hasText())
    QLineEdit::dragEnterEvent(event);
  else
    event->ignore();
}

void TNumEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!isReadOnly() && event->mimeData()->hasText())
    QLineEdit::dragMoveEvent(event);
  else
    event->ignore();
}

void TNumEdit::dropEvent(QDropEvent* event) {
  if (isReadOnly() || !event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  // Dropped text is put in at the drop position like typed text; a move from the same
  // field is only a copy (the source keeps its text).
  const int at = cursorPositionAt(event->position().toPoint());
  event->setDropAction(Qt::CopyAction);
  event->accept();
  InsertAmountTextAt(event->mimeData()->text(), at, at, TAmountWay::kPasted);
  setFocus(Qt::MouseFocusReason);
}

// ---- the window -------------------------------------------------------------------

TFrmZazevu::TFrmZazevu(QWidget* parent) : common::TFrmBase(parent) {
  setObjectName("FrmZazevu");
  setWindowTitle(QStringLiteral("澜图税费计算"));
  resize(837, 611);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFormColour);
  setPalette(pal);
  SetKeyPreview(true);

  pnClient_ = MakePanel(this, "pnClient", Qt::white);
  pnNav_ = MakePanel(pnClient_, "pnNav", kNavColour);
  imgback_ = new QLabel(pnNav_);
  imgback_->setObjectName("imgback");
  imgback_->setGeometry(0, 0, 1024, kNavHeight);
  imgback_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  for (QToolButton** arrow : {&navLeft_, &navRight_}) {
    *arrow = new QToolButton(pnNav_);
    (*arrow)->setObjectName(arrow == &navLeft_ ? "navLeft" : "navRight");
    (*arrow)->setArrowType(arrow == &navLeft_ ? Qt::LeftArrow : Qt::RightArrow);
    (*arrow)->setFocusPolicy(Qt::NoFocus);
    (*arrow)->setAutoRepeat(true);
    (*arrow)->hide();
    const int step = arrow == &navLeft_ ? -kNavImageWidth : kNavImageWidth;
    connect(*arrow, &QToolButton::clicked, this, [this, step] { common::GuardEvent([&] { ScrollNav(step); }); });
  }
  pnNav_->installEventFilter(this);
  pnBody_ = MakePanel(pnClient_, "pnBody", Qt::white);
  pnbBody_ = MakePanel(pnBody_, "pnbBody", Qt::white);
  pasplit_ = MakePanel(pnBody_, "pasplit", kLineGrey);
  pasplit_->setGeometry(0, 0, 100, 1);
  paRight_ = MakePanel(pnClient_, "paRight", Qt::white);
  pnCom_ = MakePanel(paRight_, "pnCom", Qt::white);
  pnCom_->setGeometry(0, 5, 180, 100);
  // The form panel and the lists are framed in light grey.
  pnbBody_->setStyleSheet("#pnbBody { border: 1px solid rgb(211,211,211); background: white; }");
  pnCom_->setStyleSheet("#pnCom { border: 1px solid rgb(211,211,211); background: white; }");
  // The tip of a field that refused something: the tool tips' colours, above the panels.
  fieldTip_ = new QLabel(pnClient_);
  fieldTip_->setObjectName("FieldTip");
  fieldTip_->setTextFormat(Qt::PlainText);
  fieldTip_->setFrameShape(QFrame::Box);
  fieldTip_->setMargin(2);
  fieldTip_->setPalette(QToolTip::palette());
  fieldTip_->setForegroundRole(QPalette::ToolTipText);
  fieldTip_->setBackgroundRole(QPalette::ToolTipBase);
  fieldTip_->setAutoFillBackground(true);
  fieldTip_->hide();

  for (QWidget* w :
       {static_cast<QWidget*>(imgback_), static_cast<QWidget*>(pnBody_), static_cast<QWidget*>(pnbBody_)}) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }

  FormCreate();
}

TFrmZazevu::~TFrmZazevu() {
  // FormDestroy: the window forgets its pictures and page, frees its store and data.
  hovered_ = nullptr;
  selected_ = nullptr;
  page_ = common::TXmlElement();
  PurgeContent(false);
  engine_.SetData(nullptr);
  data_.reset();
  if (g_window == this) g_window = nullptr;
}

void TFrmZazevu::FormCreate() {
  LoadData();
  // A report that cannot be sent does not keep the calculator from opening.
  common::GuardEvent([] { common::ReportFunctionUse(102, 1); });
}

void TFrmZazevu::LoadData() {
  try {
    data_.emplace(LoadSysData(common::GetAppPath(), OwnLibraryFile()));
  } catch (...) {
    data_.reset();
    common::HandleEventException();
  }
  engine_.SetData(data_ ? &*data_ : nullptr);
}

void TFrmZazevu::setVisible(bool visible) {
  const bool showing = visible && isHidden() && pendingShow_ == TPendingShow::None;
  // Docked: a script that docks the window often brings another page to the front right
  // after, and a window nobody sees is neither built nor laid out. The show waits from
  // before the base class shows the window, so that the size it sends on the way finds the
  // show waiting. The queued check runs before the page is painted (painting is posted at a
  // lower priority).
  const bool docked = showing && !isWindow();
  if (docked) pendingShow_ = TPendingShow::Queued;
  common::TFrmBase::setVisible(visible);
  if (!showing) return;
  if (!docked) {
    common::GuardEvent([this] { FormShow(); });
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { CheckPendingShow(); }, Qt::QueuedConnection);
}

void TFrmZazevu::CheckPendingShow() {
  if (pendingShow_ != TPendingShow::Queued) return;
  if (!isVisible()) {
    pendingShow_ = TPendingShow::Waiting;
    return;
  }
  BuildPendingShow();
}

void TFrmZazevu::BuildPendingShow() {
  pendingShow_ = TPendingShow::None;
  if (std::exchange(arrangePending_, false)) common::GuardEvent([this] { ArrangePanels(); });
  common::GuardEvent([this] { FormShow(); });
}

void TFrmZazevu::showEvent(QShowEvent* event) {
  common::TFrmBase::showEvent(event);
  // The page that holds the window has come to the front.
  if (pendingShow_ != TPendingShow::Waiting) return;
  BuildPendingShow();
}

void TFrmZazevu::FormShow() {
  if (!data_) {
    BuildNavigation(common::TXmlElement());
    return;
  }
  BuildNavigation(data_->Root());
  // A calculator that never had the focus takes it in its first field, so that a person
  // who opened it can type at once; Shift+Tab goes back to the page pictures.
  if (focusWidget()) return;
  for (QObject* child : pnbBody_->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

void TFrmZazevu::BuildNavigation(const common::TXmlElement& root) {
  // A later show builds the bar and the lists anew.
  hovered_ = nullptr;
  selected_ = nullptr;
  for (TNavImage* old : pnNav_->findChildren<TNavImage*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  const QList<QWidget*> lists = pnCom_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) delete *it;
  if (!root) return;

  const std::vector<common::TXmlElement> children = root.Children();
  for (size_t i = 0; i < children.size(); ++i) {
    const std::string name = children[i].Name();
    if (name == "OtherOpt")
      BuildRightPanel(children[i]);
    else
      AddNavImage(static_cast<int>(i), Q(name), Q(Attr(children[i], "img")));
  }
  navOffset_ = 0;
  ArrangeNav();
  page_ = children.empty() ? common::TXmlElement() : children.front();
  if (page_) SelectNavByKey(Q(page_.Name()));
  ShowPage(page_, 0);
  common::ReportFunctionUse(102, 2);
}

void TFrmZazevu::AddNavImage(int position, const QString& key, const QString& img) {
  auto* p = new TNavImage(pnNav_, img);
  p->setObjectName("img" + key);
  p->BarLeft = position * kNavImageWidth + 10;
  p->setGeometry(p->BarLeft - navOffset_, 1, kNavImageWidth, kNavHeight);
  p->installEventFilter(this);  // the wheel scrolls the bar
  p->setCursor(Qt::PointingHandCursor);
  connect(p, &TNavImage::clicked, this, [this, p] { common::GuardEvent([&] { SelectNavImage(p); }); });
  connect(p, &TNavImage::hovered, this, [this, p] { common::GuardEvent([&] { HoverNavImage(p); }); });
  // A picture the keyboard reaches is scrolled into sight.
  connect(p, &TNavImage::focused, this, [this, p] { common::GuardEvent([&] { RevealNavImage(p); }); });
  ShowNavPicture(p, 0);
  p->show();
}

void TFrmZazevu::ShowNavPicture(TNavImage* picture, int which) {
  const QString name = picture->PictureName(which);
  if (name.isEmpty()) return;
  const std::string file = common::GetAppPath() + "Plugins/Zazevu/pic/" + S(name);
  // A page picture that is not there leaves the control as it is.
  if (!plinth::FileExists(file)) return;
  const QImage pm = surface::ReadPictureFile(Q(plinth::NativePath(file)));
  if (!pm.isNull()) picture->setPixmap(QPixmap::fromImage(pm));
}

QPixmap TFrmZazevu::LoadPicture(const QString& name) {
  const std::string file = common::GetAppPath() + "Plugins/Zazevu/pic/" + S(name);
  QPixmap pm;
  if (plinth::FileExists(file)) pm = QPixmap::fromImage(surface::ReadPictureFile(Q(plinth::NativePath(file))));
  if (pm.isNull() && missingPictures_.insert(name).second) {
    // Logged once per window; the layout goes on without it.
    common::TTaxLog::LogOrWarn(plinth::FormatText(common::SFileNotExists, {file}));
  }
  return pm;
}

void TFrmZazevu::ArrangeNav() {
  const QList<TNavImage*> pictures = pnNav_->findChildren<TNavImage*>(QString(), Qt::FindDirectChildrenOnly);
  int right = 0;
  for (TNavImage* p : pictures) right = std::max(right, p->BarLeft + p->width() + 10);
  const int room = pnNav_->width();
  const int most = std::max(0, right - room);
  navOffset_ = std::clamp(navOffset_, 0, most);
  for (TNavImage* p : pictures) p->move(p->BarLeft - navOffset_, p->y());
  // An arrow shows where there is more to see.
  navLeft_->setGeometry(0, 0, kNavArrowWidth, kNavHeight);
  navRight_->setGeometry(room - kNavArrowWidth, 0, kNavArrowWidth, kNavHeight);
  navLeft_->setVisible(navOffset_ > 0);
  navRight_->setVisible(navOffset_ < most);
  navLeft_->raise();
  navRight_->raise();
  ShowTitleWhereFree();
}

void TFrmZazevu::ShowTitleWhereFree() {
  // The title lies under the page pictures; where one reaches over it, the title would
  // show through the gaps around the pictures in pieces, so it shows only where no
  // picture covers any of it.
  QWidget* title = FindNavChild("imgpngtitle", pnNav_);
  if (!title) return;
  bool free = true;
  for (TNavImage* p : pnNav_->findChildren<TNavImage*>(QString(), Qt::FindDirectChildrenOnly))
    free = free && !p->geometry().intersects(title->geometry());
  title->setVisible(free);
}

void TFrmZazevu::ScrollNav(int by) {
  navOffset_ += by;
  ArrangeNav();
}

void TFrmZazevu::RevealNavImage(TNavImage* picture) {
  const int room = pnNav_->width();
  // Whole, and clear of the arrows while there is more beyond it.
  const int left = picture->BarLeft - navOffset_, right = left + picture->width();
  if (left < kNavArrowWidth && navOffset_ > 0)
    navOffset_ = std::max(0, picture->BarLeft - 10);
  else if (right > room - kNavArrowWidth)
    navOffset_ = picture->BarLeft + picture->width() + 10 - room;
  ArrangeNav();
}

QWidget* TFrmZazevu::FindNavChild(const QString& name, QWidget* panel) const {
  for (QWidget* w : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->objectName() == name) return w;
  return nullptr;
}

void TFrmZazevu::SelectNavByKey(const QString& key) {
  for (TNavImage* p : pnNav_->findChildren<TNavImage*>(QString(), Qt::FindDirectChildrenOnly))
    if (p->objectName() == "img" + key) SelectNavImage(p);
}

void TFrmZazevu::HoverNavImage(TNavImage* picture) {
  if (picture == hovered_) return;
  if (hovered_ && hovered_->State != 2) {
    ShowNavPicture(hovered_, 0);
    hovered_->State = 0;
    hovered_ = picture;
  }
  if (picture->State != 2) {
    picture->State = 1;
    ShowNavPicture(picture, 1);
    hovered_ = picture;
  }
}

void TFrmZazevu::LeaveNav() {
  if (hovered_ && hovered_->State != 2) {
    ShowNavPicture(hovered_, 0);
    hovered_->State = 0;
  }
  hovered_ = nullptr;
}

void TFrmZazevu::SelectNavImage(TNavImage* picture) {
  if (picture == selected_) return;
  if (selected_) {
    ShowNavPicture(selected_, 0);
    selected_->State = 0;
  }
  picture->State = 2;
  ShowNavPicture(picture, 2);
  selected_ = picture;
  RevealNavImage(picture);

  const QString key = picture->objectName().mid(3);
  if (page_ && S(key) == page_.Name()) return;
  if (!data_) return;
  page_ = FindFirst(data_->Root(), S(key));
  ShowPage(page_, 0);
  common::ReportFunctionUse(102, PagePosition(page_) + 2);
}

int TFrmZazevu::PagePosition(const common::TXmlElement& page) const {
  if (!data_ || !page) return -1;
  const std::vector<common::TXmlElement> children = data_->Root().Children();
  for (size_t i = 0; i < children.size(); ++i)
    if (SameTextNoCase(children[i].Name(), page.Name())) return static_cast<int>(i);
  return -1;
}

void TFrmZazevu::BuildRightPanel(const common::TXmlElement& otherOpt) {
  AddSeparator(0);
  QLabel* heading = AddLabel(QStringLiteral("常见问题"), 5, 5, 0, pnCom_);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->adjustSize();

  auto addLinks = [&](const common::TXmlElement& list, int top0, int step0) {
    QLabel* last = nullptr;
    if (!list) return last;
    const std::vector<common::TXmlElement> entries = list.Children();
    for (size_t a = 0; a < entries.size(); ++a) {
      const std::string title = Attr(entries[a], "title");
      QLabel* link = AddLabel(Q(title), static_cast<int>(a + step0) * 22 + top0, 10, 2, pnCom_);
      link->setObjectName(Q(entries[a].Name()));
      AddContent(title, entries[a].Text(), 0);
      last = link;
    }
    return last;
  };
  QLabel* lastQuestion = addLinks(FindFirst(otherOpt, "Common"), 25, 0);
  const int lastTop = lastQuestion ? lastQuestion->y() : heading->y();
  AddSeparator(lastTop + 22);
  QLabel* laws = AddLabel(QStringLiteral("法律法规"), lastTop + 27, 5, 0, pnCom_);
  laws->setFont(bold);
  laws->adjustSize();
  addLinks(FindFirst(otherOpt, "Policy"), laws->y(), 1);
}

QLabel* TFrmZazevu::AddSeparator(int top) {
  auto* line = new QLabel(pnCom_);
  line->setGeometry(1, top, pnCom_->width() - 2, 21);
  line->setScaledContents(true);
  const QPixmap pm = LoadPicture("line.png");
  if (!pm.isNull()) line->setPixmap(pm);
  line->show();
  return line;
}

void TFrmZazevu::ShowPage(const common::TXmlElement& page, int variant) {
  // Once the form panel is rebuilt, the panels make room for what it holds and Tab goes
  // through it in reading order.
  struct TRefit {
    TFrmZazevu* window;
    ~TRefit() {
      common::GuardEvent([this] {
        window->ArrangePanels();
        window->OrderTabs();
      });
    }
  } refit{this};
  TUpdateLock lock(this);
  HideFieldTip();
  written_.clear();
  const TOwnChange own(ownChange_);
  const QList<QWidget*> old = pnbBody_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = old.rbegin(); it != old.rend(); ++it) delete *it;
  if (!page) return;

  const common::TXmlElement calc = FindFirst(page, "CalcCont");
  const common::TXmlElement declare = FindFirst(page, "Declare");
  if (declare) AddContent(Attr(declare, "cName"), declare.Text(), 0);
  if (calc) {
    PurgeContent(true);
    const std::vector<common::TXmlElement> variants = calc.Children();
    if (variant >= 0 && static_cast<size_t>(variant) < variants.size())
      BuildFieldRows(variants[static_cast<size_t>(variant)]);
  }
}

void TFrmZazevu::BuildFieldRows(const common::TXmlElement& variant) {
  const std::vector<common::TXmlElement> fields = variant.Children();
  QString tip;
  int y = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const common::TXmlElement& f = fields[i];
    y = static_cast<int>(i) * 28 + 20;
    const std::string comType = Attr(f, "comType");
    const QString caption = Q(Attr(f, "caption"));
    const QString unit = Q(Attr(f, "Unit"));
    const QString remark = Q(Attr(f, "remark"));
    const QString defVal = Q(Attr(f, "DefVal"));
    const std::string enable = Attr(f, "Enable");
    const std::string calculate = Attr(f, "Calculate");
    const std::string key = Attr(f, "Key");
    const int width = ToIntDef(Attr(f, "width"), 0);
    const int plusLeft = ToIntDef(Attr(f, "PlusLeft"), 0);
    const std::vector<common::TXmlElement> sub = f.Children();
    const std::string items = sub.empty() ? std::string() : sub.front().Text();
    if (i == 0) tip = remark;

    if (!caption.trimmed().isEmpty()) {
      QLabel* label = AddLabel(caption, y + 5, 60, 0);
      label->move(220 - label->width(), label->y());
    }
    QWidget* control = AddFieldControl(comType, Q(f.Name()), key, defVal, enable, width, 220 + plusLeft, y, items);
    if (!control) continue;  // a kind of control the calculator does not know
    if (auto* edit = qobject_cast<TNumEdit*>(control)) edit->Rule = FieldRule(f);
    int x = 220;
    if (!unit.trimmed().isEmpty()) {
      QLabel* u = AddLabel(unit, y + 5, control->x() + control->width() + 5, 0);
      x += u->width();
    }
    if (!Trim(calculate).empty() && calculate.size() >= 2 && calculate[1] == ':' && calculate[0] >= '1' &&
        calculate[0] <= '3') {
      AddFieldButton(calculate[0] - '1', y - 3, control->width() + x + 20, Q(f.Name()), calculate);
    }
  }

  QLabel* note = AddLabel(QStringLiteral("计算结果仅供参考"), y + 25, pnbBody_->width() / 4, 0);
  QLabel* link = AddLabel(QStringLiteral("免责声明"), note->y(), note->x() + note->width() + 5, 2);
  pasplit_->move(pasplit_->x(), link->y() + 25);
  AddTipBox(tip, 10, link->y() + 30, pnbBody_->width() - 20, pnbBody_);
}

QLabel* TFrmZazevu::AddLabel(const QString& text, int top, int left, int style, QWidget* panel) {
  if (!panel) panel = pnbBody_;
  QLabel* label;
  if (style == 2) {
    auto* link = new TLinkLabel(text, panel);
    QFont f = link->font();
    f.setUnderline(true);
    link->setFont(f);
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &TLinkLabel::clicked, this, [this, link] { common::GuardEvent([&] { LinkClick(link); }); });
    label = link;
  } else {
    label = new QLabel(text, panel);
  }
  label->setTextFormat(Qt::PlainText);
  label->adjustSize();
  label->move(left, top);
  label->show();
  return label;
}

QWidget* TFrmZazevu::AddFieldControl(const std::string& kind, const QString& name, const std::string& key,
                                     const QString& defaultValue, const std::string& enable, int width, int left,
                                     int top, const std::string& items) {
  QWidget* control = nullptr;
  if (kind == "cbb") {
    auto* box = new QComboBox(pnbBody_);
    box->setObjectName(name);
    box->setGeometry(left, top, width > 0 ? width : kComboWidth, kComboHeight);
    // Every piece of the item text that a ";" ends is one item.
    const QString text = Q(items);
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(';'); end >= 0; end = text.indexOf(';', start)) {
      box->addItem(text.mid(start, end - start));
      start = end + 1;
    }
    box->setCurrentIndex(box->findText(defaultValue, Qt::MatchFixedString));
    if (Trim(key) == "True") {
      connect(box, &QComboBox::activated, this, [this, box] { common::GuardEvent([&] { VariantChange(box); }); });
    }
    box->setMaxVisibleItems(16);
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] { InputChanged(box); });
    control = box;
  } else if (kind == "edt") {
    auto* edit = new TNumEdit(pnbBody_);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width > 0 ? width : kEditWidth, kEditHeight);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->OnKeyPress = [this](TNumEdit* e, QKeyEvent* k) { return NumericKeyFilter(e, k); };
    if (!defaultValue.trimmed().isEmpty()) edit->setText(defaultValue);
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { InputChanged(edit); });
    // A change the field took ends the tip of a refusal.
    connect(edit, &QLineEdit::textEdited, this, [this] { HideFieldTip(); });
    connect(edit, &TNumEdit::tipWanted, this, [this, edit](const QString& tip) { ShowFieldTip(edit, tip); });
    control = edit;
    if (enable == "False") {
      // A result: read in the normal text colour, selected and copied, never typed into.
      // The keys pass over it as over a disabled control; a click selects in it.
      edit->setReadOnly(true);
      edit->setFocusPolicy(Qt::ClickFocus);
      edit->setStyleSheet(kResultStyle);
      edit->setCursorPosition(0);
    }
  } else {
    return nullptr;
  }
  if (enable == "False" && kind != "edt") control->setEnabled(false);
  control->show();
  return control;
}

QPushButton* TFrmZazevu::AddFieldButton(int kind, int top, int left, const QString& fieldName,
                                        const std::string& formula) {
  static const char* const kCaptions[] = {"计算", "反算", "重置"};
  auto* button = new QPushButton(QString::fromUtf8(kCaptions[kind]), pnbBody_);
  button->setObjectName("Btn" + fieldName);
  button->setProperty("Tag", 2);
  button->setGeometry(left, top, kButtonWidth, kButtonHeight);
  connect(button, &QPushButton::clicked, this,
          [this, button] { common::GuardEvent([&] { FieldButtonClick(button); }); });
  button->show();
  AddContent(S(fieldName), formula, 1);
  return button;
}

QTextEdit* TFrmZazevu::AddTipBox(const QString& text, int left, int top, int width, QWidget* panel) {
  auto* box = new QTextEdit(panel);
  box->setObjectName("TipBox");
  // Sized to show all of its lines: nothing to reach with the keyboard.
  box->setFocusPolicy(Qt::NoFocus);
  box->setFrameShape(QFrame::NoFrame);
  box->setReadOnly(true);
  box->setAcceptRichText(false);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, Qt::white);
  box->setPalette(pal);
  box->setGeometry(left, top, width, 40);
  if (text.trimmed().isEmpty()) {
    pasplit_->hide();
    box->hide();
    return box;
  }
  pasplit_->show();
  pasplit_->raise();
  QTextCursor cursor(box->document());
  QTextCharFormat grey;
  grey.setForeground(kTipGrey);
  QTextCharFormat boldGrey = grey;
  boldGrey.setFontWeight(QFont::Bold);
  cursor.insertText(QStringLiteral("提示："), boldGrey);
  cursor.insertText(text, grey);
  box->resize(width, TipLineCount(box) * 18 + 10);
  box->show();
  return box;
}

void TFrmZazevu::resizeEvent(QResizeEvent* event) {
  common::TFrmBase::resizeEvent(event);
  // A window whose show waits is laid out when it is built.
  if (pendingShow_ != TPendingShow::None) {
    arrangePending_ = true;
    return;
  }
  ArrangePanels();
}

QSize TFrmZazevu::ContentMinimum() const {
  // Right and bottom edges of what the bar, the form panel and the lists hold, in the
  // client panel's coordinates.
  // The page pictures scroll within their bar and need no more width.
  int right = 0, bottom = kNavHeight;
  const int bodyRight = kRightWidth + 5 + 5;  // the form panel's margins and the lists beside it
  for (QWidget* w : pnbBody_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isHidden()) continue;
    // The tip box takes the form panel's width, whatever that is.
    if (!qobject_cast<QTextEdit*>(w)) right = std::max(right, 5 + w->geometry().right() + 1 + 10 + bodyRight);
    bottom = std::max(bottom, kNavHeight + 5 + w->geometry().bottom() + 1 + 10);
  }
  for (QWidget* w : pnCom_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isHidden()) continue;
    bottom = std::max(bottom, kNavHeight + pnCom_->y() + w->geometry().bottom() + 1 + 10);
  }
  return {right, bottom};
}

void TFrmZazevu::ArrangePanels() {
  // The client panel is never smaller than what its controls need: a docked window then
  // scrolls (the docking gives it scroll bars), so that every control stays reachable in a
  // small page. Its position is the scrolling's.
  for (int round = 0; round < 3; ++round) {
    const QSize need = ContentMinimum();
    const int h = std::max(height(), need.height());
    // Taller than the page: the docking's vertical bar takes its width from the page, and
    // the client panel fits beside it rather than bringing a horizontal bar too.
    int room = width();
    if (h > height())
      for (QScrollBar* bar : findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (bar->orientation() == Qt::Vertical) room -= bar->sizeHint().width();
    const int w = std::max(room, need.width());
    if (round > 0 && pnClient_->size() == QSize(w, h)) break;
    pnClient_->resize(w, h);
    ArrangeClient(w, h);
  }
}

void TFrmZazevu::ArrangeClient(int w, int h) {
  pnNav_->setGeometry(0, 0, w, kNavHeight);
  paRight_->setGeometry(std::max(0, w - kRightWidth), kNavHeight, kRightWidth, std::max(0, h - kNavHeight));
  pnBody_->setGeometry(0, kNavHeight, std::max(0, w - kRightWidth), std::max(0, h - kNavHeight));
  common::GuardEvent([this] { LayoutWindow(); });
}

void TFrmZazevu::LayoutWindow() {
  const int screenWidth =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().width() : pnClient_->width();
  imgback_->setGeometry(0, 0, std::max(screenWidth, pnClient_->width()), imgback_->height());
  const QPixmap di = LoadPicture("di.png");
  if (!di.isNull()) {
    QPixmap back(imgback_->size());
    back.fill(Qt::transparent);
    QPainter painter(&back);
    painter.drawPixmap(QRect(0, 0, pnClient_->width(), imgback_->height()), di);
    painter.end();
    imgback_->setPixmap(back);
  }

  QWidget* title = FindNavChild("imgpngtitle", pnNav_);
  if (!title) {
    const QPixmap pm = LoadPicture("title.png");
    if (!pm.isNull()) {
      auto* label = new QLabel(pnNav_);
      label->setObjectName("imgpngtitle");
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setPixmap(pm);
      label->setGeometry(0, 0, kTitleWidth, pnClient_->height());
      // Over the bar's background, under the page pictures and the arrows.
      label->lower();
      imgback_->lower();
      label->show();
      title = label;
    }
  }
  if (title) title->setGeometry(pnClient_->width() - kTitleWidth, 0, kTitleWidth, pnClient_->height());
  ShowTitleWhereFree();

  pnbBody_->setGeometry(5, 5, pnBody_->width() - 10, pnBody_->height() - 10);
  pnCom_->resize(pnCom_->width(), paRight_->height() - 10);
  pasplit_->setGeometry(55, pasplit_->y(), pnbBody_->width() - 100, 1);

  const QList<QTextEdit*> boxes = pnbBody_->findChildren<QTextEdit*>(QString(), Qt::FindDirectChildrenOnly);
  if (!boxes.isEmpty()) {
    QTextEdit* tip = boxes.last();
    tip->resize(pnbBody_->width() - 20, tip->height());
    tip->resize(tip->width(), TipLineCount(tip) * 18 + 10);
  }
}

bool TFrmZazevu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && (watched == imgback_ || watched == pnBody_ || watched == pnbBody_))
    LeaveNav();
  if (event->type() == QEvent::Wheel && (watched == pnNav_ || qobject_cast<TNavImage*>(watched)) &&
      (navLeft_->isVisible() || navRight_->isVisible())) {
    const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
    const int notches = (delta.x() != 0 ? delta.x() : delta.y()) / 120;
    if (notches != 0) ScrollNav(-notches * kNavImageWidth);
    return true;
  }
  if (event->type() == QEvent::Resize && watched == pnNav_) ArrangeNav();
  return common::TFrmBase::eventFilter(watched, event);
}

void TFrmZazevu::FieldButtonClick(QPushButton* button) {
  // A field outside its range (a month count of 13) is said, and nothing is computed.
  if (button->property("Tag").toInt() == 2 && RangesHold()) RunFormula(S(button->objectName()));
}

void TFrmZazevu::RunFormula(const std::string& buttonName) {
  const std::string field = buttonName.size() > 3 ? buttonName.substr(3) : std::string();
  const std::optional<std::string> formula = FindContent(field);
  if (!formula) return;
  const TOwnChange own(ownChange_);
  engine_.RunBody(formula->size() > 2 ? formula->substr(2) : std::string());
}

void TFrmZazevu::LinkClick(QLabel* label) {
  const std::optional<std::string> text = FindContent(S(label->text()));
  if (!text) return;
  TFrmTaxDlg viewer(this);
  viewer.ShowContent(label->text(), Q(*text));
}

void TFrmZazevu::VariantChange(QComboBox* dropDown) {
  // The form panel, this drop-down included, is rebuilt once the drop-down's own
  // handling of the change is over.
  const int variant = dropDown->currentIndex();
  QTimer::singleShot(0, this, [this, variant] { common::GuardEvent([&] { ShowPage(page_, variant); }); });
}

bool TFrmZazevu::KeyDown(QKeyEvent* event) {
  const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                     !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier));
  QWidget* active = enter ? ActiveControl() : nullptr;
  if (active) {
    // A page picture or a link takes Enter itself: it opens, the focus stays.
    if (qobject_cast<TPressLabel*>(active)) return false;
    if (QPushButton* button = ButtonAfterField(active)) {
      // The last field filled in: Enter computes, and the field keeps the focus.
      button->click();
      return true;
    }
  }
  return common::TFrmBase::KeyDown(event);
}

QPushButton* TFrmZazevu::ButtonAfterField(QWidget* field) const {
  const auto* edit = qobject_cast<TNumEdit*>(field);
  if (field->parentWidget() != pnbBody_ || !((edit && !edit->isReadOnly()) || qobject_cast<QComboBox*>(field)))
    return nullptr;
  // The next control that Tab reaches.
  for (QWidget* w = field->nextInFocusChain(); w && w != field; w = w->nextInFocusChain()) {
    if (!isAncestorOf(w) || (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    if (!w->isEnabled() || !w->isVisibleTo(this) || w->focusProxy()) continue;
    auto* button = qobject_cast<QPushButton*>(w);
    return button && button->parentWidget() == pnbBody_ ? button : nullptr;
  }
  return nullptr;
}

void TFrmZazevu::OrderTabs() {
  std::vector<QWidget*> stops;
  QList<TNavImage*> pictures = pnNav_->findChildren<TNavImage*>(QString(), Qt::FindDirectChildrenOnly);
  std::sort(pictures.begin(), pictures.end(), [](TNavImage* a, TNavImage* b) { return a->BarLeft < b->BarLeft; });
  stops.insert(stops.end(), pictures.begin(), pictures.end());
  // The form panel's controls in the order they were made: row by row, each field before
  // its button, then the disclaimer; the lists likewise, questions before laws.
  for (QWidget* panel : {pnbBody_, pnCom_})
    for (QObject* child : panel->children())
      if (auto* w = qobject_cast<QWidget*>(child); w && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
        stops.push_back(w);
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void TFrmZazevu::ShowFieldTip(QWidget* field, const QString& tip) {
  fieldTip_->setText(tip);
  fieldTip_->adjustSize();
  // Under the field, inside the client panel.
  QPoint at = field->mapTo(pnClient_, QPoint(0, field->height() + 2));
  at.setX(std::clamp(at.x(), 0, std::max(0, pnClient_->width() - fieldTip_->width())));
  fieldTip_->move(at);
  fieldTip_->raise();
  fieldTip_->show();
}

void TFrmZazevu::HideFieldTip() { fieldTip_->hide(); }

void TFrmZazevu::InputChanged(QWidget* input) {
  if (ownChange_) return;
  const TOwnChange own(ownChange_);
  for (const QString& name : written_) {
    QWidget* w = FindFieldControl(S(name));
    if (!w || w == input) continue;
    if (auto* edit = qobject_cast<TNumEdit*>(w))
      edit->ShowResult(QString());
    else if (auto* line = qobject_cast<QLineEdit*>(w))
      line->clear();
    else if (auto* box = qobject_cast<QComboBox*>(w))
      box->setCurrentIndex(-1);
  }
  written_.clear();
}

bool TFrmZazevu::NumericKeyFilter(TNumEdit* edit, QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    edit->PasteAmount(QClipboard::Clipboard);
    return true;
  }
  // Keys that type nothing (arrows, Home) and the editing keys (Delete, and Ctrl+A, C, X
  // and the like, which the window system may deliver as control characters) are the
  // edit box's own business.
  const QString typed = event->text();
  if (typed.isEmpty()) return false;
  const QChar first = typed.front();
  const bool backspace = first == QChar(8);
  const bool editingKey = (first.unicode() < 0x20 && !backspace) || first.unicode() == 0x7f ||
                          (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (editingKey) return false;
  // A lone "0" gives way to what comes next, a point aside: the key read as the person
  // meant it (a full-width point is the point).
  const std::optional<QString> meant = TypedAmountText(typed);
  const bool point = meant && *meant == QLatin1String(".");
  const QString text = edit->text();
  if (text.startsWith('0') && !point && text.indexOf('.') != 1) edit->clear();
  if (backspace) return false;
  edit->InsertAmountText(typed, TAmountWay::kTyped);
  return true;
}

bool TFrmZazevu::RangesHold() {
  for (TNumEdit* edit : pnbBody_->findChildren<TNumEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!edit->Rule.Limited() || edit->isReadOnly() || !edit->isEnabled()) continue;
    if (edit->Rule.Contains(AmountValue(edit->text()))) continue;
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    edit->ShowTip(RangeTip(edit->Rule));
    return false;
  }
  return true;
}

bool IsPlainNumber(const QString& text) {
  int digits = 0, points = 0;
  for (QChar c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return false;
  }
  return digits > 0 && points <= 1;
}

QString DisplayNumber(const QString& text) {
  // The display format "0.##": no trailing zeros after the point, and no point without
  // decimals ("12000.00" shows as "12000", "360.50" as "360.5").
  QString shown = text.trimmed();
  if (shown.indexOf('.') < 0 || !IsPlainNumber(shown.startsWith('-') ? shown.mid(1) : shown)) return text;
  while (shown.endsWith('0')) shown.chop(1);
  if (shown.endsWith('.')) shown.chop(1);
  if (shown.isEmpty() || shown == "-" || shown == "-0") return QStringLiteral("0");
  return shown;
}

void TFrmZazevu::AddContent(const std::string& name, const std::string& text, int32_t kind) {
  if (FindContent(name)) return;
  auto entry = std::make_unique<TDecPak>();
  entry->Kind = kind;
  entry->Name = name;
  entry->Text = text;
  content_.push_back(std::move(entry));
}

void TFrmZazevu::PurgeContent(bool formulasOnly) {
  for (size_t i = content_.size(); i-- > 0;)
    if (!formulasOnly || content_[i]->Kind == 1) content_.erase(content_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::optional<std::string> TFrmZazevu::FindContent(const std::string& name) const {
  const std::string key = Trim(name);
  for (const auto& entry : content_)
    if (entry->Name == key) return entry->Text;
  return std::nullopt;
}

QWidget* TFrmZazevu::FindFieldControl(const std::string& name) const {
  const QString n = Q(name);
  QWidget* found = nullptr;
  for (QWidget* w : pnbBody_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->objectName() == n) found = w;
  return found;
}

std::optional<std::string> TFrmZazevu::ReadField(const std::string& name) {
  QWidget* w = FindFieldControl(name);
  // A lone point (left by deleting the digits around it) reads as a blank field: 0.
  if (auto* edit = qobject_cast<TNumEdit*>(w); edit && edit->text().trimmed() == QLatin1String("."))
    return std::string();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return S(edit->text());
  if (auto* box = qobject_cast<QComboBox*>(w)) return S(box->currentText());
  return std::nullopt;
}

bool TFrmZazevu::WriteField(const std::string& name, const std::string& text) {
  QWidget* w = FindFieldControl(name);
  if (w) written_.insert(Q(name));
  if (auto* edit = qobject_cast<TNumEdit*>(w)) {
    edit->ShowResult(DisplayNumber(Q(text)));
    qCDebug(lcTrace).noquote() << "Reckoner: [" + Q(name) + "] = " + edit->text();
    return true;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(Q(text));
    return true;
  }
  if (auto* box = qobject_cast<QComboBox*>(w)) {
    box->setCurrentIndex(box->findText(Q(text), Qt::MatchFixedString));
    return true;
  }
  return false;
}

TFrmZazevu* GetCalculatorWindow() {
  if (!g_window) g_window = new TFrmZazevu();
  return g_window;
}

void FreeCalculatorWindow() {
  delete g_window.data();
  g_window = nullptr;
}

}  // namespace zazevu
