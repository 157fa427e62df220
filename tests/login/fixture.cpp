#include "fixture.h"
#include <algorithm>

#include <QPointer>

#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "automation/registry.h"

namespace logintest {

namespace fs = std::filesystem;

THostStandin::THostStandin() {
  // Request 10 addresses an entry as "namespace/key". A "get" answers "" for an absent key, and
  // any other method is ignored.
  Handle(10, [this](const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
    const std::string key = req.GetString("namespace") + "/" + req.GetString("key");
    const std::string method = req.GetString("method");
    if (method == "get") {
      auto it = Store.find(key);
      res.SetString("value", it == Store.end() ? std::string() : it->second);
    } else if (method == "set") {
      // Every set is recorded, including one that clears. An empty value erases the key, so a
      // later get cannot tell it from one never set: setting Login/User to "" removes
      // "Login/User".
      Sets.push_back(key);
      if (req.GetString("value").empty())
        Store.erase(key);
      else
        Store[key] = req.GetString("value");
    }
  });
}

std::string THostStandin::Value(const std::string& nameSpace, const std::string& key) const {
  auto it = Store.find(nameSpace + "/" + key);
  return it == Store.end() ? std::string() : it->second;
}

void TLoginFixture::SetUp() {
  com_ = std::make_unique<automation::ThreadScope>();
  // Clearing the proxy variables and setting NO_PROXY to "*" keeps the client's requests to the
  // loopback hosts off any proxy taken from the environment.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ::setenv("NO_PROXY", "*", 1);
  fs::create_directories(app.Path() + "Plugins/Login");

  // The online services on loopback, reached through the client's settings.
  certs = webtest::MakeCertificates(app.Path(), "service", webtest::ServiceHosts().All());
  service = std::make_unique<webtest::FakeService>(certs.serverCert, certs.serverKey);
  const webtest::ServiceHosts& h = service->Hosts();
  app.Write("Config/Webrelay.ini", "[Hosts]\nSSO=" + h.sso + "\nAPI=" + h.api + "\nAssistant=" + h.assistant +
                                       "\nService=" + h.service + "\nForum=" + h.forum + "\nPortal=" + h.portal +
                                       "\n\n[Network]\nCAFile=service-ca.pem\nConnectTo=" + service->ConnectTo() +
                                       "\n");
  automation::SetRegistryPath("");  // the application folder's own registry
  UseClient(TClient::Webrelay);
  // The scripted state lives in its library and outlives each case, so it is emptied before every
  // case.
  Scripted().Reset();

  // The desktop's opener writes down what it is given.
  const std::string opener = app.Path() + "bin/xdg-open";
  testsupport::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + app.Path() + "opened.txt\"\n");
  ::chmod(opener.c_str(), 0755);
  const char* path = std::getenv("PATH");
  oldPath_ = path ? path : "";
  ::setenv("PATH", (app.Path() + "bin:" + oldPath_).c_str(), 1);

  plinth::Orvik().HostPlugin = &host;
  // The previous answerer is kept for TearDown. The login dialog, known by its object name, is
  // counted and handed to OnLoginDialog. Any other dialog is recorded with its title and the text
  // of its "Message" label, if it has one, and answered 1.
  previous_ = plinth::SetModalAnswer([this](QDialog& dialog) {
    if (dialog.objectName() == QLatin1String("frmLogin")) {
      ++LoginDialogs;
      if (!OnLoginDialog) return 2;
      ShowActive(dialog);
      return OnLoginDialog(dialog);
    }
    TMessage shown{dialog.windowTitle(), {}};
    if (auto* message = dialog.findChild<QLabel*>(QStringLiteral("Message"))) shown.Text = message->text();
    Messages.push_back(shown);
    return 1;
  });
}

void TLoginFixture::TearDown() {
  // An opener that a case started without waiting for it may still be writing down what it
  // was given: the application folder goes once it has ended.
  const std::string opener = app.Path() + "bin/xdg-open";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::ProcessRunningWith(opener); }, 10000))
      << "the desktop's opener never ended";
  // This runs in reverse of SetUp: answerer and host first, then the service, and last the
  // automation thread scope, which SetUp made first.
  plinth::SetModalAnswer(previous_);
  plinth::Orvik().HostPlugin = nullptr;
  ::setenv("PATH", oldPath_.c_str(), 1);
  service.reset();
  com_.reset();
}

