#include "plinth/modal.h"

#include <unistd.h>

#include <QByteArray>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "plinth/fd.h"
#include "plinth/filewrite.h"

namespace plinth {
namespace {

// Dialogs run on the user-interface thread only, so the answerer needs no lock.
ModalAnswer g_answer;

// The modal result of the dialog's default button: its "modalResult" property, or 0.
int DefaultResult(const QDialog& dialog) {
  const auto buttons = dialog.findChildren<QPushButton*>();
  for (const QPushButton* b : buttons) {
    if (b->isDefault()) return b->property("modalResult").toInt();
  }
  return 0;
}

// Appends one line to the file in a single write, so concurrent writers never interleave.
void AppendLine(const char* path, const QByteArray& line) {
  const TFd fd(OpenForWriting(path, kOpenCreate | kOpenAppend, 0644));
  if (fd) WriteAll(fd.fd, line.constData(), static_cast<size_t>(line.size()));
}

}  // namespace

ModalAnswer SetModalAnswer(ModalAnswer answer) { return std::exchange(g_answer, std::move(answer)); }

int ExecModal(QDialog& dialog) {
  if (g_answer) {
    // A copy: the answerer may install another one while it runs.
    const ModalAnswer answer = g_answer;
    return answer(dialog);
  }
  const char* log = std::getenv("CORVANE_MODAL_LOG");
  if (log && *log) {
    QStringList texts;
    const auto labels = dialog.findChildren<QLabel*>();
    for (const QLabel* label : labels) {
      if (!label->text().isEmpty()) texts << label->text();
    }
    const QString line = dialog.windowTitle() + QLatin1Char('\t') + texts.join(QLatin1Char(' ')) + QLatin1Char('\n');
    AppendLine(log, line.toUtf8());
    return DefaultResult(dialog);
  }
  return dialog.exec();
}

}  // namespace plinth
