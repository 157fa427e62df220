// Control of the logging component that the channels tests and benchmarks register in
// place of the real one: class LarkSpanLogLib.CSendLog, whose readiness and answers the
// test program sets and whose received texts it reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeSendLogControl {
  // Back to the start: ready, every text answered "#00", nothing received, not holding.
  void (*Reset)();
  // What CanSend answers.
  void (*SetReady)(bool ready);
  // The statuses SendData answers in turn; once they are used up, then.
  void (*SetStatuses)(const std::vector<std::string>& statuses, const std::string& then);
  // A failure code that SendData returns instead of a status (0: none).
  void (*SetFailure)(std::int32_t code);
  // While holding, SendData waits until the hold is released, or until the work of the
  // calling thread is cancelled (plinth::CurrentCancel), as a wait of a real component would.
  void (*Hold)(bool hold);
  // The nth SendData call from now on (counted from 1, as Sent counts) finds the hold set.
  void (*HoldAt)(int n);
  // Whether a SendData call is waiting in a hold now.
  bool (*Holding)();
  // The texts SendData received, in order.
  std::vector<std::string> (*Texts)();
  // The number of SendData calls, SetSendComplete calls and objects made.
  int (*Sent)();
  int (*Completes)();
  int (*Objects)();
  // A descriptor that turns readable whenever any of the above changes (an eventfd; read
  // it to reset it), so that waiters can sleep until the component moves.
  int (*ChangeFd)();
};

// The control of the library at path, which is loaded for it (and stays loaded).
const FakeSendLogControl& FakeSendLogAt(const char* path);
