/*
 * Builds the content viewer in code: a read-only plain-text box above a footer of fixed height
 * that holds the OK button, and resizeEvent keeps both filling the dialog. ShowContent sets the
 * title and text, centres the dialog over centreOn_'s top-level window or else over the primary
 * screen's free area, and runs it modally; OK ends it with result 1.
 */
#include "frm_taxdlg.h"

#include <QFont>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include "plinth/modal.h"

namespace zazevu {

namespace {
constexpr int kFootHeight = 41;
const char* const kDefaultCaption = "查看内容";
}  // namespace

// The dialog has no parent; centreOn_ serves only to place it.
TFrmTaxDlg::TFrmTaxDlg(QWidget* centreOn) : QDialog(nullptr), centreOn_(centreOn) {
  setObjectName("FrmTaxDlg");
  setWindowTitle(QString::fromUtf8(kDefaultCaption));
  // Only the system menu with its close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(11);
  setFont(f);
  // resizeEvent splits this size: a 615×427 text box above a footer 41 high that starts at y 427.
  resize(615, 468);

  reRemark_ = new QTextEdit(this);
  reRemark_->setObjectName("reRemark");
  reRemark_->setReadOnly(true);
  reRemark_->setAcceptRichText(false);
  reRemark_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reRemark_->setFont(QFont(QStringLiteral("宋体")));

  pnFoot_ = new QWidget(this);
  pnFoot_->setObjectName("pnFoot");

  BtnOK_ = new QPushButton(QStringLiteral("确定(&O)"), pnFoot_);
  BtnOK_->setObjectName("BtnOK");
  // The button's place is in footer coordinates and does not move when the dialog is resized.
  BtnOK_->setGeometry(264, 8, 75, 25);
  BtnOK_->setDefault(true);
  connect(BtnOK_, &QPushButton::clicked, this, &TFrmTaxDlg::BtnOKClick);
}

void TFrmTaxDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  pnFoot_->setGeometry(0, height() - kFootHeight, width(), kFootHeight);
  reRemark_->setGeometry(0, 0, width(), height() - kFootHeight);
}

void TFrmTaxDlg::BtnOKClick() { done(1); }

void TFrmTaxDlg::ShowContent(const QString& title, const QString& content) {
  // A blank title keeps the current caption, at first kDefaultCaption.
  if (!title.trimmed().isEmpty()) setWindowTitle(title);
  // A blank content returns before anything is shown.
  if (content.trimmed().isEmpty()) return;
  QFont f = reRemark_->font();
  f.setPointSize(10);
  reRemark_->setFont(f);
  // Plain text: the data's texts are never read as markup.
  reRemark_->setPlainText(content);

  QRect area;
  if (centreOn_)
    area = centreOn_->window()->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  // The dialog's centre is put on the area's centre; with no window and no screen the area is
  // invalid, and the dialog stays where it is.
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
  plinth::ExecModal(*this);
}

}  // namespace zazevu
