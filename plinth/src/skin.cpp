#include "plinth/skin.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

#include "plinth/files.h"

Q_DECLARE_LOGGING_CATEGORY(lcPlinth)

namespace plinth {

namespace {
// The largest skin file read: a style sheet of a few kilobytes. A larger one is refused
// like an unreadable one.
constexpr qint64 kMaxSkinFileSize = 1024 * 1024;
}  // namespace

TdmSkin* Skin = nullptr;

TdmSkin::TdmSkin(QObject* owner) : QObject(owner) {
  setObjectName("dmSkin");
  Skin = this;
}

TdmSkin::~TdmSkin() {
  if (Skin == this) Skin = nullptr;
}

bool TdmSkin::SetSkinFile(const QString& path) {
  file_ = path;
  QFile f(QString::fromStdString(NativePath(path.toStdString())));
  if (!f.open(QIODevice::ReadOnly)) {
    qCWarning(lcPlinth).noquote() << "skin file" << path << "cannot be read; the default look stays";
    return false;
  }
  if (f.size() > kMaxSkinFileSize) {
    qCWarning(lcPlinth).noquote() << "skin file" << path << "is larger than" << kMaxSkinFileSize
                                  << "bytes; the default look stays";
    return false;
  }
  const QByteArray bytes = f.read(kMaxSkinFileSize + 1);  // the file may grow meanwhile
  if (bytes.size() > kMaxSkinFileSize) return false;
  const QString sheet = QString::fromUtf8(bytes);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(sheet);
    return true;
  }
  return false;
}

}  // namespace plinth
