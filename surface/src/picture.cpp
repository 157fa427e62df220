#include "surface/picture.h"

#include <QFileInfo>
#include <QImageReader>

namespace surface {

void UseBuiltInFormat(QImageReader& reader) { reader.setAutoDetectImageFormat(false); }

QImage ReadPictureFile(const QString& path, const char* format) {
  {
    // Without detection Qt does not look at the suffix itself.
    const QByteArray named = *format ? QByteArray(format) : QFileInfo(path).suffix().toLatin1();
    QImageReader reader(path, named);
    UseBuiltInFormat(reader);
    QImage picture = reader.read();
    if (!picture.isNull()) return picture;
  }
  QImageReader reader(path, format);
  return reader.read();
}

}  // namespace surface
