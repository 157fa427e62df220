// Every text of the login and sign-up dialog, and of the message boxes it shows, stands out
// at least 4.5:1 from what lies behind it: measured from pictures of the dialog as the
// desk shows it (offscreen, with the sample skin's style sheet), in each of its states.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "common/dialogs.h"
#include "contrast.h"
#include "fixture.h"
#include "frmlogin.h"
#include "plinth/skin.h"

using namespace portway;
using namespace logintest;

namespace {

namespace fs = std::filesystem;

constexpr double kLeast = 4.5;

class Contrast : public TLoginFixture {
 protected:
  void SetUp() override {
    TLoginFixture::SetUp();
    fs::copy(PORTWAY_PICTURES, app.Path() + "Plugins/Login/Pictures");
    previousSheet_ = qApp->styleSheet();
    skin_ = std::make_unique<plinth::TdmSkin>(nullptr);
    ASSERT_TRUE(skin_->SetSkinFile(QStringLiteral(SAMPLE_SKIN)));
  }
  void TearDown() override {
    skin_.reset();
    qApp->setStyleSheet(previousSheet_);
    TLoginFixture::TearDown();
  }

  // Measures every text the window shows: its labels with a text, its buttons and its
  // edits holding one, each from a picture of the whole window.
  void ExpectEveryTextReads(QWidget& window, const std::string& state) {
    ProcessEvents();
    const QImage shot = window.grab().toImage();
    int measured = 0;
    auto measure = [&](QWidget* w, const QString& text, QRect area) {
      if (!w->isVisibleTo(&window) || text.isEmpty()) return;
      area.moveTopLeft(w->mapTo(&window, area.topLeft()));
      const testsupport::TextContrast c = testsupport::MeasureTextContrast(shot, area);
      ++measured;
      EXPECT_GE(c.ratio, kLeast) << state << ": " << w->objectName().toStdString() << " \"" << text.toStdString()
                                 << "\" in " << c.text.name().toStdString() << " on "
                                 << c.background.name().toStdString();
    };
    for (QLabel* label : window.findChildren<QLabel*>()) measure(label, label->text(), label->contentsRect());
    for (QPushButton* button : window.findChildren<QPushButton*>())
      measure(button, button->text(), button->rect().adjusted(4, 4, -4, -4));
    for (QLineEdit* edit : window.findChildren<QLineEdit*>())
      if (edit->echoMode() == QLineEdit::Normal) measure(edit, edit->text(), edit->rect());
    EXPECT_GT(measured, 0) << state;
  }

  std::unique_ptr<TfrmLogin> Open(int mode) {
    auto form = std::make_unique<TfrmLogin>();
    form->SetMode(mode);
    ShowActive(*form);
    return form;
  }

