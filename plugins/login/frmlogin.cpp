/*
 * A frameless dialog with a login panel and a registration panel, of which SetMode shows one.
 * Field checks set coloured tips per row, and an event filter restricts the characters typed,
 * moves focus, turns Enter into clicks, makes labels act as links and lets the panels drag the
 * window. Login and registration run through RunOnline as background jobs: busy_ blocks new
 * clicks, and a completion callback returns to the dialog unless the job was cancelled.
 * ExecuteLogin and ExecuteRegister show the dialog through ExecModal and return the user name and
 * password only when it ends with 1.
 */
#include "frmlogin.h"

#include <QPointer>

#include <QDateTime>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <stdexcept>

#include "browser.h"
#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/frmbase.h"
#include "common/log.h"
#include "common/textcodec.h"
#include "common/uifuncs.h"
#include "common/waitwindow.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "plinth/modal.h"

namespace portway {

// The dialog's client area: the panels sit on it, and the keys of the edits go through
// the base form's key handling (Enter to the next control, Up and Down between controls).
class TLoginBody : public common::TFrmBase {
 public:
  explicit TLoginBody(QWidget* parent) : common::TFrmBase(parent) {}
  // Lets the dialog's event filter pass edit key presses to the base form's protected key
  // handling.
  void FormKeyDown(QKeyEvent* event) { KeyDown(event); }

 protected:
  // The frame in the accent colour along the client area's edge.
  void paintEvent(QPaintEvent*) override {
    // Four 2-pixel strips, one along each edge.
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 2), surface::ColorToQColor(TfrmLogin::kAccent));
    p.fillRect(QRect(0, height() - 2, width(), 2), surface::ColorToQColor(TfrmLogin::kAccent));
    p.fillRect(QRect(0, 0, 2, height()), surface::ColorToQColor(TfrmLogin::kAccent));
    p.fillRect(QRect(width() - 2, 0, 2, height()), surface::ColorToQColor(TfrmLogin::kAccent));
  }
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Without blanks and control characters at either end.
QString TrimText(const QString& text) {
  // Trims every character up to U+0020 at both ends. For example, "  ab\t" becomes "ab", and text
  // made only of blanks becomes empty.
  qsizetype b = 0, e = text.size();
  while (b < e && text[b].unicode() <= ' ') ++b;
  while (e > b && text[e - 1].unicode() <= ' ') --e;
  return text.mid(b, e - b);
}

// Only ASCII letters change case: other characters pass through unchanged.
QString LowerText(const QString& text) { return QString::fromStdString(plinth::AsciiLowered(text.toStdString())); }

// Lengths count the bytes of the text in the ANSI code page.
std::size_t ByteLength(const QString& text) { return common::ToGbk(S(text)).size(); }

// Minutes precision: no seconds are kept.
QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")); }

// Remembering the user is a convenience: a file that cannot be written is logged and
// does not undo a login.
void RememberUserLogged(const std::string& userName) {
  // Any std::exception while saving the name is logged, and the login result stands.
  try {
    RememberUser(userName);
  } catch (const std::exception& e) {
    common::TTaxLog::LogOrWarn("记住登录用户失败: " + std::string(e.what()));
  }
}

}  // namespace

// --- creation -----------------------------------------------------------------------------

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmLogin"));
  picturesPath_ = GetLoginPicturesPath();
  loginPath_ = GetLoginPath();

  body_ = new TLoginBody(this);
  body_->setObjectName(QStringLiteral("body"));
  // The dialog takes the font of its client area, so the widgets built next share it.
  setFont(body_->font());

  BuildLoginPanel();
  BuildSignPanel();
  // The panels are built first, because PreparePanel colours and clears the children they hold.
  PreparePanel(pnlLogin);
  PreparePanel(pnlSign);
  // The registration picture stays hidden when the file is missing or will not load.
  LoadPicture(QStringLiteral("qv_userlogo.png"), imgApp);

  userMenu_ = new QMenu(this);
  userMenu_->setObjectName(QStringLiteral("UserMenu"));
  // The style outlives the menu: the form owns it and frees the menu first.
  auto* style = new TUserMenuStyle([this] { return edtUser->width(); });
  // Owned by the form, so it is deleted with the form's children, after the destructor has already
  // deleted the menu.
  style->setParent(this);
  userMenu_->setStyle(style);
  FillUserMenu();
}

TfrmLogin::~TfrmLogin() {
  // A call still running answers to nobody.
  job_.Cancel();
  // The menu goes before its style.
  delete userMenu_;
  userMenu_ = nullptr;
}

