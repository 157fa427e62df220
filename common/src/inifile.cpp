#include "common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/consts.h"
#include "common/textcodec.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

Q_LOGGING_CATEGORY(lcIni, "corvane.ini", QtInfoMsg)

namespace common {
namespace {

constexpr size_t kMaxIniFileSize = kIniMaxFileSize;
// A parsed file is trusted by its identity on disk (device, inode, size, times) only when
// it was last changed longer ago than this; a file changed more recently is compared
// byte for byte, as file times may not tell two quick writes apart.
constexpr time_t kSettledSeconds = 3;

// One line of the file, as offsets into its bytes: the text without the line end, and
// the line end as found.
struct TLine {
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t eolLength = 0;
};

enum class TKind { Other, Section, Entry };

// What a line says, decoded.
struct TParsed {
  TKind kind = TKind::Other;
  std::string name;   // section name or key, trimmed
  std::string value;  // entry value, trimmed
};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() == b.size() && a == b) return true;
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The name in the form that names equal without regard to case share.
std::string Folded(const std::string& name) {
  bool ascii = true;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (!ascii) return QString::fromStdString(name).toCaseFolded().toStdString();
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// The text of a line: ASCII is the same in the Chinese code page.
std::string Decode(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return FromGbk(bytes);
  return std::string(bytes);
}

TParsed Parse(std::string_view bytes) {
  TParsed p;
  if (TrimBlanks(bytes).empty()) return p;
  const std::string text = Decode(bytes);
  std::string_view t = TrimBlanks(text);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    t.remove_prefix(1);
    if (const size_t close = t.find(']'); close != std::string_view::npos) t = t.substr(0, close);
    p.kind = TKind::Section;
    p.name = std::string(TrimBlanks(t));
    return p;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = TKind::Entry;
  p.name = std::string(TrimBlanks(t.substr(0, eq)));
  p.value = std::string(TrimBlanks(t.substr(eq + 1)));
  return p;
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// A file's bytes and lines.
struct TText {
  std::string bytes;
  std::vector<TLine> lines;

  std::string_view Bytes(const TLine& l) const { return std::string_view(bytes).substr(l.start, l.length); }
  std::string_view Eol(const TLine& l) const { return std::string_view(bytes).substr(l.start + l.length, l.eolLength); }
  // Whether a line ends in a line break; a last line may end in nothing or in a lone CR.
  bool EndsLine(const TLine& l) const { return l.eolLength > 0 && bytes[l.start + l.length + l.eolLength - 1] == '\n'; }
};

void SplitLines(TText& text) {
  const std::string& bytes = text.bytes;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t nl = bytes.find('\n', pos);
    TLine line;
    line.start = static_cast<uint32_t>(pos);
    if (nl == std::string::npos) {
      line.length = static_cast<uint32_t>(bytes.size() - pos);
      pos = bytes.size();
    } else {
      line.length = static_cast<uint32_t>(nl - pos);
      line.eolLength = 1;
      pos = nl + 1;
    }
    if (line.length > 0 && bytes[line.start + line.length - 1] == '\r') {
      --line.length;
      ++line.eolLength;
    }
    text.lines.push_back(line);
  }
}

// What a file says, for lookups: the first section of each name with its entries.
struct TSection {
  size_t line = 0;                                             // index of the section's line
  std::vector<std::pair<std::string, std::string>> entries;    // key and value as parsed, in order
  std::unordered_map<std::string, std::vector<size_t>> byKey;  // folded key: entries in order
};

struct TIndex {
  std::vector<TSection> sections;                               // in file order
  std::unordered_map<std::string, std::vector<size_t>> byName;  // folded name: section lines' sections in order
  std::vector<std::string> names;                               // each section's name as parsed

  const TSection* Find(const std::string& section) const {
    const auto it = byName.find(Folded(section));
    if (it == byName.end()) return nullptr;
    for (size_t i : it->second)
      if (SameName(names[i], section)) return &sections[i];
    return nullptr;
  }
};

TIndex BuildIndex(const TText& text) {
  TIndex index;
  TSection* current = nullptr;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    TParsed p = Parse(text.Bytes(text.lines[i]));
    if (p.kind == TKind::Section) {
      index.byName[Folded(p.name)].push_back(index.sections.size());
      index.names.push_back(p.name);
      index.sections.push_back(TSection{i, {}, {}});
      current = &index.sections.back();
    } else if (p.kind == TKind::Entry && current) {
      current->byKey[Folded(p.name)].push_back(current->entries.size());
      current->entries.emplace_back(std::move(p.name), std::move(p.value));
    }
  }
  return index;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxIniFileSize) {
      ::close(fd);
      Refuse(path, "is larger than allowed");
    }
  }
  ::close(fd);
  return bytes;
}

