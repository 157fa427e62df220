#include "font_warmup.h"

#include <pthread.h>
#include <QFontDatabase>

namespace desk {

namespace {

// Reads the system's font configuration and lists its fonts. Only that: the font engines
// Qt opens for a text are kept per thread, so opening the desk's fonts here would open
// every face a second time (its tables parsed again, its file mapped again) only for this
// thread to throw them away.
void ReadFontConfiguration() { QFontDatabase::families(); }

}  // namespace

TFontWarmUp::TFontWarmUp()
    : thread_([this] {
        pthread_setname_np(pthread_self(), "FontWarmUp");
        ReadFontConfiguration();
        ran_ = true;
      }) {}

TFontWarmUp::~TFontWarmUp() { Wait(); }

bool TFontWarmUp::Wait() {
  if (thread_.joinable()) thread_.join();
  return ran_;
}

}  // namespace desk