void TfrmLogin::BuildLoginPanel() {
  pnlLogin = new QWidget(body_);
  pnlLogin->setObjectName(QStringLiteral("pnlLogin"));
  // The login panel is 400 by 222. SetMode sizes the dialog from these numbers.
  pnlLogin->setGeometry(0, 0, 400, 222);
  pnlLogin->setAutoFillBackground(true);

  imglogo = Picture(pnlLogin, "imglogo", 0, 0, 400, 80);
  imglogo->setAlignment(Qt::AlignCenter);
  pbLogin = new TPaintBox(pnlLogin);
  pbLogin->setObjectName(QStringLiteral("pbLogin"));
  pbLogin->setGeometry(0, 80, 400, 101);
  pbLogin->OnPaint = [this](QPainter& p) { PaintLogin(p); };

  // The last argument is the label's Tag: PreparePanel gives tag 0 the normal text colour and
  // other tags the accent colour.
  lblUser = Label(pnlLogin, "lblUser", 63, 108, QStringLiteral("用户名："), 0);
  lblPassWord = Label(pnlLogin, "lblPassWord", 63, 144, QStringLiteral("密  码："), 0);
  lblSign = Label(pnlLogin, "lblSign", 298, 109, QStringLiteral("注册新用户"), 1);
  lblSign->setCursor(Qt::PointingHandCursor);
  lblFindPass = Label(pnlLogin, "lblFindPass", 298, 144, QStringLiteral("忘记密码？"), 1);
  lblFindPass->setCursor(Qt::PointingHandCursor);
  imgUser = Picture(pnlLogin, "imgUser", 44, 106, 16, 16);
  imgUser->setPixmap(MakeIcon(TIcon::User));
  imgPwd = Picture(pnlLogin, "imgPwd", 44, 141, 16, 16);
  imgPwd->setPixmap(MakeIcon(TIcon::Password));
  imgUserList = Picture(pnlLogin, "imgUserList", 271, 106, 16, 16);
  imgUserList->setPixmap(MakeIcon(TIcon::UserList));

  // The last two arguments are the maximum length (20 for the name, 10 for the password) and
  // whether the text is masked.
  edtUser = Edit(pnlLogin, "edtUser", 114, 107, 157, 15, 20, false);
  edtPassWord = Edit(pnlLogin, "edtPassWord", 114, 142, 175, 15, 10, true);
  btnLogin = Button(pnlLogin, "btnLogin", 200, 189, QStringLiteral("登录"));
  btnUnLogin = Button(pnlLogin, "btnUnLogin", 288, 189, QStringLiteral("取消"));
  lblLoginHint = Label(pnlLogin, "lblLoginHint", 44, 193, QString(), 0);
  QWidget::setTabOrder(edtUser, edtPassWord);
  QWidget::setTabOrder(edtPassWord, btnLogin);
  QWidget::setTabOrder(btnLogin, btnUnLogin);

  connect(btnLogin, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnLoginClick(); }); });
  connect(btnUnLogin, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnUnLoginClick(); }); });
  // These widgets report to eventFilter, which handles keys, focus changes, link clicks and
  // dragging for them.
  for (QObject* o :
       {static_cast<QObject*>(pnlLogin), static_cast<QObject*>(imglogo), static_cast<QObject*>(pbLogin),
        static_cast<QObject*>(lblSign), static_cast<QObject*>(lblFindPass), static_cast<QObject*>(imgUserList),
        static_cast<QObject*>(edtUser), static_cast<QObject*>(edtPassWord), static_cast<QObject*>(btnLogin),
        static_cast<QObject*>(btnUnLogin)})
    o->installEventFilter(this);
}

TfrmLogin::TRow TfrmLogin::BuildRow(const TRowNames& names, QLabel*& label, TShape*& frame, QLineEdit*& edit,
                                    QLabel*& tipPicture, QLabel*& tipLabel, int maxLength, bool password) {
  // Every row is built at the first row's height (y 67). LayoutRows moves rows 1 to 3 to their
  // places later.
  label = RowLabel(pnlSign, names.label, 44, 67, QString());
  frame = new TShape(pnlSign);
  frame->setObjectName(QLatin1String(names.frame));
  frame->setGeometry(104, 67, 225, 24);
  edit = Edit(pnlSign, names.edit, 110, 72, 214, 15, maxLength, password);
  tipPicture = Picture(pnlSign, names.tipPicture, 331, 71, 16, 16);
  tipLabel = new QLabel(pnlSign);
  tipLabel->setObjectName(QLatin1String(names.tipLabel));
  // Tag 2 makes PreparePanel clear the tip each time the panel is prepared.
  tipLabel->setProperty("Tag", 2);
  tipLabel->setGeometry(104, 92, 286, 16);
  return TRow{label, frame, edit, tipPicture, tipLabel};
}

