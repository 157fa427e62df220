// The login and sign-up dialog offscreen: layout and painting, key filters and length
// limits, tips, the login and sign-up against the fake online service, the remembered
// users' menu, the links, dragging and closing.
#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/eventguard.h"
#include "fixture.h"
#include "frmlogin.h"
#include "loginfuncs.h"
#include "plinth/cancel.h"

using namespace portway;
using namespace logintest;

namespace {

namespace fs = std::filesystem;

// The accent of frames and bands; texts take darker shades of the dialog's hues.
const QColor kAccent(68, 162, 255);
// The link colour at rest; kHoverLink is the colour while the mouse is over a link. kInfo colours
// a tip while its field has focus, kRight a tip whose field passed its check, and kWrong one whose
// field failed.
const QColor kLink(41, 97, 153);
const QColor kHoverLink(0, 0, 205);
const QColor kInfo(60, 103, 145);
const QColor kRight(0, 96, 0);
const QColor kWrong(164, 68, 68);

// Reads the WindowText role that labels paint their text with. This lets the tests check colours
// from the palette without rendering anything.
QColor TextColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Gradients may differ from their end colours by rounding.
bool Near(const QColor& a, const QColor& b) {
  // Alpha is ignored and each channel may differ by up to 2. For example (67, 163, 255) counts as
  // near kAccent, but (68, 165, 255) does not.
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// Builds the event by hand, because the drag test needs moves that report NoButton as the changed
// button while LeftButton is still held. The global position comes from the widget itself, so it
// matches the local one.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Every test starts with the fake online service holding the user alice with the password s3cret.
// Several tests depend on that user, for example to hit a name that is already taken.
class Dialog : public TLoginFixture {
 protected:
  void SetUp() override {
    TLoginFixture::SetUp();
    service->AddUser("alice", "s3cret");
  }
  // Without this folder in the application tree, the dialog hides its pictures, as
  // WithoutPicturesTheImagesAreHidden shows.
  void Pictures() const { fs::copy(PORTWAY_PICTURES, app.Path() + "Plugins/Login/Pictures"); }
  // The users argument is inserted as raw XML inside UserList, so callers may pass malformed or
  // unusual elements. The last argument becomes the LastUser name.
  void RememberedUsers(const std::string& users, const std::string& last) const {
    app.Write("Plugins/Login/Portway.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><Root><UserList>" + users +
                                               "</UserList><LastUser><Name>" + last + "</Name></LastUser></Root>");
  }
  // A dialog in the mode, shown and active.
  std::unique_ptr<TfrmLogin> Open(int mode) {
    // The mode is set before the dialog is shown, so it appears with its final layout. Returning a
    // unique_ptr lets each loop iteration get a fresh dialog that is destroyed at the end of that
    // iteration.
    auto form = std::make_unique<TfrmLogin>();
    form->SetMode(mode);
    ShowActive(*form);
    return form;
  }
  void Focus(QLineEdit* edit) {
    // Tab focus is used, so that the dialog's focus-in handling (for example the tips) runs as it
    // would for a user.
    edit->setFocus(Qt::TabFocusReason);
    // Without this, the focus-in handlers might not have run before the next assertion.
    ProcessEvents();
  }
};

TEST_F(Dialog, LoginModeLayoutAndPainting) {
  // The pictures and the remembered-user file must exist before SetMode. The dialog has already
  // read them by then, because edtUser holds the last user without the dialog ever being shown.
  Pictures();
  RememberedUsers("<User><Name>carol</Name></User>", "carol");
  TfrmLogin form;
  form.SetMode(0);
  EXPECT_EQ(form.size(), QSize(404, 222));
  EXPECT_EQ(form.windowTitle(), "登录");
  EXPECT_TRUE(form.pnlLogin->isVisibleTo(&form));
  EXPECT_FALSE(form.pnlSign->isVisibleTo(&form));
  EXPECT_EQ(form.edtUser->text(), "carol") << "the last user";
  EXPECT_TRUE(form.imglogo->isVisibleTo(&form));
  // Positions are relative to each control's parent. The user list icon at x 271 sits just past
  // the user edit, 114 + 157. The password edit is 175 wide and so runs under that icon's column.
  const struct {
    QWidget* control;
    QRect place;
  } places[] = {
      {form.pnlLogin, {0, 0, 400, 222}},       {form.imglogo, {0, 0, 400, 80}},
      {form.pbLogin, {0, 80, 400, 101}},       {form.edtUser, {114, 107, 157, 15}},
      {form.edtPassWord, {114, 142, 175, 15}}, {form.imgUser, {44, 106, 16, 16}},
      {form.imgPwd, {44, 141, 16, 16}},        {form.imgUserList, {271, 106, 16, 16}},
      {form.btnLogin, {200, 189, 75, 25}},     {form.btnUnLogin, {288, 189, 75, 25}},
  };
  for (const auto& p : places) EXPECT_EQ(p.control->geometry(), p.place) << p.control->objectName().toStdString();
  // Only positions are checked for labels, because their size follows their text and font.
  EXPECT_EQ(form.lblUser->pos(), QPoint(63, 108));
  EXPECT_EQ(form.lblPassWord->pos(), QPoint(63, 144));
  EXPECT_EQ(form.lblSign->pos(), QPoint(298, 109));
  EXPECT_EQ(form.lblFindPass->pos(), QPoint(298, 144));
  EXPECT_EQ(form.lblSign->text(), "注册新用户");
  EXPECT_EQ(form.lblFindPass->text(), "忘记密码？");
  EXPECT_EQ(TextColour(form.lblUser), QColor(0, 0, 0));
  EXPECT_EQ(TextColour(form.lblSign), kLink);
  EXPECT_EQ(form.pnlLogin->palette().color(QPalette::Window), QColor(208, 232, 255));
  EXPECT_EQ(form.edtPassWord->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.edtUser->maxLength(), 20);
  EXPECT_EQ(form.edtPassWord->maxLength(), 10);

  // Painting is checked only on a shown, active dialog. Point (1, 82) is two pixels into pbLogin,
  // which starts at y 80. Point (150, 102) is five pixels above the user edit's top edge at 107,
  // where its frame is drawn.
  ShowActive(form);
  const QImage shot = form.grab().toImage();
  EXPECT_EQ(shot.pixelColor(402, 100), kAccent) << "the frame along the form's edge";
  EXPECT_PRED2(Near, shot.pixelColor(1, 82), kAccent) << "the band along the top of the paint box, accent at the ends";
  EXPECT_GT(shot.pixelColor(200, 82).green(), 245) << "white in the middle";
  EXPECT_EQ(shot.pixelColor(150, 102), kAccent) << "the frame around the user-name edit";
  EXPECT_EQ(shot.pixelColor(150, 107), QColor(Qt::white)) << "filled like the edit";
}

TEST_F(Dialog, WithoutPicturesTheImagesAreHidden) {
  // The fixture's application tree has neither pictures nor a user file here.
  TfrmLogin form;
  form.SetMode(0);
  EXPECT_FALSE(form.imglogo->isVisibleTo(&form));
  EXPECT_EQ(form.edtUser->text(), "") << "nobody remembered";
}

TEST_F(Dialog, SignUpModeLayout) {
  TfrmLogin form;
  form.SetMode(1);
  // A mode other than 0 or 1 leaves the current mode and layout as they were.
  form.SetMode(7);  // ignored
  EXPECT_EQ(form.Mode(), 1);
  EXPECT_EQ(form.size(), QSize(404, 326));
  EXPECT_EQ(form.windowTitle(), "注册");
  EXPECT_FALSE(form.pnlLogin->isVisibleTo(&form));
  EXPECT_TRUE(form.pnlSign->isVisibleTo(&form));
  EXPECT_EQ(form.lblSignHint->text(), "请填写注册信息");
  EXPECT_EQ(form.lblSignHint->pos(), QPoint(57, 30));
  EXPECT_TRUE(form.lblSignHint->font().bold());
  EXPECT_EQ(form.lblUserTip->text(), "用户名由4-20个英文字母或数字组成");
  EXPECT_EQ(TextColour(form.lblUserTip), kInfo);
  EXPECT_EQ(form.lblNewPwd->text(), "密  码：");
  EXPECT_EQ(form.lblNewPwd2->text(), "确认密码：");
  EXPECT_EQ(form.lblMail->text(), "电子邮箱：");
  // The rows are 41 pixels apart: 67, 108, 149 and 190. Each edit sits 6 pixels right of and 5
  // below its frame's corner. The tip picture starts two pixels after the frame's right edge (104
  // + 225 = 329), at 331. The tip label lies just under the frame.
  const struct {
    QLabel* label;
    TShape* frame;
    QLineEdit* edit;
    QLabel* tipPicture;
    QLabel* tipLabel;
    int top;
    int maxLength;
  } rows[] = {
      {form.lblSUser, form.shpUser, form.edtSignUser, form.imgUserTip, form.lblUserTip, 67, 20},
      {form.lblNewPwd, form.shpNewPwd, form.edtNewPwd, form.imgNewTip, form.lblNewTip, 108, 10},
      {form.lblNewPwd2, form.shpNewPwd2, form.edtNewPwd2, form.imgNewTip2, form.lblNewTip2, 149, 10},
      {form.lblMail, form.shpMail, form.edtMail, form.imgMailTip, form.lblMailTip, 190, 30},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.top);
    EXPECT_EQ(r.label->geometry(), QRect(44, r.top, 60, 24));
    EXPECT_EQ(r.frame->geometry(), QRect(104, r.top, 225, 24));
    EXPECT_EQ(r.edit->geometry(), QRect(110, r.top + 5, 214, 15));
    EXPECT_EQ(r.tipPicture->pos(), QPoint(331, r.top + 4));
    // The user row's tip sits one pixel lower than the others, as the form places it.
    EXPECT_EQ(r.tipLabel->geometry(), QRect(104, r.top == 67 ? 92 : r.top + 24, 286, 16));
    EXPECT_TRUE(r.edit->isVisibleTo(&form));
    EXPECT_EQ(r.edit->maxLength(), r.maxLength);
  }
  EXPECT_EQ(form.btnSign->geometry(), QRect(212, 294, 75, 25));
  EXPECT_EQ(form.btnUnSign->geometry(), QRect(299, 294, 75, 25));
  EXPECT_EQ(form.edtNewPwd2->echoMode(), QLineEdit::Password);
}

TEST_F(Dialog, KeyFiltersAndLengthLimits) {
  // Every case gets its own dialog, so typed text never carries over. The user edit keeps only
  // letters, digits and the underscore, and stops at 20 characters. The password edit keeps
  // anything up to 10 characters. The sign-up name also drops the dot. The mail edit keeps '@' and
  // '.' but not the Chinese character, and stops at 30.
  const QString zhang = QStringLiteral("张");
  const struct {
    int mode;
    const char* edit;
    QString typed;
    QString kept;
  } cases[] = {
      {0, "edtUser", "ab_C9", "ab_C9"},
      {0, "edtUser", "a@b.c d", "abcd"},
      {0, "edtUser", zhang + "x", "x"},
      {0, "edtUser", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {0, "edtPassWord", "Ab@ " + zhang, "Ab@ " + zhang},
      {0, "edtPassWord", "12345678901", "1234567890"},
      {1, "edtSignUser", "Bob.Smith", "BobSmith"},
      {1, "edtSignUser", "123456789012345678901", "12345678901234567890"},
      {1, "edtNewPwd", "abcdefghijk", "abcdefghij"},
      {1, "edtNewPwd2", "abcdefghijk", "abcdefghij"},
      {1, "edtMail", "a.b@c.cn" + zhang, "a.b@c.cn"},
      {1, "edtMail", QString(35, QLatin1Char('m')), QString(30, QLatin1Char('m'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.typed.toStdString());
    auto form = Open(c.mode);
    Type(*form, c.edit, c.typed);
    EXPECT_EQ(Edit(*form, c.edit)->text(), c.kept);
  }
  // Characters from an input method are filtered the same way.
  auto form = Open(1);
  for (const char* name : {"edtSignUser", "edtMail", "edtNewPwd"}) {
    QLineEdit* edit = Edit(*form, name);
    Focus(edit);
    // An input method commits text without key events, so the filter must also see the commit.
    // Only the password edit lets the character through.
    QInputMethodEvent chinese;
    chinese.setCommitString(zhang);
    QApplication::sendEvent(edit, &chinese);
    EXPECT_EQ(edit->text(), std::string(name) == "edtNewPwd" ? zhang : QString()) << name;
  }
}

TEST_F(Dialog, TipsOnEnteringAndLeavingFields) {
  auto form = Open(1);
  const struct {
    const char* edit;
    const char* enterTip;
  } entering[] = {
      {"edtSignUser", "用户名由4-20个英文字母或数字组成"},
      {"edtNewPwd", "请输入确认密码。"},
      {"edtNewPwd2", "确认密码请与密码保持一致"},
      {"edtMail", "请输入有效的邮箱地址，当密码遗忘时凭此邮箱找回。"},
  };
  QLabel* tips[] = {form->lblUserTip, form->lblNewTip, form->lblNewTip2, form->lblMailTip};
  // entering and tips are parallel arrays: row i of each belongs to the same field. On entering a
  // field its tip shows in kInfo.
  for (int i = 0; i < 4; ++i) {
    Focus(Edit(*form, entering[i].edit));
    EXPECT_EQ(tips[i]->text(), QString::fromUtf8(entering[i].enterTip));
    EXPECT_EQ(TextColour(tips[i]), kInfo);
  }

  // The rows run in order on one dialog, and the confirmation rows depend on that order. Their
  // comparison is against "Secret", which the earlier password row left in edtNewPwd. " 12345 " is
  // seven characters but fails as too short, so the password is trimmed before the length check.
  const struct {
    const char* edit;
    QString text;
    QLabel* tip;
    const char* shown;  // "" with the right tip
  } leaving[] = {
      {"edtSignUser", "", form->lblUserTip, "用户名不能为空"},
      {"edtSignUser", "abc", form->lblUserTip, "用户名最少4个字符，最长20个字符"},
      {"edtSignUser", "abcd", form->lblUserTip, ""},
      {"edtNewPwd", "", form->lblNewTip, "请输入密码"},
      {"edtNewPwd", "12345", form->lblNewTip, "密码最少6个字符，最长20个字符"},
      {"edtNewPwd", " 12345 ", form->lblNewTip, "密码最少6个字符，最长20个字符"},
      {"edtNewPwd", "Secret", form->lblNewTip, ""},
      {"edtNewPwd2", "", form->lblNewTip2, "请输入确认密码"},
      {"edtNewPwd2", "secreT2", form->lblNewTip2, "两次输入的密码不相同"},
      {"edtNewPwd2", "SECRET", form->lblNewTip2, ""},  // compared in lower case
      {"edtMail", "", form->lblMailTip, "请输入电子邮件地址"},
      {"edtMail", "ab@cd", form->lblMailTip, "请输入正确的电子邮件地址"},
      {"edtMail", " ab@cd.ef ", form->lblMailTip, ""},
  };
  for (const auto& c : leaving) {
    SCOPED_TRACE(std::string(c.edit) + " [" + c.text.toStdString() + "]");
    Type(*form, c.edit, c.text);
    // Focus first goes to another field and then back to the tested one, so that the following Tab
    // is a real leave of a field that freshly took focus. The other field is edtMail when the user
    // field is tested, and edtSignUser otherwise.
    Focus(form->edtSignUser == Edit(*form, c.edit) ? form->edtMail : form->edtSignUser);
    Focus(Edit(*form, c.edit));
    QTest::keyClick(Edit(*form, c.edit), Qt::Key_Tab);  // leaves the field
    ProcessEvents();
    EXPECT_EQ(c.tip->text(), QString::fromUtf8(c.shown));
    // An empty expected text means the check passed: the tip is cleared and painted kRight. Any
    // message must be painted kWrong.
    EXPECT_EQ(TextColour(c.tip), *c.shown ? kWrong : kRight);
  }
}

TEST_F(Dialog, EnterAndTheArrowKeysMoveBetweenControls) {
  // Return and the arrow keys move focus between the sign-up edits without pressing any button. A
  // result of 0 is what the open dialog reports before any button ends it.
  auto form = Open(1);
  Focus(form->edtSignUser);
  QTest::keyClick(form->edtSignUser, Qt::Key_Return);
  ProcessEvents();
  EXPECT_EQ(QApplication::focusWidget(), form->edtNewPwd);
  QTest::keyClick(form->edtNewPwd, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), form->edtNewPwd2);
  QTest::keyClick(form->edtNewPwd2, Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), form->edtNewPwd);
  QTest::keyClick(form->edtNewPwd, Qt::Key_Return, Qt::ShiftModifier);
  ProcessEvents();
  EXPECT_EQ(QApplication::focusWidget(), form->edtNewPwd) << "Shift+Enter is no Tab";
  EXPECT_EQ(ResultOf(*form), 0) << "Enter closes nothing";
}

TEST_F(Dialog, EnterInTheUserNameStartsTheLogin) {
  // The hook receives the dialog that ExecuteLogin opens, and its return value stands for the
  // dialog's result. The password is typed first, so Return in the user field finds both fields
  // filled and starts the login. The wait then lets the asynchronous login finish.
  OnLoginDialog = [](QDialog& d) {
    Type(d, "edtPassWord", " S3cret ");
    Type(d, "edtUser", "ALICE");
    QTest::keyClick(Edit(d, "edtUser"), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !static_cast<TfrmLogin&>(d).Busy(); }, 20000));
    return ResultOf(d);
  };
  std::string user, password;
  // A result of 1 is a successful login. Here the user comes back trimmed and in lower case: ALICE
  // becomes alice, and " S3cret " becomes s3cret.
  EXPECT_EQ(ExecuteLogin(user, password), 1);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(password, "s3cret") << "trimmed and sent in lower case";
  EXPECT_EQ(service->RequestsTo(service->Hosts().sso, "/idpSSO").size(), 1u);
  EXPECT_EQ(GetLastUser(), "alice");
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Dialog, AFailedLoginKeepsTheDialogOpen) {
  // The account is captured inside the hook, after the failed attempt, to show what the dialog
  // holds before it is cancelled.
  TfrmLogin::TAccount account;
  OnLoginDialog = [&](QDialog& d) {
    auto& form = static_cast<TfrmLogin&>(d);
    Click(d, "btnLogin");
    // The checks go in order. An empty name stops the login and focuses the user edit. A missing
    // password stops it and focuses the password edit. Only when both are present does a request
    // go out.
    EXPECT_EQ(Messages.back().Text, "用户名不能为空！");
    EXPECT_EQ(QApplication::focusWidget(), form.edtUser);
    Type(d, "edtUser", "alice");
    Click(d, "btnLogin");
    EXPECT_EQ(Messages.back().Text, "请输入密码！");
    EXPECT_EQ(QApplication::focusWidget(), form.edtPassWord);
    EXPECT_TRUE(service->Requests().empty()) << "nothing is sent without both";

    Type(d, "edtPassWord", "wrong");
    Click(d, "btnLogin");
    EXPECT_EQ(Messages.back().Text, "用户名或者密码错误。");
    EXPECT_EQ(Messages.back().Title, "错误") << "a failure shows under the error icon";
    EXPECT_EQ(QApplication::focusWidget(), form.edtUser);
    EXPECT_EQ(ResultOf(d), 0) << "still open";
    account = form.Account();
    Click(d, "btnUnLogin");
    return ResultOf(d);
  };
  std::string user, password;
  // A result of 2 is a cancel. It leaves both outputs empty, even though a user name was typed
  // during the attempts.
  EXPECT_EQ(ExecuteLogin(user, password), 2);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  EXPECT_EQ(account.UserName, "") << "the record is emptied before the attempt";
  // Three message boxes: one for the empty name, one for the missing password, and one for the
  // wrong password. The cancel adds none.
  EXPECT_EQ(Messages.size(), 3u);
  EXPECT_EQ(UserFile(), "") << "nobody remembered";
}

