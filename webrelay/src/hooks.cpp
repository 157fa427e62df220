/*
 * Routes message boxes and the clock through hooks that a host can install with
 * Webrelay_SetMessageBox and Webrelay_SetClock. With no hook installed, a message box is a Qt
 * QMessageBox run through plinth::ExecModal on the GUI thread, and the time comes from std::time.
 * Both hooks live in atomics, so installing one may race with a read without tearing the pointer.
 * Each setter returns the hook it replaced, so the caller can put it back later.
 */
#include "hooks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <atomic>

#include "plinth/modal.h"

namespace webrelay {
namespace {

// A null pointer here means the built-in Qt box is used.
std::atomic<WebrelayMessageBox> g_box{nullptr};
std::atomic<WebrelayClock> g_clock{nullptr};

QPushButton* AddButton(QMessageBox& box, QMessageBox::StandardButton kind, const char* caption, int answer) {
  QPushButton* button = box.addButton(kind);
  button->setText(QString::fromUtf8(caption));
  // The answer a headless run of the dialog takes from its default button.
  button->setProperty("modalResult", answer);
  return button;
}

// A QMessageBox run through the process's one modal seam.
int OwnMessageBox(const char* text, const char* title, unsigned style) {
  // Only the button bits of style matter here; yes/no boxes get two buttons, every other value
  // gets a single OK button.
  const bool yesNo = (style & kBoxButtons) == kBoxYesNo;
  // This is the answer when nobody can be asked or the result is not recognised: No for a yes/no
  // box and Ok otherwise.
  const int unanswered = yesNo ? kAnswerNo : kAnswerOk;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Without a user interface on this thread nobody can be asked.
  if (!app || QThread::currentThread() != app->thread()) return unanswered;

  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(title));
  box.setText(QString::fromUtf8(text));
  switch (style & kBoxIcons) {
    case kIconError: box.setIcon(QMessageBox::Critical); break;
    case kIconExclamation: box.setIcon(QMessageBox::Warning); break;
    case kIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  if (yesNo) {
    QPushButton* yes = AddButton(box, QMessageBox::Yes, "是(&Y)", kAnswerYes);
    QPushButton* no = AddButton(box, QMessageBox::No, "否(&N)", kAnswerNo);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
  } else {
    box.setDefaultButton(AddButton(box, QMessageBox::Ok, "确定", kAnswerOk));
  }
  // The result can be a QMessageBox button code or the modalResult answer of a headless run, so
  // each case below accepts both kinds.
  const int result = plinth::ExecModal(box);
  switch (result) {
    case QMessageBox::Yes:
    // A Yes result in a box without Yes/No buttons is folded into Ok.
    case kAnswerYes: return yesNo ? kAnswerYes : kAnswerOk;
    case QMessageBox::No:
    case kAnswerNo: return yesNo ? kAnswerNo : kAnswerOk;
    default: return unanswered;
  }
}

}  // namespace

// The hook receives C strings that stay valid only for the length of the call.
int MessageBox(const std::string& text, const std::string& title, unsigned style) {
  WebrelayMessageBox box = g_box.load();
  return box ? box(text.c_str(), title.c_str(), style) : OwnMessageBox(text.c_str(), title.c_str(), style);
}

std::time_t Now() {
  WebrelayClock clock = g_clock.load();
  return clock ? static_cast<std::time_t>(clock()) : std::time(nullptr);
}

}  // namespace webrelay

extern "C" {

// Exported with default visibility so that the host can look it up. Passing null puts back the
// built-in box.
__attribute__((visibility("default"))) WebrelayMessageBox Webrelay_SetMessageBox(WebrelayMessageBox box) {
  return webrelay::g_box.exchange(box);
}

__attribute__((visibility("default"))) WebrelayClock Webrelay_SetClock(WebrelayClock clock) {
  return webrelay::g_clock.exchange(clock);
}
}
