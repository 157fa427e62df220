// The skin module: applies a Qt style sheet to the whole application.
#pragma once

#include <QObject>
#include <QString>

#include "plinth/export.h"

namespace plinth {

class PLINTH_API TdmSkin : public QObject {
  Q_OBJECT
 public:
  explicit TdmSkin(QObject* owner = nullptr);
  ~TdmSkin() override;
  // Reads the file as a style sheet and applies it. A missing or unreadable file is
  // logged and leaves the current look; returns whether the sheet was applied.
  bool SetSkinFile(const QString& path);
  const QString& SkinFile() const { return file_; }

 private:
  QString file_;
};

// The skin module the desk created, or null.
PLINTH_API extern TdmSkin* Skin;

}  // namespace plinth
