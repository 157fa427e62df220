#pragma once
// Reading pictures without waking Qt's image plug-ins.
//
// Asked to detect a picture's format, Qt loads every image plug-in it finds (GIF, ICO,
// JPEG with libjpeg, ...) and asks each whether it can read the picture, even when the
// format is one Qt reads itself. The desk's pictures are PNG and BMP files, which Qt reads
// without plug-ins: these readers try the format the caller or the file's suffix names
// first, and only a picture that is not what it claims to be goes through the plug-ins, as
// before.

#include <QImage>
#include <QString>

class QImageReader;

namespace surface {

// The picture in the file, or a null image when it cannot be read. format names the
// expected format ("png", "bmp"); empty takes it from the file's suffix.
QImage ReadPictureFile(const QString& path, const char* format = "");

// Readers as QImageReader's own, told not to look beyond the named format; see above.
void UseBuiltInFormat(QImageReader& reader);

}  // namespace surface
