#include "font_warmup.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QThread>

namespace desk {

namespace {

// The family the desk's texts and skinned widgets ask for, in plain and bold, and the
// application's default font, which widgets without a font of their own draw in. The text
// holds Chinese and Latin letters, so the fallback lists of both scripts are worked out.
void MeasureDeskFonts() {
  const QString text = QStringLiteral("就绪 Corvane 税务工作台");
  for (const bool bold : {false, true}) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setBold(bold);
    QFontMetrics(font).horizontalAdvance(text);
  }
  QFontMetrics(QFont()).horizontalAdvance(text);
}

}  // namespace

TFontWarmUp::TFontWarmUp() : thread_(QThread::create([this] {
                               MeasureDeskFonts();
                               ran_ = true;
                             })) {
  thread_->setObjectName(QStringLiteral("FontWarmUp"));
  thread_->start();
}

TFontWarmUp::~TFontWarmUp() { Wait(); }

bool TFontWarmUp::Wait() {
  thread_->wait();
  return ran_;
}

}  // namespace desk