TEST_F(Dialog, SilentLoginRemembersTheUserWhateverTheOutcome) {
  std::string user = "alice", password;
  // With a user but no password, ExecuteLogin opens no dialog. It asks the sign-on servlet for
  // that name, returns 0, and still remembers the user.
  EXPECT_EQ(ExecuteLogin(user, password), 0);
  EXPECT_EQ(LoginDialogs, 0);
  const auto asked = service->RequestsTo(service->Hosts().sso, "/sso/loginSPProvideLoginInfoServlet");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Field("name"), "alice");
  EXPECT_EQ(GetLastUser(), "alice");
  password = "s3cret";
  EXPECT_EQ(ExecuteLogin(user, password), 1);
  EXPECT_EQ(user, "alice");
  EXPECT_TRUE(Messages.empty());

  // A remembered-user file that cannot be written does not undo the login.
  fs::remove(app.Path() + "Plugins/Login/Portway.xml");
  // A directory with the file's name makes any write of the remembered-user file fail.
  fs::create_directories(app.Path() + "Plugins/Login/Portway.xml");
  user = "alice2";
  service->AddUser("alice2", "pw");
  password = "pw";
  EXPECT_EQ(ExecuteLogin(user, password), 1);
}

TEST_F(Dialog, SignUpAndItsAutomaticLogin) {
  // Mixed-case input checks the normalising. The name Dora is stored as dora, and the password and
  // confirmation are compared and stored in lower case. The leading space before the mail address
  // is trimmed before it is sent.
  OnLoginDialog = [](QDialog& d) {
    Type(d, "edtSignUser", "Dora");
    Type(d, "edtNewPwd", "Secret1");
    Type(d, "edtNewPwd2", "secret1");
    Type(d, "edtMail", " dora@x.cn");
    Click(d, "btnSign");
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteRegister(user, password), 1);
  EXPECT_EQ(user, "dora");
  EXPECT_EQ(password, "secret1");
  // A successful sign-up shows exactly one message box, with the success text. The automatic login
  // that follows adds none.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Text, "提交注册申请成功，恭喜你成为会员！");
  EXPECT_EQ(service->PasswordOf("dora"), "secret1");
  const auto reg = service->RequestsTo(service->Hosts().api, "/api/portal.do");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].Field("email"), "dora@x.cn");
  // The automatic login signed in again and remembered the new user.
  EXPECT_EQ(service->RequestsTo(service->Hosts().sso, "/idpSSO").size(), 2u);
  EXPECT_EQ(GetLastUser(), "dora");
}

