/*
 * Finds files on disk for names written Windows-style: backslashes become "/", and components that
 * do not exist as spelled are matched without regard to case against their folder's entries. The
 * program folder is worked out once from /proc/self/exe and cached under a mutex, and
 * SetProgramDir can replace it. ProgramFile resolves names with a slash against that folder and
 * searches PATH for bare ones.
 */
#include "plinth/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace plinth {
namespace {

std::mutex g_dirMutex;
std::string g_programDir;

std::string RealProgramDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  std::string exe(buf.data(), static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of folder dir whose name equals name without regard to case, or "".
std::string MatchEntry(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    // When several entries differ only in case, the first match in readdir order wins.
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string ProgramDir() {
  std::lock_guard lock(g_dirMutex);
  // An empty cache means not computed yet; RealProgramDir never returns "", so afterwards the
  // cached value is reused.
  if (g_programDir.empty()) g_programDir = RealProgramDir();
  return g_programDir;
}

void SetProgramDir(const std::string& dir) {
  std::lock_guard lock(g_dirMutex);
  if (dir.empty()) {
    g_programDir = RealProgramDir();
  } else {
    g_programDir = dir;
    for (auto& c : g_programDir)
      if (c == '\\') c = '/';
    // A trailing slash is added so that ProgramDir() + name joins correctly, e.g. "C:\app" becomes
    // "C:/app/".
    if (g_programDir.back() != '/') g_programDir += '/';
  }
}

std::string NativePath(const std::string& name) {
  std::string path = name;
  for (auto& c : path)
    if (c == '\\') c = '/';
  // A path that exists as written, with its slashes normalized, is returned without scanning any
  // folder.
  if (path.empty() || Exists(path)) return path;

  // Walk the components, replacing each one that does not exist by its case-blind match.
  std::string done = path[0] == '/' ? "/" : "";
  size_t pos = done.size();
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    std::string rest = next < path.size() ? path.substr(next) : "";
    // Existing components, ".", ".." and the empty parts left by doubled slashes are kept as
    // written.
    if (!part.empty() && part != "." && part != ".." && !Exists(done + part)) {
      std::string match = MatchEntry(done.empty() ? "." : done, part);
      if (match.empty()) return done + part + rest;  // nothing on disk: keep the rest as given
      part = match;
    }
    done += part;
    if (next < path.size()) done += '/';
    pos = next + 1;
  }
  // E.g. "config/webrelay.ini", with a folder Config holding Webrelay.ini, yields
  // "Config/Webrelay.ini".
  return done;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(NativePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& name) {
  struct stat st;
  return ::stat(NativePath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFile(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is a path: an absolute one goes to NativePath as given, and any other is
  // taken relative to the program folder.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return NativePath(name.front() == '/' ? name : ProgramDir() + name);
  // A bare name: the first executable file of that name in a folder of PATH.
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // Empty PATH entries are skipped rather than taken as the current folder.
    if (!folder.empty()) {
      const std::string file = folder + "/" + name;
      struct stat st;
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace plinth
