// corvane-pluginpics: draws the plug-ins' pictures at build time, each set into the folder
// given for it.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

namespace pluginpics {

// The CJK face the pictures' texts are drawn in, at a size in pixels.
QFont CjkFont(int pixels, bool bold);
// Writes the picture as PNG; false (and a line on the standard error) when it cannot.
bool Save(const QImage& image, const QString& file);

// The login dialog's pictures (Plugins/Login/Pictures/).
bool DrawLogin(const QString& folder);
// The calculator's pictures (Plugins/Zazevu/pic/).
bool DrawReckoner(const QString& folder);

}  // namespace pluginpics
