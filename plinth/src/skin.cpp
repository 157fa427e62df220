#include "plinth/skin.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

#include "plinth/files.h"

Q_DECLARE_LOGGING_CATEGORY(lcPlinth)

namespace plinth {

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
  const QString sheet = QString::fromUtf8(f.readAll());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(sheet);
    return true;
  }
  return false;
}

}  // namespace plinth
