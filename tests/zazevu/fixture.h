// A calculator loaded for real: a fresh application folder holding a copy of the built
// Reckoner library, its pictures, a data file and a stand-in channels plug-in, with a host
// plug-in in the manager's slot. Dialogs are answered and recorded.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "testsupport.h"

class QPushButton;

namespace zazevu_test {

// The host plug-in: answers the key/value store's "get" (request 10) with the user name.
class THostStandin : public plinth::TClientPlugin {
 public:
  THostStandin();
  std::string UserName;
};

struct TShownDialog {
  QString Title;
  QString Text;  // the message of a message box, the content of the viewer
};

struct TCalculatorOptions {
  // The loose data file's bytes; none: no loose file.
  std::optional<std::string> SysData;
  bool Pictures = true;
  // Data appended to the library copy as its trailer with the real tool; none: no trailer.
  std::optional<std::string> TrailerData;
};

// The sample data file shipped with the application.
std::string SampleData();

class TCalculator {
 public:
  explicit TCalculator(TCalculatorOptions options);
  TCalculator();  // the sample data file, pictures, no trailer
  ~TCalculator();
  TCalculator(const TCalculator&) = delete;
  TCalculator& operator=(const TCalculator&) = delete;

  // Request 1 through the plug-in manager: the "inst" handle.
  int32_t Request1();
  // The window behind request 1's handle.
  QWidget* Window();
  // The window, shown, with pending events processed.
  QWidget* Show();

  // The usage reports' function keys since the last call.
  std::vector<std::string> Reports();
  // The user of the last report that Reports() collected.
  std::string LastReportUser;

  // Form panel access by control name.
  QWidget* FormPanel();
  QWidget* Control(const QString& name);
  void Set(const QString& field, const QString& text);
  // Types into the field as a person does, key by key, over what it held; in a drop-down,
  // chooses the item.
  void Type(const QString& field, const QString& text);
  // The tip that a field shows after refusing something; empty when none shows.
  QString ShownTip();
  QString Text(const QString& field);
  QPushButton* Button(const QString& field);
  // Clicks the field's button and returns the dialogs it raised.
  std::vector<TShownDialog> Click(const QString& field);
  // Clicks a page picture of the bar.
  void ClickPage(const QString& key);
  // Chooses an item of a drop-down as the user does, and lets pending events run.
  void Choose(const QString& dropDown, int index);
  void Choose(const QString& dropDown, const QString& item);

  std::vector<TShownDialog> Dialogs;
  testsupport::AppFolder App;
  std::string PluginFile;
  std::string BeaconryFile;
  THostStandin Host;

 private:
  plinth::ModalAnswer previous_;
  int32_t inst_ = 0;
};

void ProcessEvents();

// The contrast ratio (1 to 21) of a widget's drawn text against its background, measured
// from a picture of the widget inside its frame.
double TextContrast(QWidget* w);

// Sends one key press and its release to a widget, with the text the key types.
void PressKey(QWidget* w, Qt::Key key, const QString& text = QString(),
              Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace zazevu_test