// The file's lines; nullopt when the file does not exist.
std::optional<TText> ReadText(const std::string& path) {
  struct stat st;
  auto bytes = ReadBytes(path, st);
  if (!bytes) return std::nullopt;
  TText text;
  text.bytes = std::move(*bytes);
  SplitLines(text);
  return text;
}

// The last file parsed for reading, kept so that reading key after key of one file
// parses it once.
struct TParsedFile {
  std::string path;
  TIdentity identity;
  bool settled = false;  // identity alone tells whether the file is unchanged
  std::string bytes;
  TIndex index;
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
  if (cached && cached->path == path && cached->bytes == *bytes) {
    file->bytes = cached->bytes;
    file->index = cached->index;
  } else {
    TText text;
    text.bytes = std::move(*bytes);
    SplitLines(text);
    file->index = BuildIndex(text);
    file->bytes = std::move(text.bytes);
  }
  std::lock_guard lock(g_cacheMutex);
  g_cache = file;
  return file;
}

// Index of the first section line of that name, or -1.
long FindSection(const TText& text, const std::string& section) {
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const TParsed p = Parse(text.Bytes(text.lines[i]));
    if (p.kind == TKind::Section && SameName(p.name, section)) return static_cast<long>(i);
  }
  return -1;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  if (const int rc = plinth::ReplaceFileContent(path, bytes))
    throw EIniFileException(plinth::WriteFailureText(path, rc));
}

}  // namespace

std::string IniReadString(const std::string& fileName, const std::string& section, const std::string& key) {
  const auto file = Parsed(plinth::NativePath(fileName));
  if (!file) return {};
  const TSection* s = file->index.Find(section);
  if (!s) return {};
  const auto it = s->byKey.find(Folded(key));
  if (it == s->byKey.end()) return {};
  for (size_t i : it->second)
    if (SameName(s->entries[i].first, key)) return Unquote(s->entries[i].second);
  return {};
}

bool IniSectionExists(const std::string& fileName, const std::string& section) {
  const auto file = Parsed(plinth::NativePath(fileName));
  return file && file->index.Find(section) != nullptr;
}

bool IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (TrimBlanks(fileName).empty()) return false;
  const std::string path = plinth::NativePath(fileName);
  TText text = ReadText(path).value_or(TText{});
  const std::string crlf = "\r\n";
  const std::string trimmedKey(TrimBlanks(key));

  // The file again: the lines before `at` as they were, then `insert`, then the lines from
  // `resume` on; the line before the insert may get a line break it lacked.
  const size_t count = text.lines.size();
  size_t at = count, resume = count;
  std::string insert;
  std::optional<size_t> breakAfter;  // a line that ends in no line break and gets CR LF

  const long found = FindSection(text, section);
  if (found < 0) {
    if (count > 0 && !text.EndsLine(text.lines.back())) breakAfter = count - 1;
    insert = ToGbk("[" + std::string(TrimBlanks(section)) + "]") + crlf + ToGbk(trimmedKey + "=" + value) + crlf;
  } else {
    size_t lastContent = static_cast<size_t>(found);  // the section's last line that is not blank
    bool replaced = false;
    for (size_t i = static_cast<size_t>(found) + 1; i < count; ++i) {
      const TParsed p = Parse(text.Bytes(text.lines[i]));
      if (p.kind == TKind::Section) break;
      if (p.kind == TKind::Entry && SameName(p.name, trimmedKey)) {
        at = i;
        resume = i + 1;
        insert = ToGbk(p.name + "=" + value) + std::string(text.Eol(text.lines[i]));
        replaced = true;
        break;
      }
      if (!TrimBlanks(text.Bytes(text.lines[i])).empty()) lastContent = i;
    }
    if (!replaced) {
      if (!text.EndsLine(text.lines[lastContent])) breakAfter = lastContent;
      at = resume = lastContent + 1;
      insert = ToGbk(trimmedKey + "=" + value) + crlf;
    }
  }

  std::string bytes;
  bytes.reserve(text.bytes.size() + insert.size() + 2);
  auto put = [&](size_t i) {
    bytes += text.Bytes(text.lines[i]);
    bytes += breakAfter == i ? std::string_view(crlf) : text.Eol(text.lines[i]);
  };
  for (size_t i = 0; i < at; ++i) put(i);
  bytes += insert;
  for (size_t i = resume; i < count; ++i) put(i);
  WriteAll(path, bytes);
  return true;
}

}  // namespace common