 private:
  std::unique_ptr<plinth::TdmSkin> skin_;
  QString previousSheet_;
};

void Hover(QWidget* w, bool on) {
  QEvent e(on ? QEvent::Enter : QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

TEST_F(Contrast, TheLoginPanelInEachState) {
  auto form = Open(0);
  Type(*form, "edtUser", "alice");
  ExpectEveryTextReads(*form, "idle");
  for (QLabel* link : {form->lblSign, form->lblFindPass}) {
    Hover(link, true);
    ExpectEveryTextReads(*form, "the mouse over " + link->objectName().toStdString());
    Hover(link, false);
  }
  // The status line while a login runs.
  form->lblLoginHint->setText(QStringLiteral("正在登录，请稍候..."));
  form->lblLoginHint->adjustSize();
  ExpectEveryTextReads(*form, "logging in");
}

TEST_F(Contrast, TheBannerTexts) {
  auto form = Open(0);
  ASSERT_TRUE(form->imglogo->isVisible());
  const QImage shot = form->grab().toImage();
  const QPoint banner = form->imglogo->mapTo(form.get(), QPoint());
  const struct {
    const char* text;
    QRect area;  // where the banner picture writes it
  } texts[] = {{"澜图网 用户登录", {78, 10, 310, 34}}, {"一个账号，畅行澜图网全部在线服务", {80, 44, 310, 18}}};
  for (const auto& t : texts) {
    const QRect area = t.area.translated(banner);
    const testsupport::TextContrast c = testsupport::MeasureTextContrast(shot, area);
    EXPECT_TRUE(c.text == QColor(Qt::white) || c.background == QColor(Qt::white)) << t.text;
    EXPECT_GE(c.ratio, kLeast) << t.text << ": " << c.text.name().toStdString() << " on "
                               << c.background.name().toStdString();
    // The banner shades from top to bottom: the white text against the lightest row behind
    // it, read at the banner's right end where no text lies.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QColor behind = shot.pixelColor(banner.x() + 396, y);
      EXPECT_GE(testsupport::ContrastRatio(Qt::white, behind), kLeast)
          << t.text << ", row " << y - banner.y() << ": " << behind.name().toStdString();
    }
  }
}

TEST_F(Contrast, TheSignUpPanelWithEveryKindOfTip) {
  auto form = Open(1);
  ExpectEveryTextReads(*form, "idle");
  // Entering each field shows its information tip.
  for (QLineEdit* edit : {form->edtSignUser, form->edtNewPwd, form->edtNewPwd2, form->edtMail})
    edit->setFocus(Qt::TabFocusReason);
  ProcessEvents();
  form->btnSign->setFocus(Qt::TabFocusReason);  // leaving the e-mail field empty: its wrong tip
  ExpectEveryTextReads(*form, "information tips, a wrong tip");
  // Wrong tips on every row, and the error header of the status line.
  QTest::mouseClick(form->btnSign, Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(form->lblSignHint->text(), "用户名有误，请参照提示修改。");
  EXPECT_EQ(form->lblUserTip->text(), "用户名不能为空");
  Type(*form, "edtNewPwd", "abc");
  Type(*form, "edtNewPwd2", "abd");
  Type(*form, "edtMail", "x@y");
  form->edtSignUser->setFocus(Qt::TabFocusReason);
  ProcessEvents();
  EXPECT_EQ(form->lblMailTip->text(), "请输入正确的电子邮件地址");
  ExpectEveryTextReads(*form, "wrong tips and the error header");
  // Right tips show no text; the header says what is being done.
  Type(*form, "edtSignUser", "dora");
  Type(*form, "edtNewPwd", "secret1");
  Type(*form, "edtNewPwd2", "secret1");
  Type(*form, "edtMail", "dora@x.cn");
  form->edtSignUser->setFocus(Qt::TabFocusReason);
  ProcessEvents();
  form->lblSignHint->setText(QStringLiteral("正在提交注册申请，请稍候..."));
  form->lblSignHint->adjustSize();
  ExpectEveryTextReads(*form, "right tips");
}

TEST_F(Contrast, TheRememberedUsersMenu) {
  app.Write("Plugins/Login/Portway.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?><Root><UserList><User><Name>carol</Name></User>"
            "<User><Name>dave</Name></User></UserList><LastUser><Name>carol</Name></LastUser></Root>");
  auto form = Open(0);
  QMenu* menu = form->UserMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  menu->popup(form->mapToGlobal(QPoint(114, 122)));
  ProcessEvents();
  menu->setActiveAction(menu->actions()[1]);
  const QImage shot = menu->grab().toImage();
  for (QAction* item : menu->actions()) {
    const QRect r = menu->actionGeometry(item).adjusted(28, 2, -2, -2);  // the caption's part
    const testsupport::TextContrast c = testsupport::MeasureTextContrast(shot, r);
    EXPECT_GE(c.ratio, kLeast) << item->text().toStdString() << (item == menu->activeAction() ? ", selected" : "")
                               << ": " << c.text.name().toStdString() << " on " << c.background.name().toStdString();
  }
  menu->hide();
}

TEST_F(Contrast, TheMessageBoxesOfTheDialog) {
  for (auto type : {common::TMsgDlgType::mtError, common::TMsgDlgType::mtInformation}) {
    auto box = common::BuildMessageDialog(QStringLiteral("您的计算机不能正常访问澜图网，请检查您的网络是否正常。"),
                                          type, {common::TMsgDlgBtn::mbOK}, common::TMsgDlgBtn::mbOK);
    ShowActive(*box);
    ExpectEveryTextReads(*box, box->windowTitle().toStdString());
    box->hide();
  }
}

}  // namespace
