#include "common/fonts.h"

#include <QStringList>

namespace common {

namespace {

// The style name of the stand-ins' regular faces. With a style name the font matcher takes
// the face by that name, whatever weight is asked for; a weight above the face's own is
// then drawn thicker.
constexpr const char* kRegularStyle = "Regular";

// Whether the family is 宋体 (also by its Latin name SimSun, in any case).
bool IsSongTi(const QString& family) {
  return family == QStringLiteral("宋体") || family.compare(QLatin1String("SimSun"), Qt::CaseInsensitive) == 0;
}

}  // namespace

void InstallFontStandIns() {
  QFont::insertSubstitutions(QStringLiteral("宋体"),
                             QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                                         QStringLiteral("WenQuanYi Zen Hei")});
  QFont::insertSubstitutions(QStringLiteral("SimSun"),
                             QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
}

QFont DeskFont(const QString& family) {
  QFont font(family);
  if (IsSongTi(family)) font.setStyleName(QLatin1String(kRegularStyle));
  return font;
}

}  // namespace common
