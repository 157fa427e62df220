#include "common/waitwindow.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/job.h"

namespace common {

bool WaitForJob(const QString& text, std::function<void()> work) {
  QDialog window;
  window.setObjectName(QStringLiteral("frmWait"));
  window.setWindowTitle(QStringLiteral("请稍候"));
  window.setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel(text, &window);
  label->setObjectName(QStringLiteral("lblWait"));
  layout->addWidget(label);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), &window);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);

  bool ended = false;
  TJob job;
  job.Start(std::move(work), [&] {
    ended = true;
    window.accept();
  });
  // Not a question to answer: the window is shown as it is, also where dialogs are answered
  // for the person, and ends with the work.
  if (!ended) window.exec();
  // Cancelled, or the loop was ended (the application quits): the work ends here.
  if (!ended) job.Cancel();
  return ended;
}

}  // namespace common
