// Reads the font configuration on a thread of its own while the desk is being built.
//
// The first text the desk measures makes Qt read the system's font configuration, list its
// fonts and work out the fallback fonts for Chinese text, which takes longer than building
// the desk window. Those results are shared by all threads, so a thread that asks for the
// desk's font early lets the desk's own first text find them ready. The font engines
// themselves stay per thread: the desk still opens its fonts where it draws.
#pragma once

#include <memory>

class QThread;

namespace desk {

class TFontWarmUp {
 public:
  // Starts the thread; the application object must exist.
  TFontWarmUp();
  // Waits for the thread.
  ~TFontWarmUp();
  TFontWarmUp(const TFontWarmUp&) = delete;
  TFontWarmUp& operator=(const TFontWarmUp&) = delete;

  // Waits until the thread has finished; true when it ran.
  bool Wait();

 private:
  std::unique_ptr<QThread> thread_;
  bool ran_ = false;
};

}  // namespace desk
