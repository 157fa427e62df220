// The two network tests that the upgrade plug-in makes before and during its downloads.
#pragma once

#include <string>

namespace upgrade {

// Whether the machine has a network connection: an interface other than loopback that is
// up, running and holds an address. When the environment variable CORVANE_NET_STATE names
// a file, that file decides instead ("0" as its first character: offline; anything else,
// or no file: online); the desk's test runs switch the state through it.
bool IsNetConnected();

// Whether the address answers 200 or 302 to a request that bypasses every cache. An
// address without "http://" or "https://" gets "http://" in front. Certificates of https
// addresses are verified; redirects are not followed. Any failure gives false. Blocks the
// calling thread (a job's worker, never a window's) for at most the time-out, less when
// its job is cancelled.
bool CheckUrl(const std::string& address);
// The same, saying why not: unreachable when no answer came, why the person's text.
struct TCheckFailure {
  bool unreachable = false;
  std::string why;
};
bool CheckUrl(const std::string& address, TCheckFailure* failure);

// The time-out of one CheckUrl in milliseconds (connecting and the answer's header).
void SetCheckUrlTimeout(long milliseconds);

}  // namespace upgrade
