// The login plug-in's dialog: a login panel (user name, password, the remembered users,
// links to sign up and to the forgotten-password page) and a sign-up panel (user name,
// password, confirmation and e-mail, each with a tip line), and the two entry points that
// open it.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "common/job.h"
#include "loginfuncs.h"
#include "loginkit.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPushButton;

namespace portway {

class TLoginBody;

class TfrmLogin : public QDialog {
  Q_OBJECT

 public:
  // The entered account; emptied before every login or sign-up attempt.
  struct TAccount {
    QString UserName;
    QString Password;
    QString Confirm;
    QString Email;
    QString LoginTime;
  };

  explicit TfrmLogin(QWidget* parent = nullptr);
  ~TfrmLogin() override;

  // 0 login, 1 sign-up; other values are ignored.
  void SetMode(int mode);
  int Mode() const { return mode_; }
  const TAccount& Account() const { return account_; }
  // Whether a login or sign-up is running (a job of the dialog); while it does, another
  // start does nothing.
  bool Busy() const { return busy_; }
  QMenu* UserMenu() const { return userMenu_; }

  // The colours of the dialog. Texts take the darker shades of the dialog's hues, so that
  // each stands out at least 4.5:1 from what lies behind it: the accent blue is kept for
  // frames and bands, its darker shade (kAccentText) for the links and the status line.
  static constexpr TColor kPanel = RGBColour(208, 232, 255);
  static constexpr TColor kAccent = RGBColour(68, 162, 255);
  static constexpr TColor kAccentText = RGBColour(41, 97, 153);
  static constexpr TColor kText = RGBColour(0, 0, 0);
  static constexpr TColor kHighlightStart = RGBColour(166, 210, 255);
  static constexpr TColor kHighlightEnd = RGBColour(104, 180, 255);
  static constexpr TColor kHover = RGBColour(0, 0, 205);
  static constexpr TColor kWhite = RGBColour(255, 255, 255);
  // The tips' texts: information (blue), right (green), wrong (red).
  static constexpr TColor kTipInfo = RGBColour(60, 103, 145);
  static constexpr TColor kTipRight = RGBColour(0, 96, 0);
  static constexpr TColor kTipWrong = RGBColour(164, 68, 68);

  // The login panel.
  QWidget* pnlLogin = nullptr;
  QLabel* imglogo = nullptr;
  TPaintBox* pbLogin = nullptr;
  QLabel* lblUser = nullptr;
  QLabel* lblPassWord = nullptr;
  QLabel* lblSign = nullptr;
  QLabel* lblFindPass = nullptr;
  QLabel* imgUser = nullptr;
  QLabel* imgPwd = nullptr;
  QLabel* imgUserList = nullptr;
  QLineEdit* edtUser = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QPushButton* btnLogin = nullptr;
  QPushButton* btnUnLogin = nullptr;
  QLabel* lblLoginHint = nullptr;

  // The sign-up panel.
  QWidget* pnlSign = nullptr;
  TPaintBox* pbSign = nullptr;
  QLabel* lblSignHint = nullptr;
  QLabel* lblSUser = nullptr;
  TShape* shpUser = nullptr;
  QLineEdit* edtSignUser = nullptr;
  QLabel* imgUserTip = nullptr;
  QLabel* lblUserTip = nullptr;
  QLabel* lblNewPwd = nullptr;
  TShape* shpNewPwd = nullptr;
  QLineEdit* edtNewPwd = nullptr;
  QLabel* imgNewTip = nullptr;
  QLabel* lblNewTip = nullptr;
  QLabel* lblNewPwd2 = nullptr;
  TShape* shpNewPwd2 = nullptr;
  QLineEdit* edtNewPwd2 = nullptr;
  QLabel* imgNewTip2 = nullptr;
  QLabel* lblNewTip2 = nullptr;
  QLabel* lblMail = nullptr;
  TShape* shpMail = nullptr;
  QLineEdit* edtMail = nullptr;
  QLabel* imgMailTip = nullptr;
  QLabel* lblMailTip = nullptr;
  QLabel* imgApp = nullptr;
  QPushButton* btnSign = nullptr;
  QPushButton* btnUnSign = nullptr;
  QLabel* imgTip = nullptr;
  QLabel* imgRight = nullptr;
  QLabel* imgWrong = nullptr;

