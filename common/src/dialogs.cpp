/*
 * Builds and shows message dialogs that are laid out by hand from font metrics. The width of the
 * font's average letter and its line height set the margins, spacing and button size. The widest
 * caption sets one width that all buttons share, and the message wraps at half the screen's width.
 * BuildMessageDialog places an optional icon, the message label and a centred row of buttons, each
 * of which ends the dialog with its modal result; ShowMessageDialog runs the built form modally.
 * TMsgForm adds two keys: Escape clicks the chosen cancel button, and Ctrl+C copies the dialog as
 * text. EndSentence gives a message a full-width sentence end.
 */
#include "common/dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/consts.h"
#include "common/uifuncs.h"
#include "plinth/modal.h"

namespace common {
namespace {

// ButtonName, ButtonCaption and ButtonModalResult index the tables below by the enum's integer
// value, so each table's entry at position n belongs to the button whose value is n. kAllButtons
// also fixes the left-to-right order of the buttons in a dialog.
constexpr std::array<TMsgDlgBtn, kMsgDlgBtnCount> kAllButtons = {
    TMsgDlgBtn::mbYes,     TMsgDlgBtn::mbNo,       TMsgDlgBtn::mbOK,     TMsgDlgBtn::mbCancel,
    TMsgDlgBtn::mbAbort,   TMsgDlgBtn::mbRetry,    TMsgDlgBtn::mbIgnore, TMsgDlgBtn::mbAll,
    TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbHelp};

constexpr std::array<const char*, kMsgDlgBtnCount> kButtonNames = {
    "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help"};

constexpr std::array<const char*, kMsgDlgBtnCount> kButtonCaptions = {
    SMsgDlgYes,    SMsgDlgNo,  SMsgDlgOK,      SMsgDlgCancel,   SMsgDlgAbort, SMsgDlgRetry,
    SMsgDlgIgnore, SMsgDlgAll, SMsgDlgNoToAll, SMsgDlgYesToAll, SMsgDlgHelp};

// Help maps to mrNone, so its button gets no clicked handler.
constexpr std::array<int, kMsgDlgBtnCount> kModalResults = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                                            mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};

// Widths of the button captions (caption + 8), measured by the first dialog that shows
// the button and kept for every later dialog of the process; 0 = not measured yet.
std::array<int, kMsgDlgBtnCount> g_captionWidths{};

constexpr int Index(TMsgDlgBtn kind) { return static_cast<int>(kind); }

// mtCustom gets no icon label at all, so its SP_CustomBase is never drawn by BuildMessageDialog.
QStyle::StandardPixmap IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom: break;
  }
  return QStyle::SP_CustomBase;
}

// The keypad flag is dropped, so a key from the keypad compares the same as one from the main
// keys.
Qt::KeyboardModifiers Modifiers(const QKeyEvent* event) { return event->modifiers() & ~Qt::KeypadModifier; }

// Ctrl+C with the Ctrl key alone.
bool IsCopyKey(const QKeyEvent* event) { return Modifiers(event) == Qt::ControlModifier && event->key() == Qt::Key_C; }

QSize ScreenSize() {
  // Without a primary screen, layout and centring assume 640×480.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->geometry().size();
  return QSize(640, 480);
}

}  // namespace

const char* ButtonName(TMsgDlgBtn kind) { return kButtonNames[Index(kind)]; }

QString ButtonCaption(TMsgDlgBtn kind) { return QString::fromUtf8(kButtonCaptions[Index(kind)]); }

int ButtonModalResult(TMsgDlgBtn kind) { return kModalResults[Index(kind)]; }

QString DialogTitle(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QString::fromUtf8(SMsgDlgWarning);
    case TMsgDlgType::mtError: return QString::fromUtf8(SMsgDlgError);
    case TMsgDlgType::mtInformation: return QString::fromUtf8(SMsgDlgInformation);
    case TMsgDlgType::mtConfirmation: return QString::fromUtf8(SMsgDlgConfirm);
    case TMsgDlgType::mtCustom: break;
  }
  // Custom dialogs take the application's display name as their title.
  return QGuiApplication::applicationDisplayName();
}

TMsgForm::TMsgForm(QWidget* owner) : QDialog(owner) {
  // The system's message font, or the default font when the platform sets none.
  setFont(QApplication::font("QMessageBox"));
}

// Called first from keyPressEvent; for Ctrl+C it beeps and copies ComposeText, and it never
// consumes the event itself.
void TMsgForm::FormKeyDown(QKeyEvent* event) {
  if (IsCopyKey(event)) {
    QApplication::beep();
    CopyToClipboard(ComposeText());
  }
}

