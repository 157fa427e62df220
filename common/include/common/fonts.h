// The fonts the desk's forms and elements ask for by name.
//
// They ask for 宋体 (SimSun), a font of Chinese Windows desktops. Here Noto CJK (or
// WenQuanYi) stands in for it. 宋体 has a single face: its bold is that face drawn thicker.
// The stand-ins ship a bold face of their own, a second font file of several megabytes that
// has to be opened, parsed and mapped before the first bold character is drawn. A 宋体 font
// is therefore held to the regular face, and its bold thickened as it is drawn, as 宋体's
// own bold is.
#pragma once

#include <QFont>
#include <QString>

namespace common {

// Names the stand-ins for 宋体 and SimSun. Calling it again changes nothing.
void InstallFontStandIns();

// A font of the family in the application's default size: for 宋体, held to the regular
// face in every weight; any other family as QFont(family).
QFont DeskFont(const QString& family);

}  // namespace common