void TfrmLogin::BuildSignPanel() {
  pnlSign = new QWidget(body_);
  pnlSign->setObjectName(QStringLiteral("pnlSign"));
  pnlSign->setGeometry(0, 0, 400, 326);
  pnlSign->setAutoFillBackground(true);
  pnlSign->hide();

  pbSign = new TPaintBox(pnlSign);
  pbSign->setObjectName(QStringLiteral("pbSign"));
  pbSign->setGeometry(0, 0, 400, 286);
  pbSign->OnPaint = [this](QPainter& p) { PaintSign(p); };
  imgApp = Picture(pnlSign, "imgApp", 5, 11, 47, 47);
  imgApp->hide();

  lblSignHint = Label(pnlSign, "lblSignHint", 57, 30, QString(), 1);
  QFont hint = lblSignHint->font();
  hint.setBold(true);
  hint.setPixelSize(14);
  lblSignHint->setFont(hint);

  // The row order (user, password, confirm, mail) is the order RowOf and LayoutRows index.
  rows_[0] = BuildRow({"lblSUser", "shpUser", "edtSignUser", "imgUserTip", "lblUserTip"}, lblSUser, shpUser,
                      edtSignUser, imgUserTip, lblUserTip, 20, false);
  lblSUser->setText(QStringLiteral("用户名："));
  rows_[1] = BuildRow({"lblNewPwd", "shpNewPwd", "edtNewPwd", "imgNewTip", "lblNewTip"}, lblNewPwd, shpNewPwd,
                      edtNewPwd, imgNewTip, lblNewTip, 10, true);
  rows_[2] = BuildRow({"lblNewPwd2", "shpNewPwd2", "edtNewPwd2", "imgNewTip2", "lblNewTip2"}, lblNewPwd2, shpNewPwd2,
                      edtNewPwd2, imgNewTip2, lblNewTip2, 10, true);
  lblNewPwd2->setText(QStringLiteral("确认密码："));
  rows_[3] = BuildRow({"lblMail", "shpMail", "edtMail", "imgMailTip", "lblMailTip"}, lblMail, shpMail, edtMail,
                      imgMailTip, lblMailTip, 30, false);
  lblMail->setText(QStringLiteral("电子邮箱："));
  // Rows 1 to 3 stay hidden until LayoutRows places and shows them.
  for (int i = 1; i < 4; ++i) {
    for (QWidget* w : {static_cast<QWidget*>(rows_[i].label), static_cast<QWidget*>(rows_[i].frame),
                       static_cast<QWidget*>(rows_[i].edit), static_cast<QWidget*>(rows_[i].tipPicture),
                       static_cast<QWidget*>(rows_[i].tipLabel)})
      w->hide();
  }

  btnSign = Button(pnlSign, "btnSign", 212, 294, QStringLiteral("注册"));
  btnUnSign = Button(pnlSign, "btnUnSign", 299, 294, QStringLiteral("取消"));
  QWidget::setTabOrder(edtSignUser, edtNewPwd);
  QWidget::setTabOrder(edtNewPwd, edtNewPwd2);
  QWidget::setTabOrder(edtNewPwd2, edtMail);
  QWidget::setTabOrder(edtMail, btnSign);
  QWidget::setTabOrder(btnSign, btnUnSign);

  // The sources of the tip pictures.
  imgTip = Picture(pnlSign, "imgTip", 0, 0, 16, 16);
  imgTip->setPixmap(MakeIcon(TIcon::Tip));
  imgTip->hide();
  imgRight = Picture(pnlSign, "imgRight", 0, 0, 16, 16);
  imgRight->setPixmap(MakeIcon(TIcon::Right));
  imgRight->hide();
  imgWrong = Picture(pnlSign, "imgWrong", 0, 0, 16, 16);
  imgWrong->setPixmap(MakeIcon(TIcon::Wrong));
  imgWrong->hide();

  connect(btnSign, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnSignClick(); }); });
  connect(btnUnSign, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnUnSignClick(); }); });
  for (QObject* o :
       {static_cast<QObject*>(pnlSign), static_cast<QObject*>(pbSign), static_cast<QObject*>(lblSignHint),
        static_cast<QObject*>(edtSignUser), static_cast<QObject*>(edtNewPwd), static_cast<QObject*>(edtNewPwd2),
        static_cast<QObject*>(edtMail), static_cast<QObject*>(btnSign), static_cast<QObject*>(btnUnSign)})
    o->installEventFilter(this);
}

void TfrmLogin::PreparePanel(QWidget* panel) {
  QPalette pal = panel->palette();
  // Only direct children of the panel are touched. Each preparation clears every edit and every
  // tag-2 tip, so switching modes starts the fields empty.
  pal.setColor(QPalette::Window, C(kPanel));
  panel->setPalette(pal);
  for (QObject* child : panel->children()) {
    if (auto* label = qobject_cast<QLabel*>(child); label && label->property("Tag").isValid()) {
      const int tag = label->property("Tag").toInt();
      SetTextColour(label, C(tag == 0 ? kText : kAccentText));
      if (tag == 2) label->clear();
    } else if (auto* shape = qobject_cast<TShape*>(child)) {
      shape->PenColour = C(kAccent);
      shape->update();
    } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
      edit->clear();
    }
  }
}

void TfrmLogin::LoadPicture(const QString& name, QLabel* image) {
  const std::string path = picturesPath_ + S(name);
  QPixmap picture;
  if (plinth::FileExists(path) && picture.load(Q(plinth::NativePath(path)))) {
    image->setScaledContents(true);
    image->setPixmap(picture);
    image->show();
  } else {
    image->hide();
  }
}

