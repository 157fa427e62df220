// The login plug-in's test bench: a fresh application folder with a host plug-in that keeps
// the desk's key/value store, the automation registry of that folder holding the real
// online-service client (talking to the fake online service on loopback) or a scripted
// stand-in, a recording stand-in for the desktop's opener, and every modal dialog answered:
// message boxes are recorded, the login dialog is shown and handed to the test.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/com.h"
#include "certs.h"
#include "fake_service.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "scripted_api.h"
#include "testsupport.h"

class QLineEdit;
class QPushButton;
class QLabel;

namespace logintest {

// The host plug-in's key/value store (request 10).
class THostStandin : public plinth::TClientPlugin {
 public:
  THostStandin();
  std::string Value(const std::string& nameSpace, const std::string& key) const;
  std::map<std::string, std::string> Store;  // "namespace/key" -> value
  std::vector<std::string> Sets;             // "namespace/key" of every "set", in order
};

struct TMessage {
  QString Title;
  QString Text;
};

class TLoginFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Which online-service client "Webrelay.LarkspanApi" creates.
  enum class TClient { Webrelay, Scripted, None };
  void UseClient(TClient client);
  static TScriptedState& Scripted();

  // Config/larkspan.xml with these children of its root.
  void ServiceSettings(const std::string& children) const;
  // The addresses handed to the desktop's opener so far, waiting up to waitMs for count of
  // them (so Opened(1, 1000).empty() also says that nothing came within that second).
  std::vector<std::string> Opened(std::size_t count = 0, int waitMs = 20000) const;
  // The remembered-user file's bytes ("" when there is none).
  std::string UserFile() const;

  // Answers the login dialog, shown and active; returns its modal result. Without one
  // the dialog is cancelled (2).
  std::function<int(QDialog&)> OnLoginDialog;
  int LoginDialogs = 0;
  std::vector<TMessage> Messages;

  testsupport::AppFolder app;
  THostStandin host;
  webtest::Certificates certs;
  std::unique_ptr<webtest::FakeService> service;

 private:
  std::unique_ptr<automation::ThreadScope> com_;
  plinth::ModalAnswer previous_;
  std::string oldPath_;
};

// Working a dialog as the user does.
void ProcessEvents();
void ShowActive(QWidget& window);
QLineEdit* Edit(QWidget& dialog, const char* name);
QPushButton* Button(QWidget& dialog, const char* name);
QLabel* LabelOf(QWidget& dialog, const char* name);
// Focuses the edit, selects everything in it and types the text key by key.
void Type(QWidget& dialog, const char* edit, const QString& text);
void Click(QWidget& dialog, const char* button);
// The modal result the dialog ended with, 0 while it is open.
int ResultOf(QDialog& dialog);

}  // namespace logintest
