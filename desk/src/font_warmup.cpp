#include "font_warmup.h"

#include <QFontDatabase>
#include <QThread>

namespace desk {

namespace {

// Reads the system's font configuration and lists its fonts. Only that: the font engines
// Qt opens for a text are kept per thread, so opening the desk's fonts here would open
// every face a second time (its tables parsed again, its file mapped again) only for this
// thread to throw them away.
void ReadFontConfiguration() { QFontDatabase::families(); }

}  // namespace

TFontWarmUp::TFontWarmUp()
    : thread_(QThread::create([this] {
        ReadFontConfiguration();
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