void TfrmLogin::SetMode(int mode) {
  // Other modes are ignored, leaving the dialog as it was.
  if (mode != 0 && mode != 1) return;
  mode_ = mode;
  pnlLogin->setVisible(mode == 0);
  pnlSign->setVisible(mode == 1);
  QWidget* panel = mode == 0 ? pnlLogin : pnlSign;
  PreparePanel(panel);
  // The dialog is 4 pixels wider than the panel. For example, the login panel gives a 404 by 222
  // dialog.
  setFixedSize(panel->width() + 4, panel->height());
  body_->setGeometry(0, 0, width(), height());
  panel->move(0, 0);
  if (mode == 0) {
    setWindowTitle(QStringLiteral("登录"));
    // Fills in the last user name each time the login panel is shown.
    edtUser->setText(Q(GetLastUser()));
    LoadPicture(QStringLiteral("qv_logo.png"), imglogo);
  } else {
    edtSignUser->setEnabled(true);
    setWindowTitle(QStringLiteral("注册"));
    btnSign->setText(QStringLiteral("注册"));
    lblSignHint->setText(QStringLiteral("请填写注册信息"));
    lblSignHint->adjustSize();
    LayoutRows();
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the dialog on the primary screen's usable area. For example, an area of 1920 by 1040
    // at (0, 0) and a width of 404 give x = 758.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

void TfrmLogin::LayoutRows() {
  // The user row gets its information tip again, and the password label gets its text.
  SetTip(rows_[0], QStringLiteral("用户名由4-20个英文字母或数字组成"), 0);
  lblNewPwd->setText(QStringLiteral("密  码："));
  const int top = lblSUser->y();
  // Distances between row tops. With lblSUser at y 67, the rows start at 108, 149 and 190. Each
  // edit sits 5 pixels below its row top, each tip picture 4 pixels below, and each tip label just
  // under the 24-pixel frame.
  const int offsets[] = {41, 82, 123};
  for (int i = 1; i < 4; ++i) {
    const TRow& row = rows_[i];
    const int frameTop = top + offsets[i - 1];
    row.label->move(row.label->x(), frameTop);
    row.frame->move(row.frame->x(), frameTop);
    row.edit->move(row.edit->x(), frameTop + 5);
    row.tipPicture->move(row.tipPicture->x(), frameTop + 4);
    row.tipLabel->move(row.tipLabel->x(), frameTop + row.frame->height());
    for (QWidget* w :
         {static_cast<QWidget*>(row.label), static_cast<QWidget*>(row.frame), static_cast<QWidget*>(row.edit),
          static_cast<QWidget*>(row.tipPicture), static_cast<QWidget*>(row.tipLabel)})
      w->show();
  }
}

void TfrmLogin::FillUserMenu() {
  const std::optional<common::TXmlDocument> doc = LoadRememberedUsers();
  // With no remembered-users document, the menu keeps whatever it held.
  if (!doc) return;
  const common::TXmlElement list = doc->Root().FirstChild("UserList");
  userMenu_->clear();
  int position = 0;
  for (const common::TXmlElement& user : list.Children()) {
    // Only child elements named "user" count, in any ASCII case.
    if (plinth::AsciiLowered(user.Name()) != "user") continue;
    const QString caption = Q(user.FirstChild("Name").Text());
    QString text = caption;
    // The menu shows "&&" for "&", but the click passes the unchanged caption to the edit.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));  // no accelerator keys
    QAction* item = userMenu_->addAction(text);
    item->setData(position++);
    connect(item, &QAction::triggered, this,
            [this, caption] { common::GuardEvent([&] { UserMenuItemClick(caption); }); });
  }
}

// --- tips and validation ------------------------------------------------------------------

void TfrmLogin::SetTip(const TRow& row, const QString& text, int kind) {
  // Kind 0 is information, 1 is correct and 2 is wrong. Each kind has its own picture and colour.
  QLabel* source = kind == 0 ? imgTip : kind == 1 ? imgRight : imgWrong;
  const QColor colour = C(kind == 0 ? kTipInfo : kind == 1 ? kTipRight : kTipWrong);
  row.tipPicture->setPixmap(source->pixmap());
  SetTextColour(row.tipLabel, colour);
  row.tipLabel->setText(text);
}

const TfrmLogin::TRow& TfrmLogin::RowOf(TFieldKind kind) const {
  switch (kind) {
    case TFieldKind::User: return rows_[0];
    case TFieldKind::Password: return rows_[1];
    case TFieldKind::Confirm: return rows_[2];
    case TFieldKind::Email: break;
  }
  // Email, and any value outside the cases, uses the mail row.
  return rows_[3];
}

bool TfrmLogin::Validate(const QString& text, TFieldKind kind, const QString& other) {
  QString failure;
  switch (kind) {
    case TFieldKind::User:
      // Lengths are counted in code-page bytes: a user name needs at least 4 and a password at
      // least 6, so "abcde" fails as a password.
      if (text.isEmpty())
        failure = QStringLiteral("用户名不能为空");
      else if (ByteLength(text) < 4)
        failure = QStringLiteral("用户名最少4个字符，最长20个字符");
      break;
    case TFieldKind::Password:
      if (text.isEmpty())
        failure = QStringLiteral("请输入密码");
      else if (ByteLength(text) <= 5)
        failure = QStringLiteral("密码最少6个字符，最长20个字符");
      break;
    case TFieldKind::Confirm:
      // For Confirm, text is the password and other is the confirmation: an empty confirmation is
      // checked before the comparison.
      if (other.isEmpty())
        failure = QStringLiteral("请输入确认密码");
      else if (other != text)
        failure = QStringLiteral("两次输入的密码不相同");
      break;
    case TFieldKind::Email:
      if (text.isEmpty())
        failure = QStringLiteral("请输入电子邮件地址");
      else if (!IsEmailAddress(S(text)))
        failure = QStringLiteral("请输入正确的电子邮件地址");
      break;
  }
  if (failure.isEmpty()) {
    // On success the row shows the correct picture with no text.
    SetTip(RowOf(kind), QString(), 1);
    return true;
  }
  SetTip(RowOf(kind), failure, 2);
  return false;
}

void TfrmLogin::FieldEnter(QLineEdit* edit) {
  // Each sign-up field shows its information tip when it gains focus, replacing the result of an
  // earlier check.
  if (edit == edtSignUser)
    SetTip(rows_[0], QStringLiteral("用户名由4-20个英文字母或数字组成"), 0);
  else if (edit == edtNewPwd)
    SetTip(rows_[1], QStringLiteral("请输入确认密码。"), 0);
  else if (edit == edtNewPwd2)
    SetTip(rows_[2], QStringLiteral("确认密码请与密码保持一致"), 0);
  else if (edit == edtMail)
    SetTip(rows_[3], QStringLiteral("请输入有效的邮箱地址，当密码遗忘时凭此邮箱找回。"), 0);
}

void TfrmLogin::FieldExit(QLineEdit* edit) {
  // The same trimming and lowering as btnSignClick applies, so leaving a field checks exactly what
  // would be submitted.
  if (edit == edtSignUser)
    Validate(LowerText(TrimText(edtSignUser->text())), TFieldKind::User, QString());
  else if (edit == edtNewPwd)
    Validate(LowerText(TrimText(edtNewPwd->text())), TFieldKind::Password, QString());
  else if (edit == edtNewPwd2)
    Validate(LowerText(TrimText(edtNewPwd->text())), TFieldKind::Confirm, LowerText(TrimText(edtNewPwd2->text())));
  else if (edit == edtMail)
    Validate(TrimText(edtMail->text()), TFieldKind::Email, QString());
}

// --- actions ------------------------------------------------------------------------------

void TfrmLogin::RunOnline(QLabel* status, const QString& text, std::function<void()> call, std::function<void()> then) {
  busy_ = true;
  // The property mirrors busy_ for code outside the dialog.
  setProperty("busy", true);  // for whoever drives the dialog from outside (tests, scripts)
  // Idle puts this text back and clears busyStatus_.
  statusBefore_ = status->text();
  busyStatus_ = status;
  status->setText(text);
  status->adjustSize();
  setCursor(Qt::BusyCursor);
  // The call runs as a job: the dialog goes on meanwhile, and its end comes back here.
  job_.Start(std::move(call), [this, then = std::move(then)] {
    // Idle runs even after a cancel, so the cursor and status are always restored.
    Idle();
    // Cancelled from outside (the desk going): nothing is said.
    if (!job_.CancelToken()->Cancelled()) common::GuardEvent(then);
  });
}

void TfrmLogin::Idle() {
  busy_ = false;
  setProperty("busy", false);
  unsetCursor();
  if (busyStatus_) {
    busyStatus_->setText(statusBefore_);
    busyStatus_->adjustSize();
    busyStatus_ = nullptr;
  }
}

void TfrmLogin::Cancel() {
  if (!busy_) {
    // Closing while idle ends the dialog with 2, or with 1 once a registration has succeeded.
    done(signUpDone_ ? 1 : 2);
    return;
  }
  // A cancel ends the running call only: the dialog is idle again, its fields as they were,
  // and nothing is said about the network.
  job_.Cancel();
  Idle();
}

void TfrmLogin::btnLoginClick() {
  // A click during a running job is ignored, so only one job runs at a time.
  if (busy_) return;
  const QString user = LowerText(TrimText(edtUser->text()));
  // Passwords are compared and sent in lower case.
  const QString password = LowerText(TrimText(edtPassWord->text()));
  if (user.isEmpty()) {
    common::ShowInfo(QStringLiteral("用户名不能为空！"));
    edtUser->setFocus();
    return;
  }
  if (password.isEmpty()) {
    common::ShowInfo(QStringLiteral("请输入密码！"));
    edtPassWord->setFocus();
    return;
  }
  account_ = {};
  // The job and its completion share this result: the job writes it, and the completion reads it
  // after the job ends.
  auto outcome = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  RunOnline(
      lblLoginHint, QStringLiteral("正在登录，请稍候..."),
      [outcome, u = S(user), p = S(password)] { outcome->first = LoginOnline(u, p, outcome->second); },
      [this, outcome, user, password] {
        if (outcome->first) {
          // Password and Confirm both hold the password, Email stays empty, and the time of the
          // login is stored.
          account_ = {user, password, password, QString(), Now()};
          RememberUserLogged(S(user));
          done(1);
          return;
        }
        // ShowError opens a message box that may outlive the dialog, so the focus is set only if
        // the dialog still exists.
        QPointer<TfrmLogin> self(this);
        common::ShowError(Q(outcome->second));
        if (self) edtUser->setFocus();
      });
}

void TfrmLogin::btnUnLoginClick() { Cancel(); }
void TfrmLogin::btnUnSignClick() { Cancel(); }
// Escape and the window's close button take the same path as the cancel buttons.
void TfrmLogin::reject() { Cancel(); }

void TfrmLogin::btnSignClick() {
  if (busy_) return;
  lblSignHint->setText(QStringLiteral("正在校验注册信息..."));
  lblSignHint->adjustSize();
  account_ = {};
  account_.UserName = LowerText(TrimText(edtSignUser->text()));
  account_.Password = LowerText(TrimText(edtNewPwd->text()));
  account_.Confirm = LowerText(TrimText(edtNewPwd2->text()));
  account_.Email = TrimText(edtMail->text());

  // The checks refer to the account_ fields just filled in. They run in order and stop at the
  // first failure, which shows that field's hint.
  const struct {
    TFieldKind kind;
    const QString& text;
    const QString& other;
    const char* hint;
  } checks[] = {
      {TFieldKind::User, account_.UserName, account_.UserName, "用户名有误，请参照提示修改。"},
      {TFieldKind::Password, account_.Password, account_.Password, "密码有误，请参照提示修改。"},
      {TFieldKind::Confirm, account_.Password, account_.Confirm, "确认密码有误，请参照提示修改。"},
      {TFieldKind::Email, account_.Email, account_.Email, "邮箱地址有误，请参照提示修改。"},
  };
  for (const auto& check : checks) {
    if (!Validate(check.text, check.kind, check.other)) {
      lblSignHint->setText(QString::fromUtf8(check.hint));
      lblSignHint->adjustSize();
      return;
    }
  }

  auto outcome = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  RunOnline(
      lblSignHint, QStringLiteral("正在提交注册申请，请稍候..."),
      [outcome, u = S(account_.UserName), p = S(account_.Password), m = S(account_.Email)] {
        outcome->first = RegisterOnline(u, p, m, outcome->second);
      },
      [this, outcome] { SignedUp(outcome->first, outcome->second); });
}

void TfrmLogin::SignedUp(bool ok, const std::string& error) {
  if (ok) {
    // ShowInfo opens a message box during which the dialog may be destroyed, so nothing else runs
    // once it is gone.
    QPointer<TfrmLogin> self(this);
    common::ShowInfo(QStringLiteral("提交注册申请成功，恭喜你成为会员！"));
    if (!self) return;
    // The new user is logged in before the dialog ends, as a job of the dialog like any
    // other login; a cancel of it still ends the dialog with the registration made.
    auto login = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    const std::string user = S(account_.UserName), password = S(account_.Password);
    RunOnline(
        lblSignHint, QStringLiteral("正在登录，请稍候..."),
        [login, user, password] { login->first = LoginOnline(user, password, login->second); },
        [this, login, user] {
          RememberUserLogged(user);
          done(1);
          // The throw comes after done(1) and the saved user name, so the dialog has already ended
          // with 1 when a failed login is raised inside the guarded completion.
          if (!login->first) throw std::runtime_error("用户登录失败");
        });
    // Set when the login job starts. A cancel during that job only stops it, and the next cancel
    // ends the dialog with 1.
    signUpDone_ = true;
    return;
  }
  lblSignHint->setText(QStringLiteral("提交注册申请失败"));
  const QString text = Q(error);
  // An error text containing "已存在" marks the user name as taken. Any other error becomes the
  // panel's hint.
  if (text.contains(QStringLiteral("已存在")))
    SetTip(rows_[0], QStringLiteral("此用户名已被注册，请另换一个"), 2);
  else
    lblSignHint->setText(common::EndSentence(text));
  lblSignHint->adjustSize();
}

void TfrmLogin::lblSignClick() { SetMode(1); }

void TfrmLogin::lblFindPassClick() {
  const std::string file = ServiceSettingsFile();
  // A missing file, a missing element or an empty address does nothing. An address that is not a
  // web address is reported instead of opened.
  if (!plinth::FileExists(file)) return;
  const common::TXmlDocument doc = common::TXmlDocument::LoadFromFile(file);
  const common::TXmlElement element = doc.Root().FirstChild("forgetpassword_addr");
  if (!element) return;
  const std::string address = element.Text();
  if (address.empty()) return;
  if (!IsWebAddress(common::UrlWithScheme(address))) {
    common::ShowError(Q(NotWebAddressMessage(address)));
    return;
  }
  // In the browser the settings name, saying so when none can be started.
  OpenInBrowser(common::UrlWithScheme(address));
}

void TfrmLogin::imgUserListClick() {
  if (userMenu_->isEmpty()) return;
  // Places the menu at the bottom-left corner of the user edit. For example, 107 - 80 + 80 + 15 =
  // 122, the edit's bottom in client coordinates.
  const QPoint at(edtUser->x(), edtUser->y() - pbLogin->y() + imglogo->height() + edtUser->height());
  userMenu_->popup(body_->mapToGlobal(at));
}

void TfrmLogin::UserMenuItemClick(const QString& caption) { edtUser->setText(caption); }

// --- painting -----------------------------------------------------------------------------

void TfrmLogin::PaintLogin(QPainter& p) {
  const int w = pbLogin->width(), h = pbLogin->height();
  p.fillRect(pbLogin->rect(), C(kPanel));
  GradientFillRect(p, pbLogin->rect(), kPanel, kWhite, 1);
  // A 5-pixel accent band at the top fades to white in the middle and back. A 1-pixel line at the
  // bottom does the reverse.
  GradientFillRect(p, QRect(0, 0, w / 2, 5), kAccent, kWhite, 0);
  GradientFillRect(p, QRect(w / 2, 0, w - w / 2, 5), kWhite, kAccent, 0);
  GradientFillRect(p, QRect(0, h - 1, w / 2, 1), kWhite, kAccent, 0);
  GradientFillRect(p, QRect(w / 2, h - 1, w - w / 2, 1), kAccent, kWhite, 0);

  p.setPen(QPen(C(kAccent), 1));
  p.setBrush(edtUser->palette().color(QPalette::Base));
  const int top = pbLogin->y();
  // Frames are in the paint box's coordinates. Both use the password edit's width, so they line
  // up. For example, the user frame is (109, 22, 185, 25).
  const QRect user(edtUser->x() - 5, edtUser->y() - top - 5, edtPassWord->width() + 10, edtUser->height() + 10);
  const QRect password(edtPassWord->x() - 5, edtPassWord->y() - top - 5, edtPassWord->width() + 10,
                       edtUser->height() + 10);
  for (const QRect& r : {user, password}) p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 1, 1);
}

void TfrmLogin::PaintSign(QPainter& p) {
  const int w = pbSign->width(), h = pbSign->height();
  GradientFillRect(p, pbSign->rect(), kPanel, kWhite, 1);
  // The picture is drawn here, not shown as a widget.
  if (imgApp->isVisible()) imgApp->hide();

  const QRect header(0, 0, w, 56);
  // Centres a 46-pixel box in the 56-pixel header: (0 + 0 + 56 - 46) / 2 = 5.
  const int top = (header.top() + header.top() + header.height() - 46) / 2;
  const QRect picture(8, top, 42, 42);
  const QPixmap user = imgApp->pixmap();
  if (!user.isNull()) p.drawPixmap(picture, user);
  p.setPen(QPen(C(kAccent), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(picture.adjusted(-2, -2, 2, 2).adjusted(0, 0, -1, -1), 1, 1);

  GradientFillRect(p, QRect(0, 50, w / 2, 5), kAccent, kWhite, 0);
  GradientFillRect(p, QRect(w / 2, 50, w - w / 2, 5), kWhite, kAccent, 0);
  GradientFillRect(p, QRect(0, h - 1, w / 2, 1), kWhite, kAccent, 0);
  GradientFillRect(p, QRect(w / 2, h - 1, w - w / 2, 1), kAccent, kWhite, 0);
}

// --- events -------------------------------------------------------------------------------

TfrmLogin::TKeyRule TfrmLogin::KeyRuleOf(const QLineEdit* edit) const {
  // The user name edits and the mail edit each have their own character rule. Every other edit
  // takes any character.
  if (edit == edtUser || edit == edtSignUser) return TKeyRule::Name;
  if (edit == edtMail) return TKeyRule::Mail;
  return TKeyRule::Any;
}

namespace {

bool CharAllowed(char32_t c, int rule) {
  // Rule 1 allows control codes 8 to 31, digits, ASCII letters and underscore. Rule 2 allows codes
  // 8 to 127. Any other rule allows everything.
  if (rule == 1)
    return (c >= 8 && c <= 31) || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 'a' && c <= 'z');
  if (rule == 2) return c >= 8 && c <= 127;
  return true;
}

bool TextAllowed(const QString& text, int rule) {
  // Text is allowed only when each of its code points is, so one disallowed character rejects a
  // whole pasted or composed string.
  for (char32_t c : text.toUcs4())
    if (!CharAllowed(c, rule)) return false;
  return true;
}

}  // namespace

// Drops the characters an edit does not take; true when the event is dropped.
bool TfrmLogin::FilterKey(QLineEdit* edit, QEvent* event) {
  const int rule = static_cast<int>(KeyRuleOf(edit));
  if (event->type() == QEvent::InputMethod) {
    const auto* im = static_cast<QInputMethodEvent*>(event);
    // Input-method text is dropped when either the committed or the preedit part holds a
    // disallowed character.
    return !TextAllowed(im->commitString(), rule) || !TextAllowed(im->preeditString(), rule);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  // Delete is a key, not a character.
  if (key->text().isEmpty() || key->key() == Qt::Key_Delete) return false;
  return !TextAllowed(key->text(), rule);
}

bool TfrmLogin::IsDragSurface(QObject* watched) const {
  // Only the paint boxes start a drag. The other surfaces keep one going when the mouse moves over
  // them.
  return watched == pnlLogin || watched == pnlSign || watched == imglogo || watched == pbLogin || watched == pbSign ||
         watched == lblSignHint;
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  auto* edit = qobject_cast<QLineEdit*>(watched);

  if (edit && (type == QEvent::KeyPress || type == QEvent::InputMethod)) {
    // The base form sees the key before filtering, so its movement between controls works even for
    // keys the filter then drops.
    if (type == QEvent::KeyPress) body_->FormKeyDown(static_cast<QKeyEvent*>(event));
    if (FilterKey(edit, event)) return true;
    if (type == QEvent::KeyPress && edit == edtUser) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Enter in the user edit also clicks the login button.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) btnLogin->click();
    }
    return false;
  }
  if (edit && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
    // Only moves between the dialog's controls enter and leave a field.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Focus lost or regained through window activation or a popup, such as the user menu, neither
    // enters nor leaves a field.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (type == QEvent::FocusIn)
        common::GuardEvent([&] { FieldEnter(edit); });
      else
        common::GuardEvent([&] { FieldExit(edit); });
    }
    return false;
  }
  if (auto* button = qobject_cast<QPushButton*>(watched); button && type == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter without modifiers clicks the focused button and is consumed.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      button->click();
      return true;
    }
    return false;
  }

  if (watched == lblSign || watched == lblFindPass) {
    auto* label = static_cast<QLabel*>(watched);
    if (type == QEvent::Enter || type == QEvent::Leave) {
      SetTextColour(label, C(type == QEvent::Enter ? kHover : kAccentText));
      QFont f = label->font();
      f.setUnderline(type == QEvent::Enter);
      label->setFont(f);
    } else if (type == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // A click counts only when the left button is released inside the label.
      if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint()))
        common::GuardEvent([&] { watched == lblSign ? lblSignClick() : lblFindPassClick(); });
    }
    return false;
  }
  if (watched == imgUserList) {
    if (type == QEvent::MouseButtonPress) {
      // Pressing moves the picture 1 pixel down and right, and releasing moves it back.
      imgUserList->move(imgUserList->pos() + QPoint(1, 1));
    } else if (type == QEvent::MouseButtonRelease) {
      imgUserList->move(imgUserList->pos() - QPoint(1, 1));
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && imgUserList->rect().contains(mouse->position().toPoint()))
        common::GuardEvent([this] { imgUserListClick(); });
    }
    return false;
  }
  if (IsDragSurface(watched) &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool paintBox = watched == pbLogin || watched == pbSign;
    if (type == QEvent::MouseButtonPress && paintBox) {
      dragging_ = true;
      dragStart_ = mouse->position().toPoint();
    } else if (type == QEvent::MouseMove && dragging_) {
      // Moves the window by the pointer's offset from where the drag started. For example, a start
      // at (10, 10) and a move event at (15, 12) shift it 5 right and 2 down.
      move(pos() + mouse->position().toPoint() - dragStart_);
      return true;  // handled here; the panel under a label must not move the form again
    } else if (type == QEvent::MouseButtonRelease && paintBox) {
      dragging_ = false;
    }
    return false;
  }
  return QDialog::eventFilter(watched, event);
}

