// The install dialog: downloads and runs the installer of a catalogue application that is
// not installed yet, through request 2 of this plug-in, showing the download bar.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

#include "callback.h"
#include "plinth/bson.h"

namespace upgrade {

class TFrmDownload;

class TInstallMyappFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TInstallMyappFrm(QWidget* owner = nullptr);
  ~TInstallMyappFrm() override;

  std::string address;    // sent as "IntelFile"
  std::string params;     // sent as "params"
  std::string localFile;  // sent as "LocalFile"
  std::string sha256;     // sent as "sha256" when known
  std::string result;     // "3", "4", "98" or ""

  // The call-back target of the download's request.
  void CallBack(const plinth::TBSONDocument& doc);
  // The download bar's cancel event.
  void CancelEvent();
  TFrmDownload* Bar() const { return bar_; }

 public slots:
  void done(int r) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  std::unique_ptr<TCallBackMethod> method_;
  QPointer<TFrmDownload> bar_;
  bool asked_ = false;
};

// The result text of an end state ("3", "4", "98").
std::string InstallResultText(TState state);

// Shows the dialog modally until the download and the installer have ended; returns its
// result text.
std::string ShowInstallDialog(const std::string& localFile, const std::string& address, const std::string& params,
                              const std::string& caption, const std::string& sha256 = {});

}  // namespace upgrade
