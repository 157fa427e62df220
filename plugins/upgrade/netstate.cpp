#include "netstate.h"

#include <curl/curl.h>

#include <QNetworkInterface>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "plinth/files.h"

namespace upgrade {
namespace {

std::atomic<long> g_checkTimeoutMs{10000};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body is not wanted: the first bytes of it end the transfer.
size_t DropBody(char*, size_t, size_t, void*) { return 0; }

bool HasScheme(const std::string& address) {
  std::string lower = address;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos;
}

}  // namespace

bool IsNetConnected() {
  if (const char* stateFile = std::getenv("CORVANE_NET_STATE"); stateFile && *stateFile) {
    FILE* f = std::fopen(stateFile, "rb");
    if (!f) return true;
    const int c = std::fgetc(f);
    std::fclose(f);
    return c != '0';
  }
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& i : interfaces) {
    const auto flags = i.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
    if (flags & QNetworkInterface::IsLoopBack) continue;
    if (!i.addressEntries().isEmpty()) return true;
  }
  return false;
}

bool CheckUrl(const std::string& address) {
  try {
    const std::string url = HasScheme(address) ? address : "http://" + address;
    GlobalInit();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    CURL* c = curl.get();
    const long timeout = g_checkTimeoutMs.load();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "InetURL:/1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DropBody);
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // Ending the transfer at the body is the normal way out here.
    if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 || status == 302;
  } catch (...) {
    return false;
  }
}

void SetCheckUrlTimeout(long milliseconds) { g_checkTimeoutMs = milliseconds > 0 ? milliseconds : 10000; }

}  // namespace upgrade