 public slots:
  // The cancel buttons, Escape and the window's close box end the dialog with 2; while a
  // login or sign-up runs they cancel it and the dialog stays, idle.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The kinds of field a validation checks.
  enum class TFieldKind { User, Password, Confirm, Email };
  // Which characters an edit takes from the keyboard.
  enum class TKeyRule { Any, Name, Mail };
  struct TRow {
    QLabel* label;
    TShape* frame;
    QLineEdit* edit;
    QLabel* tipPicture;
    QLabel* tipLabel;
  };

  struct TRowNames {
    const char* label;
    const char* frame;
    const char* edit;
    const char* tipPicture;
    const char* tipLabel;
  };

  void BuildLoginPanel();
  void BuildSignPanel();
  TRow BuildRow(const TRowNames& names, QLabel*& label, TShape*& frame, QLineEdit*& edit, QLabel*& tipPicture,
                QLabel*& tipLabel, int maxLength, bool password);
  void PreparePanel(QWidget* panel);
  void LoadPicture(const QString& name, QLabel* image);
  void LayoutRows();
  void FillUserMenu();
  void SetTip(const TRow& row, const QString& text, int kind);
  bool Validate(const QString& text, TFieldKind kind, const QString& other);
  const TRow& RowOf(TFieldKind kind) const;

  void PaintLogin(QPainter& canvas);
  void PaintSign(QPainter& canvas);

  // Event handlers.
  void btnLoginClick();
  void btnUnLoginClick();
  void btnSignClick();
  void btnUnSignClick();
  void lblSignClick();
  void lblFindPassClick();
  void imgUserListClick();
  void UserMenuItemClick(const QString& caption);
  void FieldEnter(QLineEdit* edit);
  void FieldExit(QLineEdit* edit);

  // Runs the online call as a job, with the busy cursor and the status text shown; then
  // runs on the dialog's thread when the call has ended (not after a cancel).
  void RunOnline(QLabel* status, const QString& text, std::function<void()> call, std::function<void()> then);
  // Back from a call: the cursor and the status text as before it.
  void Idle();
  // The end of a registration.
  void SignedUp(bool ok, const std::string& error);
  // Cancel, Escape or closing: cancels a running call (the dialog stays, idle, its fields
  // kept), or else ends the dialog.
  void Cancel();

  bool FilterKey(QLineEdit* edit, QEvent* event);
  TKeyRule KeyRuleOf(const QLineEdit* edit) const;
  bool IsDragSurface(QObject* watched) const;

  TLoginBody* body_ = nullptr;
  QMenu* userMenu_ = nullptr;
  std::string picturesPath_;
  std::string loginPath_;
  bool dragging_ = false;
  QPoint dragStart_;
  int mode_ = 0;
  TAccount account_;
  TRow rows_[4] = {};
  bool busy_ = false;
  bool signUpDone_ = false;  // registered: the dialog ends with 1 whatever follows
  QLabel* busyStatus_ = nullptr;
  QString statusBefore_;
  common::TJob job_;
};

// Logs in: silently with the given texts when either is not empty (1 on success, 0 on
// failure; the user is remembered either way), otherwise through the dialog in login
// mode, whose modal result is the answer (on 1 the texts become the dialog's account).
int ExecuteLogin(std::string& userName, std::string& password);
// Signs up through the dialog in sign-up mode; its modal result is the answer, and on 1
// the texts become the registered user name and password.
int ExecuteRegister(std::string& userName, std::string& password);

}  // namespace portway