// With title T, message M and buttons A and B, this gives a line of 27 dashes, T, the dashes, M,
// the dashes, "A   B   " and the dashes, each line ended by CR LF. Mnemonic '&' marks are removed
// from the captions.
QString TMsgForm::ComposeText() const {
  const QString crlf = QStringLiteral("\r\n");
  const QString divider = QString(27, QLatin1Char('-')) + crlf;
  QString captions;
  for (const QPushButton* b : buttons_) captions += b->text() + QStringLiteral("   ");
  captions.remove(QLatin1Char('&'));
  const QString message = message_ ? message_->text() : QString();
  return divider + windowTitle() + crlf + divider + message + crlf + divider + captions + crlf + divider;
}

void TMsgForm::CopyToClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error(SCannotOpenClipboard);
  clipboard->setText(text, QClipboard::Clipboard);
}

// Escape is always consumed, so QDialog's own Escape handling never runs; with Shift or Ctrl held
// it does nothing. Ctrl+C is consumed after the copy.
void TMsgForm::keyPressEvent(QKeyEvent* event) {
  FormKeyDown(event);
  if (event->key() == Qt::Key_Escape) {
    // Escape answers the cancel button, and only that; without one the dialog stays.
    if (cancel_ && Modifiers(event) == Qt::NoModifier) cancel_->click();
    event->accept();
    return;
  }
  if (IsCopyKey(event)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The close box, or any other reject, ends the dialog with mrCancel even when no Cancel button is
// shown.
void TMsgForm::reject() { done(mrCancel); }

std::unique_ptr<TMsgForm> BuildMessageDialog(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                             TMsgDlgBtn defaultButton) {
  auto form = std::make_unique<TMsgForm>(nullptr);
  TMsgForm& f = *form;
  f.setLayoutDirection(QGuiApplication::layoutDirection());
  f.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

  const QFontMetrics fm(f.font());

  // The average character of the font.
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The advance of the 52 letters divided by 52; for example, 364 pixels gives charWidth 7.
  const int charWidth = fm.horizontalAdvance(kLetters) / 52;
  const int charHeight = fm.height();

  // Horizontal sizes count in quarters of charWidth and vertical ones in eighths of charHeight.
  // With charWidth 7 and charHeight 16: hMargin = 8*7/4 = 14, vMargin = 16, buttonHeight = 14*16/8
  // = 28, buttonGap = 7.
  const int hMargin = MulDiv(8, charWidth, 4);
  const int vMargin = MulDiv(8, charHeight, 8);
  const int hSpacing = MulDiv(10, charWidth, 4);
  const int vSpacing = MulDiv(10, charHeight, 8);
  int buttonWidth = MulDiv(50, charWidth, 4);
  const int buttonHeight = MulDiv(14, charHeight, 8);
  const int buttonGap = MulDiv(4, charWidth, 4);

  int buttonCount = 0;
  for (TMsgDlgBtn kind : kAllButtons) {
    if (!buttons.Contains(kind)) continue;
    ++buttonCount;
    int& width = g_captionWidths[Index(kind)];
    // Measured with mnemonics shown, so a '&' adds no width. The +8 pads the caption, and the
    // first measurement is kept in g_captionWidths. buttonWidth grows to the widest caption but
    // never falls below 50 quarter-characters.
    if (width == 0) width = fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, ButtonCaption(kind)).width() + 8;
    if (width > buttonWidth) buttonWidth = width;
  }

  const QSize screen = ScreenSize();
  // Word wrap is limited to half the screen's width: on a screen 1920 pixels wide, the message
  // wraps at 960 pixels, and textRect's height counts the lines that result.
  const QRect textRect = fm.boundingRect(QRect(0, 0, screen.width() / 2, 0),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, message);
  const int textWidth = textRect.width();
  const int textHeight = textRect.height();

  const bool hasIcon = type != TMsgDlgType::mtCustom;
  int iconTextWidth = textWidth;
  int iconTextHeight = textHeight;
  // The 32-pixel icon and a gap sit before the text, and the row is at least as tall as the icon.
  if (hasIcon) {
    iconTextWidth += 32 + hSpacing;
    if (iconTextHeight < 32) iconTextHeight = 32;
  }

  // For example, two buttons 88 wide with a gap of 7 make a row 183 wide; the dialog is the wider
  // of the row and the icon with its text, plus a margin on each side.
  const int rowWidth = buttonCount > 0 ? buttonCount * buttonWidth + (buttonCount - 1) * buttonGap : 0;
  const int clientWidth = std::max(iconTextWidth, rowWidth) + 2 * hMargin;
  const int clientHeight = iconTextHeight + buttonHeight + vSpacing + 2 * vMargin;
  f.setFixedSize(clientWidth, clientHeight);
  // Centred on the primary screen.
  f.move(screen.width() / 2 - clientWidth / 2, screen.height() / 2 - clientHeight / 2);

  f.setWindowTitle(DialogTitle(type));

  if (hasIcon) {
    auto* image = new QLabel(&f);
    image->setObjectName(QStringLiteral("Image"));
    image->setGeometry(hMargin, vMargin, 32, 32);
    image->setPixmap(f.style()->standardIcon(IconOf(type), nullptr, &f).pixmap(32, 32));
  }

  auto* label = new QLabel(&f);
  label->setObjectName(QStringLiteral("Message"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setText(message);
  // With an icon, the label starts at hMargin + 32 + hSpacing; with no icon, at hMargin.
  // Right-to-left layout mirrors this across the client width.
  int labelLeft = iconTextWidth - textWidth + hMargin;
  if (f.isRightToLeft()) labelLeft = clientWidth - labelLeft - textWidth;
  label->setGeometry(labelLeft, vMargin, textWidth, textHeight);
  f.message_ = label;

  // A default button missing from the set falls back to OK, then Yes, then Retry; with none of
  // these there is no default.
  TMsgDlgBtn defaultKind = defaultButton;
  bool hasDefault = true;
  if (!buttons.Contains(defaultKind)) {
    if (buttons.Contains(TMsgDlgBtn::mbOK))
      defaultKind = TMsgDlgBtn::mbOK;
    else if (buttons.Contains(TMsgDlgBtn::mbYes))
      defaultKind = TMsgDlgBtn::mbYes;
    else if (buttons.Contains(TMsgDlgBtn::mbRetry))
      defaultKind = TMsgDlgBtn::mbRetry;
    else
      hasDefault = false;
  }
  // The button that Escape clicks: Cancel, else No, else OK. With Yes and No, Enter answers Yes
  // and Escape answers No; with OK alone, both keys answer OK.
  TMsgDlgBtn cancelKind = TMsgDlgBtn::mbCancel;
  bool hasCancel = true;
  if (!buttons.Contains(cancelKind)) {
    if (buttons.Contains(TMsgDlgBtn::mbNo))
      cancelKind = TMsgDlgBtn::mbNo;
    else if (buttons.Contains(TMsgDlgBtn::mbOK))
      cancelKind = TMsgDlgBtn::mbOK;
    else
      hasCancel = false;
  }

  // The row is centred, starting (clientWidth - rowWidth) / 2 from the left edge.
  int x = (clientWidth - rowWidth) / 2;
  const int y = iconTextHeight + vMargin + vSpacing;
  QPushButton* defaultControl = nullptr;
  for (TMsgDlgBtn kind : kAllButtons) {
    if (!buttons.Contains(kind)) continue;
    auto* button = new QPushButton(ButtonCaption(kind), &f);
    button->setObjectName(QString::fromLatin1(ButtonName(kind)));
    const int result = ButtonModalResult(kind);
    // Each button also carries its result as the property "modalResult".
    button->setProperty("modalResult", result);
    button->setGeometry(x, y, buttonWidth, buttonHeight);
    x += buttonWidth + buttonGap;
    if (result != mrNone) {
      QObject::connect(button, &QPushButton::clicked, &f, [&f, result] { f.done(result); });
    }
    // Help has nothing to open here: it keeps the dialog open and does nothing.
    if (hasDefault && kind == defaultKind) {
      button->setDefault(true);
      defaultControl = button;
    }
    if (hasCancel && kind == cancelKind) f.cancel_ = button;
    f.buttons_.push_back(button);
  }
  // Focus goes to the default button so that Enter presses it; without a default, focus is left to
  // Qt.
  if (defaultControl) defaultControl->setFocus();
  return form;
}

int ShowMessageDialog(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
  // The form is deleted when this returns, after ExecModal's result is taken.
  std::unique_ptr<TMsgForm> form = BuildMessageDialog(message, type, buttons, defaultButton);
  return plinth::ExecModal(*form);
}

int ShowInfo(const QString& message) {
  return ShowMessageDialog(message, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
}

int ShowError(const QString& message) {
  // Only errors pass through EndSentence; ShowInfo shows its text as given.
  return ShowMessageDialog(EndSentence(message), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
}

// Trailing whitespace is dropped first; text that is empty or all whitespace comes back empty. An
// ASCII ':', ',', '.' or ';' becomes '。', '!' becomes '！' and '?' becomes '？'. Examples: "Failed."
// becomes "Failed。", "文件不存在" gains '。', and "好了！" is left as it is.
QString EndSentence(const QString& message) {
  QString text = message;
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  if (text.isEmpty()) return text;
  // Full-width sentence ends, closing quotes and brackets after them, and the ellipsis.
  static const QString kFinished = QStringLiteral("。！？…”』」）");
  const QChar last = text.back();
  switch (last.unicode()) {
    case u':':
    case u',':
    case u'.':
    case u';': text.back() = QChar(u'。'); break;
    case u'!': text.back() = QChar(u'！'); break;
    case u'?': text.back() = QChar(u'？'); break;
    default:
      // A full-width colon or comma leaves the sentence open as well.
      if (last == QChar(u'：') || last == QChar(u'，') || last == QChar(u'；'))
        text.back() = QChar(u'。');
      else if (!kFinished.contains(last))
        text += QChar(u'。');
      break;
  }
  return text;
}

}  // namespace common