// --- entry points -------------------------------------------------------------------------

int ExecuteLogin(std::string& userName, std::string& password) {
  // A given name or password logs in silently under the wait window, without the dialog.
  if (!userName.empty() || !password.empty()) {
    // A silent login is a job like the dialog's, waited for under the wait window.
    std::string error = "cancelled";
    common::WaitForJob(QStringLiteral("正在登录，请稍候..."),
                       [&error, user = userName, pwd = password] { LoginOnline(user, pwd, error); });
    const int result = error.empty() ? 1 : 0;
    // The name is saved whether the login succeeded or not.
    RememberUserLogged(userName);
    return result;
  }
  TfrmLogin form;
  form.SetMode(0);
  const int result = plinth::ExecModal(form);
  // Name and password are written back only on result 1. Any other result leaves the caller's
  // values unchanged.
  if (result == 1) {
    userName = S(form.Account().UserName);
    password = S(form.Account().Password);
  }
  return result;
}

int ExecuteRegister(std::string& userName, std::string& password) {
  TfrmLogin form;
  // The dialog opens on the registration panel, and the returned values are those used for the
  // login after registration.
  form.SetMode(1);
  const int result = plinth::ExecModal(form);
  if (result == 1) {
    userName = S(form.Account().UserName);
    password = S(form.Account().Password);
  }
  return result;
}

}  // namespace portway
