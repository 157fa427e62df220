#include "fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "contrast.h"
#include "plinth/handles.h"
#include "plugin.h"

namespace zazevu_test {

namespace fs = std::filesystem;

// The number and text travel: the calculator's script sends them as they are.
static_assert(zazevu::req::kCalculatorWindow == 1 && std::string_view(zazevu::keys::kInst) == "inst");

// Only namespace "Login" with key "UserName" yields the name. Any other request 10 still gets a
// "value" field, set to an empty text.
THostStandin::THostStandin() {
  Handle(10, [this](const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
    const bool user = req.GetString("namespace") == "Login" && req.GetString("key") == "UserName";
    res.SetString("value", user ? UserName : std::string());
  });
}

std::string SampleData() { return testsupport::ReadFile(SAMPLE_DATA_FILE); }

// Three rounds let events that handlers post during one round run in the next, before the caller
// looks at the window or at Dialogs.
void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The default is the shipped sample data as the loose SysData.xml, pictures copied, and no
// trailer.
TCalculator::TCalculator() : TCalculator(TCalculatorOptions{SampleData(), true, std::nullopt}) {}

TCalculator::TCalculator(TCalculatorOptions options) {
  PluginFile = App.Path() + "Plugins/Zazevu/Reckoner.so";
  BeaconryFile = App.Path() + "Beaconry.so";
  fs::create_directories(App.Path() + "Plugins/Zazevu");
  // copy_file fails if the target already exists, so this relies on App being a new folder for
  // each fixture.
  fs::copy_file(RECKONER_FILE, PluginFile);
  fs::copy_file(BEACONRY_STANDIN, BeaconryFile);
  App.Write("Config/SysConfig.Xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<params><app_type>3</app_type></params>\r\n");
  if (options.SysData) App.Write("Plugins/Zazevu/SysData.xml", *options.SysData);
  if (options.Pictures) fs::copy(RECKONER_PIC_DIR, App.Path() + "Plugins/Zazevu/pic");
  // The packing tool is run on the copy, never on RECKONER_FILE itself. A nonzero exit throws, so
  // no test runs against a library without its trailer. The XML file is removed afterwards.
  if (options.TrailerData) {
    const std::string xml = App.Path() + "trailer.xml";
    testsupport::WriteFile(xml, *options.TrailerData);
    const std::string command = std::string(DATAPACK_TOOL) + " '" + PluginFile + "' '" + xml + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("datapack failed");
    fs::remove(xml);
  }
  // The slot is filled before any request reaches the plug-in. The destructor clears it, so the
  // manager keeps no pointer to a destroyed Host.
  plinth::Orvik().HostPlugin = &Host;
  // Every dialog is answered with 1 instead of waiting for input, and its title and text are
  // recorded. If a dialog holds both a "Message" label and a "reRemark" viewer, the viewer's
  // content wins because it is read second.
  previous_ = plinth::SetModalAnswer([this](QDialog& dialog) {
    TShownDialog shown{dialog.windowTitle(), {}};
    if (auto* message = dialog.findChild<QLabel*>("Message")) shown.Text = message->text();
    if (auto* remark = dialog.findChild<QTextEdit*>("reRemark")) shown.Text = remark->toPlainText();
    Dialogs.push_back(shown);
    return 1;
  });
}

// Both plug-ins are unloaded while the host slot and the recording answer are still in place; only
// then are those two undone.
TCalculator::~TCalculator() {
  plinth::Orvik().UnloadPlugin(PluginFile);
  plinth::Orvik().UnloadPlugin(BeaconryFile);
  plinth::Orvik().HostPlugin = nullptr;
  plinth::SetModalAnswer(previous_);
}

// The returned handle is kept in inst_, so later calls to Window reuse it without asking again.
int32_t TCalculator::Request1() {
  auto doc = plinth::TakeDataDocument(zazevu::req::kCalculatorWindow);
  auto answer = plinth::Orvik().Invoke(PluginFile, doc->Document());
  inst_ = answer->Document().GetInt(zazevu::keys::kInst);
  return inst_;
}

QWidget* TCalculator::Window() {
  if (!inst_) Request1();
  return plinth::Handles().Get<QWidget>(inst_, "window");
}

QWidget* TCalculator::Show() {
  QWidget* w = Window();
  w->show();
  ProcessEvents();
  return w;
}

std::vector<std::string> TCalculator::Reports() {
  auto doc = plinth::TakeDataDocument(900);
  auto answer = plinth::Orvik().Invoke(BeaconryFile, doc->Document());
  const std::string keys = answer->Document().GetString("Keys");
  LastReportUser = answer->Document().GetString("LastUser");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t bar = keys.find('|'); bar != std::string::npos; bar = keys.find('|', start)) {
    out.push_back(keys.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

QWidget* TCalculator::FormPanel() { return Window()->findChild<QWidget*>("pnbBody"); }

// Only direct children of the form panel are searched. A control of that name nested deeper is not
// found, and the result is null.
QWidget* TCalculator::Control(const QString& name) {
  return FormPanel()->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

// Set writes without key events. A drop-down text that matches no item gives index -1, which
// leaves the box with no current item. A missing control, or one of another kind, throws.
void TCalculator::Set(const QString& field, const QString& text) {
  QWidget* w = Control(field);
  if (auto* edit = qobject_cast<QLineEdit*>(w))
    edit->setText(text);
  else if (auto* box = qobject_cast<QComboBox*>(w))
    box->setCurrentIndex(box->findText(text));
  else
    throw std::runtime_error("no field " + field.toStdString());
}

QString TCalculator::Text(const QString& field) {
  QWidget* w = Control(field);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* box = qobject_cast<QComboBox*>(w)) return box->currentText();
  throw std::runtime_error("no field " + field.toStdString());
}

QPushButton* TCalculator::Button(const QString& field) {
  return FormPanel()->findChild<QPushButton*>("Btn" + field, Qt::FindDirectChildrenOnly);
}

// Dialogs raised earlier stay in Dialogs. The result is only those appended during the click and
// its event processing; with 2 before and 3 after, it holds the third.
std::vector<TShownDialog> TCalculator::Click(const QString& field) {
  QPushButton* b = Button(field);
  if (!b) throw std::runtime_error("no button for " + field.toStdString());
  const size_t before = Dialogs.size();
  QTest::mouseClick(b, Qt::LeftButton);
  ProcessEvents();
  return std::vector<TShownDialog>(Dialogs.begin() + static_cast<std::ptrdiff_t>(before), Dialogs.end());
}

void TCalculator::ClickPage(const QString& key) {
  // Page pictures are searched anywhere under the window, not just on the form panel.
  auto* picture = Window()->findChild<QLabel*>("img" + key);
  if (!picture) throw std::runtime_error("no page picture " + key.toStdString());
  QTest::mouseClick(picture, Qt::LeftButton);
  ProcessEvents();
}

// Selecting all first makes the first key replace the old text. Each character then goes out as
// its own press and release, so the edit's key handling runs once per character.
void TCalculator::Type(const QString& field, const QString& text) {
  if (qobject_cast<QComboBox*>(Control(field))) {
    Choose(field, text);
    return;
  }
  auto* edit = qobject_cast<QLineEdit*>(Control(field));
  if (!edit) throw std::runtime_error("no field " + field.toStdString());
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  for (const QChar c : text) PressKey(edit, Qt::Key_unknown, QString(c));
}

// A missing or hidden label counts as no tip, so a tip that was hidden again reads as empty.
QString TCalculator::ShownTip() {
  auto* tip = Window()->findChild<QLabel*>("FieldTip");
  return tip && tip->isVisible() ? tip->text() : QString();
}

void TCalculator::Choose(const QString& dropDown, const QString& item) {
  auto* box = qobject_cast<QComboBox*>(Control(dropDown));
  if (!box) throw std::runtime_error("no drop-down " + dropDown.toStdString());
  const int index = box->findText(item);
  // An item that is not found throws rather than passing -1 on to the index overload.
  if (index < 0) throw std::runtime_error("no item " + item.toStdString());
  Choose(dropDown, index);
}

void TCalculator::Choose(const QString& dropDown, int index) {
  auto* box = qobject_cast<QComboBox*>(Control(dropDown));
  if (!box) throw std::runtime_error("no drop-down " + dropDown.toStdString());
  box->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt sends only for user choices. It is emitted
  // by hand so that code connected to it runs.
  emit box->activated(index);
  ProcessEvents();
}

double TextContrast(QWidget* w) {
  const QImage shot = w->grab().toImage();
  // Three pixels are trimmed from each side so the widget's frame is left out of the measurement.
  return testsupport::MeasureTextContrast(shot, shot.rect().adjusted(3, 3, -3, -3)).ratio;
}

void PressKey(QWidget* w, Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(w, &release);
  QApplication::processEvents();
}

}  // namespace zazevu_test
