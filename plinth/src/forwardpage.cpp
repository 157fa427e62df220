#include "plinth/forwardpage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "plinth/errors.h"
#include "plinth/fd.h"
#include "plinth/filewrite.h"

namespace plinth {
namespace {

constexpr const char* kLocation = "WriteForwardingPage(AAddress: string)";
constexpr std::string_view kPagePrefix = "page-";

// The pages this process wrote, removed when it ends.
class TWrittenPages {
 public:
  ~TWrittenPages() {
    for (const std::string& page : pages_) ::unlink(page.c_str());
  }
  // Writers hold Mutex() while they write and add their page.
  std::mutex& Mutex() { return mutex_; }
  void Add(const std::string& page) { pages_.push_back(page); }

 private:
  std::mutex mutex_;
  std::vector<std::string> pages_;
};

TWrittenPages& WrittenPages() {
  static TWrittenPages pages;
  return pages;
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The page: a refresh that sends the browser on at once, and a link for a browser that
// does not follow refreshes.
std::string PageText(const std::string& address) {
  const std::string target = HtmlEscaped(address);
  // clang-format off
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n"
         "<title>正在打开网页</title></head>\n"
         "<body><a href=\"" + target + "\">正在打开网页，请稍候...</a></body></html>\n";
  // clang-format on
}

// "page-<pid>-<random>.html": the writer's process id, so that a page whose writer no
// longer runs is known.
bool PageWriter(const std::string& name, long long& pid) {
  if (name.compare(0, kPagePrefix.size(), kPagePrefix) != 0) return false;
  char* end = nullptr;
  pid = std::strtoll(name.c_str() + kPagePrefix.size(), &end, 10);
  return pid > 0 && end && *end == '-';
}

// Removes the pages of writers that ended without removing theirs.
void RemoveLeftPages(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    long long pid = 0;
    const std::string name = entry->d_name;
    if (!PageWriter(name, pid) || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

std::string RandomPart() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 12; ++i) out += kDigits[device() % (sizeof kDigits - 1)];
  return out;
}

[[noreturn]] void Refuse(const std::string& message) { throw ETax(message, kLocation); }

// Makes the folder when missing and checks that it is private: a folder (not a link) of
// this user that nobody else may enter.
void MakePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    Refuse("无法建立临时网页的文件夹(" + folder + ")：" + FileErrorCause(errno));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) Refuse("无法建立临时网页的文件夹(" + folder + ")：" + FileErrorCause(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    Refuse("临时网页的文件夹(" + folder + ")不是当前用户私有的，不能使用");
}

}  // namespace

std::string ForwardingPageFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      std::string folder = runtime;
      if (folder.back() != '/') folder += '/';
      return folder + "corvane-pages/";
    }
  }
  return "/tmp/corvane-pages-" + std::to_string(::geteuid()) + "/";
}

std::string WriteForwardingPage(const std::string& address) {
  const std::string folder = ForwardingPageFolder();
  std::lock_guard lock(WrittenPages().Mutex());
  MakePrivateFolder(folder.substr(0, folder.size() - 1));
  RemoveLeftPages(folder);
  std::string page;
  int fd = -EEXIST;
  for (int attempt = 0; attempt < 8 && fd == -EEXIST; ++attempt) {
    page = folder + std::string(kPagePrefix) + std::to_string(::getpid()) + "-" + RandomPart() + ".html";
    fd = OpenForWriting(page, kOpenExclusive, 0600);
  }
  if (fd < 0) Refuse(WriteFailureText(page, -fd));
  const std::string text = PageText(address);
  int error = WriteAll(fd, text.data(), text.size());
  if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
  if (error) {
    ::unlink(page.c_str());
    Refuse(WriteFailureText(page, error));
  }
  WrittenPages().Add(page);
  return page;
}

}  // namespace plinth
