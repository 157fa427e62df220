// Holds a text as the X clipboard and as the primary selection, as another program on the
// desktop does after a person copied or selected it, until it is ended. Prints READY once
// it owns both.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_selection_owner <text>\n");
    return 2;
  }
  const QString text = QString::fromUtf8(argv[1]);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(text, QClipboard::Clipboard);
  if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
  // Owned once the window system has answered: the texts read back.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (clipboard->text(QClipboard::Clipboard) == text &&
        (!clipboard->supportsSelection() || clipboard->text(QClipboard::Selection) == text)) {
      poll.stop();
      std::printf("READY\n");
      std::fflush(stdout);
    }
  });
  poll.start(20);
  return app.exec();
}
