// The framework's message box: an icon, a word-wrapped message and a row of standard
// buttons with Chinese captions, laid out in dialog units of the system message font.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace common {

// Dialog types; each but custom has its stock icon and its own title.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button kinds, in their fixed order, which is also their order from left to right.
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
inline constexpr int kMsgDlgBtnCount = 11;

// A set of button kinds.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> kinds) {
    for (TMsgDlgBtn k : kinds) bits_ |= Bit(k);
  }
  constexpr bool Contains(TMsgDlgBtn kind) const { return (bits_ & Bit(kind)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TMsgDlgButtons& Include(TMsgDlgBtn kind) {
    bits_ |= Bit(kind);
    return *this;
  }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

 private:
  static constexpr std::uint16_t Bit(TMsgDlgBtn kind) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(kind));
  }
  std::uint16_t bits_ = 0;
};

// Modal results of the dialog's buttons.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// The control name of a button kind ("Yes", "No", "OK", ..., "Help").
const char* ButtonName(TMsgDlgBtn kind);
// The caption of a button kind, with its "&" accelerator ("是(&Y)").
QString ButtonCaption(TMsgDlgBtn kind);
// The modal result a button kind closes the dialog with (0 for Help, which does not close it).
int ButtonModalResult(TMsgDlgBtn kind);
// The title of a dialog type; custom dialogs take the application's title.
QString DialogTitle(TMsgDlgType type);

class TMsgForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMsgForm(QWidget* owner = nullptr);

  // The message label (named "Message"); null until the dialog is built.
  QLabel* MessageLabel() const { return message_; }

  // Ctrl+C (Ctrl alone) beeps and copies the dialog's text to the clipboard.
  void FormKeyDown(QKeyEvent* event);
  // The dialog's text: divider, caption, message and button captions, lines ended by CR LF.
  QString ComposeText() const;
  // Puts the text on the clipboard as plain text; throws when there is no clipboard.
  void CopyToClipboard(const QString& text);

  // The button that Escape answers, or null.
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 public slots:
  // The window's close box ends the dialog with mrCancel.
  void reject() override;

 private:
  friend std::unique_ptr<TMsgForm> BuildMessageDialog(const QString&, TMsgDlgType, TMsgDlgButtons, TMsgDlgBtn);

  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QPushButton*> buttons_;  // in creation order
};

// Builds the dialog, not shown; the caller owns it.
std::unique_ptr<TMsgForm> BuildMessageDialog(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                             TMsgDlgBtn defaultButton);

// Builds the dialog, runs it modally (through plinth::ExecModal), frees it and returns
// the modal result.
int ShowMessageDialog(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton);

// An information box with an OK button.
int ShowInfo(const QString& message);
// An error box with an OK button; the message is shown as a sentence (EndSentence).
int ShowError(const QString& message);

// The message as a finished Chinese sentence: trailing blanks go, a trailing half-width
// ":" "," "." or ";" becomes "。" (a colon with nothing after it introduces nothing), "!"
// and "?" their full-width forms, and a message that ends in no punctuation at all gets
// "。". A message already ending in full-width punctuation stays as it is.
QString EndSentence(const QString& message);

}  // namespace common
