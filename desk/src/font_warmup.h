// Reads the font configuration on a thread of its own while the desk is being built.
// A start-up preload, not a person's wait: nothing is reported back, the desk waits for the
// thread before it goes on (Wait), so it is a plain thread owned and joined here, not a job.
//
// The first text the desk measures makes Qt read the system's font configuration and list
// its fonts, which takes about as long as building the desk window. Those results are
// shared by all threads, so a thread that reads them early lets the desk's own first text
// find them ready. The font engines themselves stay per thread: the desk opens its fonts
// where it draws.
#pragma once

#include <thread>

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
  bool ran_ = false;     // written by the thread, read after it is joined
  std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace desk