TEST_F(Dialog, SignUpChecksTheFieldsInOrder) {
  // Each case breaks exactly one row, with every earlier row valid. wrongRow indexes the tips
  // array in row order: user, password, confirmation, mail.
  const struct {
    const char* user;
    const char* password;
    const char* confirm;
    const char* mail;
    const char* hint;
    int wrongRow;
  } cases[] = {
      {"abc", "secret", "secret", "a@b.cn", "用户名有误，请参照提示修改。", 0},
      {"abcd", "12345", "12345", "a@b.cn", "密码有误，请参照提示修改。", 1},
      {"abcd", "secret", "secrets", "a@b.cn", "确认密码有误，请参照提示修改。", 2},
      {"abcd", "secret", "secret", "a@b", "邮箱地址有误，请参照提示修改。", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    auto form = Open(1);
    Type(*form, "edtSignUser", c.user);
    Type(*form, "edtNewPwd", c.password);
    Type(*form, "edtNewPwd2", c.confirm);
    Type(*form, "edtMail", c.mail);
    // The tips are cleared before the click, so any tip that stays empty afterwards proves its row
    // was never checked once an earlier row failed.
    form->lblUserTip->clear();
    form->lblNewTip->clear();
    form->lblNewTip2->clear();
    form->lblMailTip->clear();
    Click(*form, "btnSign");
    EXPECT_EQ(form->lblSignHint->text(), QString::fromUtf8(c.hint));
    QLabel* tips[] = {form->lblUserTip, form->lblNewTip, form->lblNewTip2, form->lblMailTip};
    EXPECT_EQ(TextColour(tips[c.wrongRow]), kWrong);
    EXPECT_NE(tips[c.wrongRow]->text(), "");
    for (int later = c.wrongRow + 1; later < 4; ++later) EXPECT_EQ(tips[later]->text(), "") << "not checked";
    EXPECT_EQ(ResultOf(*form), 0);
  }
  // No case gets past the local checks, so the service never receives a request.
  EXPECT_TRUE(service->Requests().empty());
}

TEST_F(Dialog, SignUpFailuresStayInTheDialog) {
  // Fills valid fields and only varies the name, so any failure comes from the service's answer.
  auto fill = [](TfrmLogin& form, const char* user) {
    Type(form, "edtSignUser", user);
    Type(form, "edtNewPwd", "secret");
    Type(form, "edtNewPwd2", "secret");
    Type(form, "edtMail", "a@b.cn");
    Click(form, "btnSign");
  };
  {  // The name is taken.
    auto form = Open(1);
    // alice already exists from SetUp, so the service refuses the name. The refusal is shown on
    // the user row's tip, not in a message box.
    fill(*form, "alice");
    EXPECT_EQ(form->lblSignHint->text(), "提交注册申请失败");
    EXPECT_EQ(form->lblUserTip->text(), "此用户名已被注册，请另换一个");
    EXPECT_EQ(TextColour(form->lblUserTip), kWrong);
    EXPECT_EQ(ResultOf(*form), 0);
  }
  {  // Any other refusal shows in the status line.
    // A canned refusal carrying a code and a text. The dialog puts the service's text into the
    // status line and leaves the user tip at kRight.
    service->Reply(service->Hosts().api, "/api/portal.do", webtest::XmlAnswer("9", "系统维护"));
    auto form = Open(1);
    fill(*form, "erin");
    EXPECT_EQ(form->lblSignHint->text(), "注册澜图网账号发生错误:系统维护。") << "ended as a sentence";
    EXPECT_EQ(TextColour(form->lblUserTip), kRight);
    EXPECT_EQ(ResultOf(*form), 0);
  }
  {  // A registration answering false without an error leaves the status line empty.
    // The scripted client answers the register call with plain false and no error text.
    UseClient(TClient::Scripted);
    Scripted().answers["register"] = {{"false"}};
    auto form = Open(1);
    fill(*form, "fred");
    EXPECT_EQ(form->lblSignHint->text(), "");
    EXPECT_EQ(ResultOf(*form), 0);
  }
  // None of the three refusals opens a message box; all of them stay inside the dialog.
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Dialog, AFailedLoginAfterSignUpIsReportedAndTheDialogStillCloses) {
  UseClient(TClient::Scripted);
  // The sign-up itself succeeds, but the scripted sign-on call answers with an error. The
  // automatic login that follows therefore throws.
  Scripted().answers["loginidp"] = {{"账号尚未激活。", true}};
  std::string reported;
  // The login's exception escapes the click handler and reaches this handler. The bare throw
  // rethrows it here so that its text can be recorded. The previous handler is put back right
  // after the click.
  auto previous = common::SetEventExceptionHandler([&] {
    try {
      throw;
    } catch (const std::exception& e) {
      reported = e.what();
    }
  });
  auto form = Open(1);
  Type(*form, "edtSignUser", "gina");
  Type(*form, "edtNewPwd", "secret");
  Type(*form, "edtNewPwd2", "secret");
  Type(*form, "edtMail", "g@b.cn");
  Click(*form, "btnSign");
  common::SetEventExceptionHandler(previous);
  EXPECT_EQ(reported, "用户登录失败");
  // The dialog still closes as a success, with the new account kept, even though the automatic
  // login failed.
  EXPECT_EQ(ResultOf(*form), 1);
  EXPECT_EQ(form->Account().UserName, "gina");
  EXPECT_EQ(Scripted().Methods(), (std::vector<std::string>{"Register", "loginIDP"}));
}

TEST_F(Dialog, TheSignUpLinkTurnsTheLoginDialogIntoTheSignUpForm) {
  OnLoginDialog = [](QDialog& d) {
    auto& form = static_cast<TfrmLogin&>(d);
    // The link switches the open login dialog to sign-up mode in place, with the sign-up title and
    // size. ExecuteLogin then returns 1 once the sign-up and its login succeed.
    QTest::mouseClick(form.lblSign, Qt::LeftButton);
    ProcessEvents();
    EXPECT_EQ(form.Mode(), 1);
    EXPECT_EQ(form.windowTitle(), "注册");
    EXPECT_EQ(form.size(), QSize(404, 326));
    Type(d, "edtSignUser", "hank");
    Type(d, "edtNewPwd", "Hank99");
    Type(d, "edtNewPwd2", "hank99");
    Type(d, "edtMail", "h@x.cn");
    Click(d, "btnSign");
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteLogin(user, password), 1);
  EXPECT_EQ(user, "hank");
  EXPECT_EQ(password, "hank99");
  EXPECT_TRUE(service->HasUser("hank"));
}

TEST_F(Dialog, HoverOnTheLinks) {
  auto form = Open(0);
  for (QLabel* link : {form->lblSign, form->lblFindPass}) {
    // Enter and Leave are sent straight to each link, so no real mouse position is needed. The
    // pointing-hand cursor stays set after the mouse leaves.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(TextColour(link), kHoverLink);
    EXPECT_TRUE(link->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(TextColour(link), kLink);
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  }
}

TEST_F(Dialog, TheRememberedUsersMenu) {
  // Only User and user elements that have a Name become menu items; the Other element is skipped.
  // The entity in the second name is decoded to dave&co. Each item's data is its index in that
  // list.
  RememberedUsers(
      "<User><Name>carol</Name></User><Other><Name>skipped</Name></Other><user><Name>dave&amp;co</Name></user>",
      "carol");
  auto form = Open(0);
  QMenu* menu = form->UserMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->data().toInt(), 0);
  EXPECT_EQ(menu->actions()[1]->data().toInt(), 1);

  const QPoint at = form->imgUserList->pos();
  // Pressing the icon shifts it one pixel down and right to look pressed. Releasing puts it back
  // and opens the menu.
  QTest::mousePress(form->imgUserList, Qt::LeftButton);
  EXPECT_EQ(form->imgUserList->pos(), at + QPoint(1, 1));
  QTest::mouseRelease(form->imgUserList, Qt::LeftButton);
  EXPECT_EQ(form->imgUserList->pos(), at);
  ProcessEvents();
  ASSERT_TRUE(menu->isVisible());
  // The menu opens at the user edit's bottom-left corner, 107 + 15, in global coordinates. Its
  // items are as wide as the edit.
  EXPECT_EQ(menu->pos(), form->mapToGlobal(QPoint(114, 107 + 15))) << "just under the user-name edit";
  const QRect item = menu->actionGeometry(menu->actions()[1]);
  EXPECT_EQ(item.size(), QSize(157, 28));
  // Items shade from the panel colour to white; the selected one is framed and shaded downwards.
  menu->setActiveAction(menu->actions()[1]);
  const QImage shot = menu->grab().toImage();
  const QRect first = menu->actionGeometry(menu->actions()[0]);
  // An item that is not selected runs from the panel colour at its left end to near white at its
  // right end. The selected item has an accent frame and a shade that darkens from its top to its
  // bottom.
  EXPECT_PRED2(Near, shot.pixelColor(first.left(), first.center().y()), QColor(208, 232, 255));
  EXPECT_GT(shot.pixelColor(first.right(), first.center().y()).red(), 250);
  EXPECT_EQ(shot.pixelColor(item.left(), item.center().y()), kAccent);
  EXPECT_PRED2(Near, shot.pixelColor(item.left() + 5, item.top() + 1), QColor(166, 210, 255));
  EXPECT_PRED2(Near, shot.pixelColor(item.left() + 5, item.bottom() - 1), QColor(104, 180, 255));

  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
  ProcessEvents();
  // Picking an item writes that user's name into the user edit and closes the menu.
  EXPECT_EQ(form->edtUser->text(), "dave&co");
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(Dialog, AnUnreadableUserFileLeavesTheDialogEmpty) {
  // The XML is cut off, so it cannot be parsed. The dialog starts empty, sets the file aside with
  // a .bad suffix, and its menu has no items, so clicking the icon shows nothing.
  app.Write("Plugins/Login/Portway.xml", "<Root><UserList>");
  auto form = Open(0);
  EXPECT_EQ(form->edtUser->text(), "");
  EXPECT_TRUE(form->UserMenu()->isEmpty());
  EXPECT_TRUE(app.Exists("Plugins/Login/Portway.xml.bad"));
  QTest::mouseClick(form->imgUserList, Qt::LeftButton);
  ProcessEvents();
  EXPECT_FALSE(form->UserMenu()->isVisible());
}

TEST_F(Dialog, TheForgottenPasswordLinkOpensOnlyWebAddresses) {
  auto form = Open(0);
  QTest::mouseClick(form->lblFindPass, Qt::LeftButton);  // no settings file: nothing
  // Only http and https addresses are opened. Another scheme produces one message box, with the
  // address quoted and an error title.
  ServiceSettings("<forgetpassword_addr>ftp://files.x.cn/pw</forgetpassword_addr>");
  QTest::mouseClick(form->lblFindPass, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Text, "网页地址(ftp://files.x.cn/pw)不是http或https地址，不能打开。");
  EXPECT_EQ(Messages[0].Title, "错误");
  ServiceSettings("<x/>");
  QTest::mouseClick(form->lblFindPass, Qt::LeftButton);  // no element: nothing
  // The element's name matches in upper case too. The address is opened exactly as stored,
  // backslash and all, and no further message box appears.
  ServiceSettings("<FORGETPASSWORD_ADDR>https://sso.x.cn/find?a=1\\yub=2</FORGETPASSWORD_ADDR>");
  QTest::mouseClick(form->lblFindPass, Qt::LeftButton);
  EXPECT_EQ(Opened(1), std::vector<std::string>{"https://sso.x.cn/find?a=1\\yub=2"}) << "used as stored";
  EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(Dialog, DraggingMovesTheWindow) {
  // The same drag is tried in both modes, each time on that mode's paint box.
  for (int mode : {0, 1}) {
    auto form = Open(mode);
    QWidget* box = mode == 0 ? static_cast<QWidget*>(form->pbLogin) : static_cast<QWidget*>(form->pbSign);
    const QPoint start = form->pos();
    SendMouse(box, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(form->pos(), start) << "no drag without a press";
    // The window moves by the move's local position minus the press point. (30, 25) minus (10, 10)
    // gives (20, 15).
    SendMouse(box, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(box, QEvent::MouseMove, QPoint(30, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(form->pos(), start + QPoint(20, 15));
    // Over the logo or the status line too.
    QWidget* other = mode == 0 ? static_cast<QWidget*>(form->imglogo) : static_cast<QWidget*>(form->lblSignHint);
    // A move over another widget is measured in that widget's own coordinates against the same
    // press point. (11, 11) minus (10, 10) gives another (1, 1), for (21, 16) in all.
    SendMouse(other, QEvent::MouseMove, QPoint(11, 11), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(form->pos(), start + QPoint(21, 16));
    SendMouse(box, QEvent::MouseButtonRelease, QPoint(11, 11), Qt::LeftButton, Qt::NoButton);
    SendMouse(box, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(form->pos(), start + QPoint(21, 16)) << "released";
  }
}

// A login held by the service: the sign-on host's connection goes to a port that never
// answers, or the fake service answers it a byte a second or only after a hold. The
// client's temporary folder is one of the test's own.
class HeldLogin : public Dialog {
 protected:
  // TMPDIR points at a folder inside the application tree, so TearDown can check that nothing was
  // left in it. The old value is kept to be restored.
  void SetUp() override {
    Dialog::SetUp();
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    tmp = app.Path() + "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    // The hold is stopped first, so any service handler still waiting on it returns before the
    // fixture tears the service down.
    hold.Stop();
    ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    Dialog::TearDown();
    EXPECT_TRUE(fs::is_empty(tmp)) << "files left in the temporary folder";
  }

  enum class TServer { Silent, OneByteASecond, Refusing };
  // Sends the sign-on host's login (a silent server: the connections of host, default the
  // sign-on host) to the server.
  void Use(TServer server, std::string host = {}) {
    const webtest::ServiceHosts& h = service->Hosts();
    if (host.empty()) host = h.sso;
    std::string connectTo = service->ConnectTo();
    if (server == TServer::Silent)
      connectTo = host + ":443:127.0.0.1:" + std::to_string(silent.Port()) + "," + connectTo;
    if (server == TServer::Refusing)
      connectTo = h.sso + ":443:127.0.0.1:" + std::to_string(webtest::ClosedPort()) + "," + connectTo;
    if (server == TServer::OneByteASecond)
      service->Script(h.sso, kLoginPath, [this](const webtest::Request&, httplib::Response& res) {
        hold.Reply(res, 1, std::chrono::seconds(1));
      });
    app.Write("Config/Webrelay.ini", "[Hosts]\nSSO=" + h.sso + "\nAPI=" + h.api + "\nAssistant=" + h.assistant +
                                         "\nService=" + h.service + "\nForum=" + h.forum + "\nPortal=" + h.portal +
                                         "\n\n[Network]\nCAFile=service-ca.pem\nConnectTo=" + connectTo + "\n");
  }

  static constexpr const char* kLoginPath = "/sso/loginSPProvideLoginInfoServlet";
  webtest::Trickle hold;
  webtest::SilentListener silent;
  std::string tmp;

 private:
  std::string oldTmp_;
};

TEST_F(HeldLogin, TheWindowKeepsWorkingWhileTheServiceHoldsTheLogin) {
  // The service answers after ten seconds, or once the window's timer has fired for two.
  service->Script(service->Hosts().sso, kLoginPath, [this](const webtest::Request&, httplib::Response& res) {
    std::unique_lock lock(hold.mutex);
    hold.stopped.wait_for(lock, std::chrono::seconds(10), [this] { return hold.stop; });
    res.set_content("userLocked", "text/plain");
  });
  using Clock = std::chrono::steady_clock;
  Clock::duration longestGap{};
  int ticks = 0;
  bool busyShown = false;
  OnLoginDialog = [&](QDialog& d) {
    auto& form = static_cast<TfrmLogin&>(d);
    Type(d, "edtUser", "alice");
    Type(d, "edtPassWord", "s3cret");
    QTimer timer;
    Clock::time_point last = Clock::now();
    // The timer fires every 50 ms while Click is still running the login. Gaps between ticks show
    // whether the event loop kept running, and the 40th tick, about two seconds in, releases the
    // service's hold.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      longestGap = std::max(longestGap, now - last);
      last = now;
      if (form.Busy() && form.cursor().shape() == Qt::BusyCursor && !form.lblLoginHint->text().isEmpty())
        busyShown = true;
      if (++ticks == 40) hold.Stop();
    });
    timer.start(50);
    // Click returns only after the login has ended, which is why the timer can be stopped and the
    // idle state checked right after it.
    Click(d, "btnLogin");
    timer.stop();
    EXPECT_FALSE(form.Busy());
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(ResultOf(d), 0) << "a failed login keeps the dialog open";
    Click(d, "btnUnLogin");
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteLogin(user, password), 2);
  EXPECT_GE(ticks, 40);
  // A gap of two seconds or more would mean the event loop stalled while the login waited.
  EXPECT_LT(longestGap, std::chrono::seconds(2));
  EXPECT_TRUE(busyShown) << "a busy cursor and a status text while the login runs";
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back().Text, "账号被锁定。");
}

TEST_F(HeldLogin, CancelEscapeAndClosingEndTheRunningLoginOnly) {
  struct Case {
    const char* label;
    TServer server;
    std::function<void(TfrmLogin&)> cancel;
  } cases[] = {
      {"取消, never answered", TServer::Silent, [](TfrmLogin& f) { QTest::mouseClick(f.btnUnLogin, Qt::LeftButton); }},
      {"Escape, never answered", TServer::Silent, [](TfrmLogin& f) { QTest::keyClick(f.edtPassWord, Qt::Key_Escape); }},
      {"closing, never answered", TServer::Silent, [](TfrmLogin& f) { f.close(); }},
      {"取消, a byte a second", TServer::OneByteASecond,
       [](TfrmLogin& f) { QTest::mouseClick(f.btnUnLogin, Qt::LeftButton); }},
      {"Escape, a byte a second", TServer::OneByteASecond,
       [](TfrmLogin& f) { QTest::keyClick(f.edtUser, Qt::Key_Escape); }},
  };
  // Each case starts from fresh request and message lists and writes its own network
  // configuration. The hook captures c by reference, and that holds because ExecuteLogin runs
  // within the same iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service->ClearRequests();
    Messages.clear();
    Use(c.server);
    OnLoginDialog = [&](QDialog& d) {
      auto& form = static_cast<TfrmLogin&>(d);
      Type(d, "edtUser", "alice");
      Type(d, "edtPassWord", "s3cret");
      QTest::mouseClick(form.btnLogin, Qt::LeftButton);
      EXPECT_TRUE(form.Busy());
      // The trickling server is cut off once its answer has begun.
      if (c.server == TServer::OneByteASecond) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !service->RequestsTo(service->Hosts().sso, kLoginPath).empty(); }, 10000));
      }
      // A second start while the first runs does nothing.
      QTest::mouseClick(form.btnLogin, Qt::LeftButton);
      const auto cancelled = std::chrono::steady_clock::now();
      c.cancel(form);
      // The job ends at once; the dialog is idle again with its fields as they were.
      EXPECT_FALSE(form.Busy());
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(form.edtUser->text(), "alice");
      EXPECT_EQ(form.edtPassWord->text(), "s3cret");
      EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
      // The cancel must take effect within a second. A slow or silent server must not delay it.
      EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
      ProcessEvents();
      EXPECT_TRUE(Messages.empty()) << "a cancel says nothing about the network";
      // The next cancel ends the dialog.
      Click(d, "btnUnLogin");
      return ResultOf(d);
    };
    std::string user, password;
    EXPECT_EQ(ExecuteLogin(user, password), 2);
    EXPECT_TRUE(Messages.empty());
    if (c.server == TServer::OneByteASecond) {
      // Exactly one request arrived, which shows that the second click on the login button sent
      // nothing.
      EXPECT_EQ(service->RequestsTo(service->Hosts().sso, kLoginPath).size(), 1u);
    }
    // A cancelled transfer must not leave temporary files behind.
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(UserFile(), "") << "nobody remembered";
  }
}

TEST_F(HeldLogin, EscapeEndsARunningSignUp) {
  // Only the API host is mapped to the silent listener, so the registration never gets an answer.
  // The first Escape ends the job, and the second one closes the dialog with 2.
  Use(TServer::Silent, service->Hosts().api);
  OnLoginDialog = [&](QDialog& d) {
    auto& form = static_cast<TfrmLogin&>(d);
    Type(d, "edtSignUser", "Dora");
    Type(d, "edtNewPwd", "Secret1");
    Type(d, "edtNewPwd2", "secret1");
    Type(d, "edtMail", "dora@x.cn");
    QTest::mouseClick(form.btnSign, Qt::LeftButton);
    EXPECT_TRUE(form.Busy());
    EXPECT_EQ(form.lblSignHint->text(), "正在提交注册申请，请稍候...");
    QTest::mouseClick(form.btnSign, Qt::LeftButton);  // does nothing while the first runs
    QTest::keyClick(form.edtMail, Qt::Key_Escape);
    EXPECT_FALSE(form.Busy());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.edtSignUser->text(), "Dora");
    QTest::keyClick(form.edtMail, Qt::Key_Escape);
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteRegister(user, password), 2);
  EXPECT_TRUE(Messages.empty()) << "a cancel says nothing";
  // The cancelled registration created no account, and no user comes back.
  EXPECT_FALSE(service->HasUser("dora"));
  EXPECT_EQ(user, "");
}

