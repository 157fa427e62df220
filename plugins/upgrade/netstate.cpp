/*
 * Implements the two network tests: IsNetConnected reads an override file or scans the interface
 * list, and CheckUrl makes one header-only request whose time-out is shared through an atomic that
 * SetCheckUrlTimeout sets.
 */
#include "netstate.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "net/transport.h"
#include "plinth/ascii.h"

namespace upgrade {
namespace {

// Atomic so that SetCheckUrlTimeout and a CheckUrl running on a worker can touch it without a
// lock.
std::atomic<long> g_checkTimeoutMs{10000};

bool HasScheme(const std::string& address) {
  // Lowered first, so a scheme written in any case counts.
  const std::string lower = plinth::AsciiLowered(address);
  return lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos;
}

}  // namespace

bool IsNetConnected() {
  if (const char* stateFile = std::getenv("CORVANE_NET_STATE"); stateFile && *stateFile) {
    FILE* f = std::fopen(stateFile, "rbe");
    if (!f) return true;
    const int c = std::fgetc(f);
    std::fclose(f);
    // An empty file gives EOF, which is not '0', so it counts as online.
    return c != '0';
  }
  ifaddrs* list = nullptr;
  // Without an interface list, the machine counts as offline.
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* i = list; i && !connected; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK) || !i->ifa_addr) continue;
    const int family = i->ifa_addr->sa_family;
    connected = family == AF_INET || family == AF_INET6;
  }
  ::freeifaddrs(list);
  return connected;
}

bool CheckUrl(const std::string& address) { return CheckUrl(address, nullptr); }

bool CheckUrl(const std::string& address, TCheckFailure* failure) {
  try {
    const std::string url = HasScheme(address) ? address : "http://" + address;
    net::TTransfer transfer(url);
    const long timeout = g_checkTimeoutMs.load();
    transfer.SetUserAgent("InetURL:/1.0");
    transfer.AddHeader("Cache-Control: no-cache");
    transfer.AddHeader("Pragma: no-cache");
    transfer.SetFollowRedirects(false);
    transfer.SetConnectTimeoutMs(timeout);
    transfer.SetTimeoutMs(timeout);
    // The body is not wanted: the answer's header ends the transfer.
    transfer.onResponse = [](const net::TResponse&) { return false; };
    net::TResult result = transfer.Perform();
    // Stopped is the end that onResponse's false causes once the header arrives, so it is not a
    // failure; a cancelled transfer is the one failure not marked unreachable.
    if (!result.Ok() && result.failure != net::TFailure::Stopped) {
      if (failure) *failure = {result.failure != net::TFailure::Cancelled, net::FailureText(result)};
      return false;
    }
    // 302 is accepted because redirects are not followed, so the redirect itself is the answer.
    if (result.status == 200 || result.status == 302) return true;
    result.failure = net::TFailure::None;
    if (failure) *failure = {false, net::FailureText(result)};
    // A status with no text of its own still gives a reason, such as one naming HTTP 404.
    if (failure && failure->why.empty()) failure->why = "服务器答复了HTTP " + std::to_string(result.status);
    return false;
  } catch (...) {
    if (failure) *failure = {false, "检查失败"};
    return false;
  }
}

// Zero or a negative value restores the 10000 ms default.
void SetCheckUrlTimeout(long milliseconds) { g_checkTimeoutMs = milliseconds > 0 ? milliseconds : 10000; }

}  // namespace upgrade