void TLoginFixture::UseClient(TClient client) {
  const std::string registry = app.Path() + "Config/Automation.reg.json";
  std::error_code ec;
  fs::remove(registry, ec);
  if (client == TClient::None) return;
  ASSERT_EQ(automation::RegisterServerLibrary(AUTOMATION_STANDINS), automation::S_OK);
  ASSERT_EQ(automation::RegisterServerLibrary(client == TClient::Webrelay ? WEBRELAY_LIBRARY : SCRIPTED_LIBRARY),
            automation::S_OK);
}

TScriptedState& TLoginFixture::Scripted() {
  // The library is loaded once per process by this static's initialiser. A library or symbol that
  // cannot be found throws instead of yielding a null state.
  static TScriptedState* state = [] {
    void* handle = ::dlopen(SCRIPTED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load the scripted client: ") + ::dlerror());
    auto fn = reinterpret_cast<LoginScriptedStateFn>(::dlsym(handle, "LoginScripted_State"));
    if (!fn) throw std::runtime_error("the scripted client has no state");
    return fn();
  }();
  return *state;
}

void TLoginFixture::ServiceSettings(const std::string& children) const {
  // The children go in unchanged between the root tags of a file declared gb2312 with CRLF line
  // ends.
  app.Write("Config/larkspan.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<larkspan>" + children + "</larkspan>\r\n");
}

std::vector<std::string> TLoginFixture::Opened(std::size_t count, int waitMs) const {
  const std::string file = app.Path() + "opened.txt";
  std::string text;
  // A wait that ends without the count is no failure here: the caller checks what was opened.
  static_cast<void>(QTest::qWaitFor(
      [&] {
        text = fs::exists(file) ? testsupport::ReadFile(file) : std::string();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
      },
      waitMs));
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only lines ended by '\n' are returned, so a line still being written is left out: "a\nb\nc"
  // gives "a" and "b".
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string TLoginFixture::UserFile() const {
  return app.Exists("Plugins/Login/Portway.xml") ? app.Read("Plugins/Login/Portway.xml") : std::string();
}

void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window, 10000)) throw std::runtime_error("the window does not become active");
}

QLineEdit* Edit(QWidget& dialog, const char* name) {
  auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(name));
  if (!edit) throw std::runtime_error(std::string("no edit ") + name);
  return edit;
}

QPushButton* Button(QWidget& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
  if (!button) throw std::runtime_error(std::string("no button ") + name);
  return button;
}

QLabel* LabelOf(QWidget& dialog, const char* name) {
  auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
  if (!label) throw std::runtime_error(std::string("no label ") + name);
  return label;
}

void Type(QWidget& dialog, const char* edit, const QString& text) {
  QLineEdit* e = Edit(dialog, edit);
  e->setFocus(Qt::TabFocusReason);
  e->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(e, Qt::Key_Backspace);
    return;
  }
  // Key by key with the character's text, so that characters outside Latin-1 arrive too.
  for (QChar ch : text) {
    // For ASCII the key code is the upper-case character, which matches Qt's codes for letters and
    // digits: 'a' is sent as Qt::Key_A (65) with text "a". Other characters go as key 0 carrying
    // only their text.
    const int key = ch.unicode() < 128 ? ch.toUpper().unicode() : 0;
    QTest::sendKeyEvent(QTest::Click, e, static_cast<Qt::Key>(key), QString(ch), Qt::NoModifier);
  }
}

void Click(QWidget& dialog, const char* button) {
  QTest::mouseClick(Button(dialog, button), Qt::LeftButton);
  ProcessEvents();
  // A login or sign-up runs as a job of the dialog (which may come from the plug-in's own
  // copy of the class): wait for its end (or its cancel).
  QPointer<QWidget> alive(&dialog);
  // The QPointer turns null if the dialog is destroyed, which also ends the wait. After 30 seconds
  // the wait gives up without a further round of events.
  if (QTest::qWaitFor([&] { return !alive || !alive->property("busy").toBool(); }, 30000)) ProcessEvents();
}

int ResultOf(QDialog& dialog) { return dialog.isVisible() ? 0 : dialog.result(); }

}  // namespace logintest
