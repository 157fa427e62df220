// corvane-pluginpics: draws one plug-in's pictures into a folder (made when missing).
//
//   corvane-pluginpics login <folder>      the login dialog's banner and user picture
//   corvane-pluginpics reckoner <folder>   the calculator's bar, title, separator and pages
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "pluginpics.h"

namespace pluginpics {

QFont CjkFont(int pixels, bool bold) {
  QFont f(QStringLiteral("Noto Sans CJK SC"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

bool Save(const QImage& image, const QString& file) {
  if (image.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

}  // namespace pluginpics

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  bool (*draw)(const QString&) = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "login") == 0) draw = pluginpics::DrawLogin;
  if (argc == 3 && std::strcmp(argv[1], "reckoner") == 0) draw = pluginpics::DrawReckoner;
  if (!draw) {
    std::fprintf(stderr, "usage: corvane-pluginpics login|reckoner <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", argv[2]);
    return 1;
  }
  return draw(folder) ? 0 : 1;
}
