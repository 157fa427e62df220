// DownloadUrlToFile: a plain, blocking HTTP(S) download into a file.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "common/uifuncs.h"
#include "plinth/files.h"

namespace common {
namespace {

constexpr const char* kAgent = "Corvane";
// The body is looked at in pieces of this size; a piece counts as text up to its first zero byte.
constexpr size_t kPiece = 1025;
constexpr std::string_view kNotFound = "404 Not Found";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
  int fd = -1;
  long long maxBytes = 0;
  long long written = 0;
  bool tooLong = false;
  bool writeFailed = false;
  bool notFound = false;
  std::string tail;  // the end of the text copy, long enough to find kNotFound across pieces
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t len = size * count;
  // An answer without a length is held to the cap as it arrives.
  if (static_cast<long long>(len) > t->maxBytes - t->written) {
    t->tooLong = true;
    return 0;  // ends the transfer
  }
  t->written += static_cast<long long>(len);
  for (size_t done = 0; done < len;) {
    const ssize_t n = ::write(t->fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->writeFailed = true;
      return 0;  // ends the transfer
    }
    done += static_cast<size_t>(n);
  }
  for (size_t off = 0; off < len && !t->notFound; off += kPiece) {
    std::string_view piece(data + off, std::min(kPiece, len - off));
    if (const size_t zero = piece.find('\0'); zero != std::string_view::npos) piece = piece.substr(0, zero);
    t->tail.append(piece);
    if (t->tail.find(kNotFound) != std::string::npos) t->notFound = true;
    if (t->tail.size() >= kNotFound.size()) t->tail.erase(0, t->tail.size() - (kNotFound.size() - 1));
  }
  return len;
}

// Creates a new, empty file beside target (mode as a fresh file would get it) and returns
// its descriptor and name; -1 when the folder cannot take one.
int CreateTempBeside(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd() & 0xFFFFFF);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool DownloadUrlToFile(const std::string& url, const std::string& fileName, const TDownloadLimits& limits) {
  try {
    if (url.empty() || fileName.empty()) return false;
    GlobalInit();
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) return false;

    const std::string target = plinth::NativePath(fileName);
    std::string temp;
    TTransfer t;
    t.maxBytes = std::max(0LL, limits.maxBytes);
    t.fd = CreateTempBeside(target, temp);
    if (t.fd < 0) return false;

    // Always from the server, never from a cache on the way.
    std::unique_ptr<curl_slist, TSlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that trickles, or never ends, ends the transfer instead of holding the thread;
    // a declared length above the cap fails before any byte is written.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.lowSpeedBytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, limits.lowSpeedSeconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, std::max(1L, limits.totalSeconds));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

    bool complete = rc == CURLE_OK && !t.writeFailed && !t.tooLong && ::fsync(t.fd) == 0;
    if (::close(t.fd) != 0) complete = false;
    if (!complete || ::rename(temp.c_str(), target.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    return status >= 200 && status < 300 && !t.notFound;
  } catch (...) {
    return false;
  }
}

}  // namespace common
