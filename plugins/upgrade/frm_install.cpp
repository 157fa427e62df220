#include "frm_install.h"

#include <QShowEvent>
#include <QTimer>

#include "common/eventguard.h"
#include "common/fonts.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "frm_download.h"
#include "plinth/document.h"
#include "plinth/handles.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "upgrade.h"

namespace upgrade {

std::string InstallResultText(TState state) { return std::to_string(StateCode(state)); }

TInstallMyappFrm::TInstallMyappFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("InstallMyappFrm");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(303, 86);
  QFont f = common::DeskFont(QStringLiteral("宋体"));
  f.setPixelSize(12);
  setFont(f);
  const int32_t self = plinth::Handles().Register(this);
  method_ = std::make_unique<TCallBackMethod>(self, [this](const plinth::TBSONDocument& doc) { CallBack(doc); });
}

TInstallMyappFrm::~TInstallMyappFrm() {
  // The bar belongs to its download object, which outlives this dialog.
  if (bar_) {
    bar_->hide();
    bar_->setParent(nullptr);
  }
}

void TInstallMyappFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (asked_) return;
  asked_ = true;
  // Asked once the dialog's own loop runs, so that its end can be reached from here.
  QTimer::singleShot(0, this, [this] { common::GuardEvent([this] { FormShow(); }); });
}

void TInstallMyappFrm::FormShow() {
  auto request = plinth::TakeDataDocument(req::kDownload);
  plinth::TBSONDocument& doc = request->Document();
  doc.SetString(keys::kLocalFile, localFile);
  doc.SetString(keys::kIntelFile, address);
  doc.SetString(keys::kParams, params);
  if (!sha256.empty()) doc.SetString(keys::kSha256, sha256);
  method_->AddTo(doc);
  plinth::DataDocumentPtr answer;
  try {
    answer = plinth::Orvik().Invoke(common::GetAppPath() + "Upgrade.dll", doc);
  } catch (...) {
    done(QDialog::Rejected);
    throw;
  }
  if (!answer || !answer->Document().HasItem(keys::kInst)) {
    // Nothing was started (the machine went offline meanwhile): the result stays "".
    done(QDialog::Rejected);
    return;
  }
  TFrmDownload* bar = plinth::Handles().Get<TFrmDownload>(answer->Document().GetInt(keys::kInst), "下载条");
  bar_ = bar;
  bar->SetOnCancel([this] { CancelEvent(); }, this);
  if (result == InstallResultText(TState::Done) || result == InstallResultText(TState::Failed)) return;  // already over
  common::EmbedForm(bar, this);
}

void TInstallMyappFrm::CallBack(const plinth::TBSONDocument& doc) {
  result = std::to_string(doc.GetInt(keys::kResult));
  if (result == InstallResultText(TState::Done) || result == InstallResultText(TState::Failed)) done(QDialog::Accepted);
}

void TInstallMyappFrm::CancelEvent() {
  result = InstallResultText(TState::Cancelled);
  done(2);
}

void TInstallMyappFrm::done(int r) {
  if (TFrmDownload* bar = bar_) {
    bar->SetOnCancel(nullptr, nullptr);
    // Ended by the user (Escape, closing the window) while the download or the installer's
    // start is still to come: that ends the install itself, as the abort picture does; nothing
    // may go on hidden and run afterwards.
    const bool over = result == InstallResultText(TState::Done) || result == InstallResultText(TState::Failed) ||
                      result == InstallResultText(TState::Cancelled);
    if (!over && bar->Busy()) {
      result = InstallResultText(TState::Cancelled);
      bar->imgAbortClick();
    }
    bar->hide();
    bar->setParent(nullptr);
  }
  QDialog::done(r);
}

std::string ShowInstallDialog(const std::string& localFile, const std::string& address, const std::string& params,
                              const std::string& caption, const std::string& sha256) {
  auto dialog = std::make_unique<TInstallMyappFrm>();
  dialog->setWindowTitle(QString::fromStdString(caption));
  dialog->localFile = localFile;
  dialog->address = address;
  dialog->params = params;
  dialog->sha256 = sha256;
  plinth::ExecModal(*dialog);
  return dialog->result;
}

}  // namespace upgrade
