// The content viewer: a modal dialog showing one text of the calculator's data (a
// question's answer, a law text, the disclaimer) as plain text in a read-only box.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;
class QWidget;

namespace zazevu {

class TFrmTaxDlg : public QDialog {
  Q_OBJECT

 public:
  // centreOn: the window the dialog is centred over (none: the screen).
  explicit TFrmTaxDlg(QWidget* centreOn = nullptr);

  // Shows the dialog modally with that title and content; a blank content shows nothing.
  void ShowContent(const QString& title, const QString& content);

  QTextEdit* Remark() const { return reRemark_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BtnOKClick();

  QWidget* centreOn_ = nullptr;
  QTextEdit* reRemark_ = nullptr;
  QWidget* pnFoot_ = nullptr;
  QPushButton* BtnOK_ = nullptr;
};

}  // namespace zazevu
