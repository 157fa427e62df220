#include "common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/consts.h"
#include "plinth/ascii.h"
#include "plinth/errors.h"
#include "plinth/fd.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "plinth/ini.h"

Q_LOGGING_CATEGORY(lcIni, "corvane.ini", QtInfoMsg)

namespace common {
namespace {

constexpr size_t kMaxIniFileSize = kIniMaxFileSize;
// A parsed file is trusted by its identity on disk (device, inode, size, times) only when
// it was last changed longer ago than this; a file changed more recently is compared
// byte for byte, as file times may not tell two quick writes apart.
constexpr time_t kSettledSeconds = 3;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void Refuse(const std::string& path, const char* why) {
  qCWarning(lcIni).noquote() << "INI file" << QString::fromStdString(path) << why;
  throw EIniFileException(plinth::FormatText(SFileFormatError, {path}));
}

struct TIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const TIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

TIdentity IdentityOf(const struct stat& st) {
  return TIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The bytes of a regular file of at most kMaxIniFileSize; nullopt when there is no such
// file. A file that cannot be read raises; one above the size is refused as damaged.
std::optional<std::string> ReadBytes(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(st.st_size) > kMaxIniFileSize) Refuse(path, "is larger than allowed");
  // Without waiting: a pipe put in the file's place since the look above is refused.
  const plinth::TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  const int rc = plinth::ReadAll(fd.fd, bytes, kMaxIniFileSize);
  if (rc == EFBIG) Refuse(path, "is larger than allowed");
  if (rc != 0) throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
  return bytes;
}

// The last file parsed for reading, kept so that reading key after key of one file
// parses it once.
struct TParsedFile {
  std::string path;
  TIdentity identity;
  bool settled = false;  // identity alone tells whether the file is unchanged
  plinth::TIniFile ini;
};

std::mutex g_cacheMutex;
std::shared_ptr<const TParsedFile> g_cache;

bool Settled(const struct stat& st) {
  const time_t now = ::time(nullptr);
  return st.st_mtim.tv_sec + kSettledSeconds < now && st.st_ctim.tv_sec + kSettledSeconds < now;
}

// The parsed file; null when it does not exist.
std::shared_ptr<const TParsedFile> Parsed(const std::string& path) {
  std::shared_ptr<const TParsedFile> cached;
  {
    std::lock_guard lock(g_cacheMutex);
    cached = g_cache;
  }
  struct stat st;
  if (cached && cached->path == path && cached->settled && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      IdentityOf(st) == cached->identity)
    return cached;
  auto bytes = ReadBytes(path, st);
  if (!bytes) return nullptr;
  auto file = std::make_shared<TParsedFile>();
  file->path = path;
  file->identity = IdentityOf(st);
  file->settled = Settled(st);
  if (cached && cached->path == path && cached->ini.Bytes() == *bytes)
    file->ini = cached->ini;
  else
    file->ini = plinth::TIniFile(std::move(*bytes));
  std::lock_guard lock(g_cacheMutex);
  g_cache = file;
  return file;
}

void Replace(const std::string& path, const std::string& bytes) {
  if (const int rc = plinth::ReplaceFileContent(path, bytes))
    throw EIniFileException(plinth::WriteFailureText(path, rc));
}

}  // namespace

std::string IniReadString(const std::string& fileName, const std::string& section, const std::string& key) {
  const auto file = Parsed(plinth::NativePath(fileName));
  return file ? file->ini.Value(section, key) : std::string();
}

bool IniSectionExists(const std::string& fileName, const std::string& section) {
  const auto file = Parsed(plinth::NativePath(fileName));
  return file && file->ini.HasSection(section);
}

bool IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (TrimBlanks(fileName).empty()) return false;
  const std::string path = plinth::NativePath(fileName);
  struct stat st;
  const plinth::TIniFile text(ReadBytes(path, st).value_or(std::string()));
  const std::string& old = text.Bytes();
  const auto& lines = text.Lines();
  const std::string crlf = "\r\n";
  const std::string trimmedKey(TrimBlanks(key));
  // Whether a line ends in a line break; a last line may end in nothing or in a lone CR.
  auto endsLine = [&](const plinth::TIniLine& l) {
    return l.eolLength > 0 && old[l.start + l.length + l.eolLength - 1] == '\n';
  };
  auto eol = [&](const plinth::TIniLine& l) { return std::string_view(old).substr(l.start + l.length, l.eolLength); };

  // The file again: the lines before `at` as they were, then `insert`, then the lines from
  // `resume` on; the line before the insert may get a line break it lacked.
  const size_t count = lines.size();
  size_t at = count, resume = count;
  std::string insert;
  std::optional<size_t> breakAfter;  // a line that ends in no line break and gets CR LF

  const size_t found = text.SectionLine(section);
  if (found == plinth::TIniFile::npos) {
    if (count > 0 && !endsLine(lines.back())) breakAfter = count - 1;
    insert =
        text.Encode("[" + std::string(TrimBlanks(section)) + "]") + crlf + text.Encode(trimmedKey + "=" + value) + crlf;
  } else {
    size_t lastContent = found;  // the section's last line that is not blank
    bool replaced = false;
    for (size_t i = found + 1; i < count; ++i) {
      const plinth::TIniLine& l = lines[i];
      if (l.kind == plinth::TIniKind::Section) break;
      if (l.kind == plinth::TIniKind::Entry && plinth::AsciiEqualNoCase(l.name, trimmedKey)) {
        at = i;
        resume = i + 1;
        insert = text.Encode(l.name + "=" + value) + std::string(eol(l));
        replaced = true;
        break;
      }
      if (!TrimBlanks(std::string_view(old).substr(l.start, l.length)).empty()) lastContent = i;
    }
    if (!replaced) {
      if (!endsLine(lines[lastContent])) breakAfter = lastContent;
      at = resume = lastContent + 1;
      insert = text.Encode(trimmedKey + "=" + value) + crlf;
    }
  }

  std::string bytes(old.substr(0, lines.empty() ? old.size() : lines.front().start));  // a byte order mark stays
  bytes.reserve(old.size() + insert.size() + 2);
  auto put = [&](size_t i) {
    bytes += std::string_view(old).substr(lines[i].start, lines[i].length);
    bytes += breakAfter == i ? std::string_view(crlf) : eol(lines[i]);
  };
  for (size_t i = 0; i < at; ++i) put(i);
  bytes += insert;
  for (size_t i = resume; i < count; ++i) put(i);
  Replace(path, bytes);
  return true;
}

}  // namespace common