TEST_F(HeldLogin, ARefusedConnectionSaysSoAndTheDialogStaysOpen) {
  // The sign-on host is mapped to a closed port, so the connection is refused at once and the
  // login fails instead of hanging.
  Use(TServer::Refusing);
  OnLoginDialog = [&](QDialog& d) {
    Type(d, "edtUser", "alice");
    Type(d, "edtPassWord", "s3cret");
    Click(d, "btnLogin");
    // The dialog stays open with an empty status line. The only report is the single message box
    // checked below.
    EXPECT_EQ(ResultOf(d), 0);
    EXPECT_EQ(static_cast<TfrmLogin&>(d).lblLoginHint->text(), "");
    Click(d, "btnUnLogin");
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteLogin(user, password), 2);
  ASSERT_EQ(Messages.size(), 1u);
  // The online client's text ends in a half-width colon with nothing after it: the box
  // ends the sentence, and shows it as the error it is.
  EXPECT_EQ(Messages[0].Text, QStringLiteral("您的计算机不能正常访问澜图网，请检查您的网络是否正常。"));
  EXPECT_EQ(Messages[0].Title, "错误");
}

TEST_F(HeldLogin, TheDeskGoingEndsTheRunningLogin) {
  Use(TServer::Silent);
  OnLoginDialog = [&](QDialog& d) {
    auto& form = static_cast<TfrmLogin&>(d);
    Type(d, "edtUser", "alice");
    Type(d, "edtPassWord", "s3cret");
    QTest::mouseClick(form.btnLogin, Qt::LeftButton);
    EXPECT_TRUE(form.Busy());
    // What the desk does when it closes: every job of the process is cancelled.
    const auto cancelled = std::chrono::steady_clock::now();
    // Unlike a click on the cancel button, this cancel may take effect only later through the
    // event loop. The test therefore polls, with a one-second limit.
    plinth::CancelAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    Click(d, "btnUnLogin");
    return ResultOf(d);
  };
  std::string user, password;
  EXPECT_EQ(ExecuteLogin(user, password), 2);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Dialog, CancelEscapeAndClosingAnswerTwo) {
  // With nothing running, the cancel buttons of both modes, Escape and closing the window each end
  // the dialog with 2.
  auto a = Open(0);
  Click(*a, "btnUnLogin");
  EXPECT_EQ(ResultOf(*a), 2);
  auto b = Open(1);
  Click(*b, "btnUnSign");
  EXPECT_EQ(ResultOf(*b), 2);
  auto c = Open(1);
  QTest::keyClick(c->edtSignUser, Qt::Key_Escape);
  EXPECT_EQ(ResultOf(*c), 2);
  auto d = Open(0);
  d->close();
  EXPECT_EQ(ResultOf(*d), 2);
}

}  // namespace
