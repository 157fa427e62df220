#include "common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "common/textcodec.h"
#include "plinth/errors.h"
#include "plinth/files.h"

namespace common {
namespace {

// One line of the file: its bytes without the line end, and the line end as found.
struct TLine {
  std::string bytes;
  std::string eol;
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

TParsed Parse(const TLine& line) {
  TParsed p;
  const std::string text = FromGbk(line.bytes);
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
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// The file's lines; nullopt when the file does not exist. A file that exists but cannot be
// read raises.
std::optional<std::vector<TLine>> ReadLines(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EIniFileException(plinth::FormatText("无法读取文件(%s)", {path}));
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
  }
  ::close(fd);
  std::vector<TLine> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    TLine line;
    if (nl == std::string::npos) {
      line.bytes = bytes.substr(pos);
      pos = bytes.size();
    } else {
      line.bytes = bytes.substr(pos, nl - pos);
      line.eol = "\n";
      pos = nl + 1;
    }
    if (!line.bytes.empty() && line.bytes.back() == '\r') {
      line.bytes.pop_back();
      line.eol = "\r" + line.eol;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether a line ends in a line break; a last line may end in nothing or in a lone CR.
bool EndsLine(const TLine& line) { return !line.eol.empty() && line.eol.back() == '\n'; }

// Index of the first section line of that name, or -1.
long FindSection(const std::vector<TLine>& lines, const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const TParsed p = Parse(lines[i]);
    if (p.kind == TKind::Section && SameName(p.name, section)) return static_cast<long>(i);
  }
  return -1;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto fail = [&](int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw EIniFileException(plinth::FormatText("无法写入文件(%s)", {path}));
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EIniFileException(plinth::FormatText("无法写入文件(%s)", {path}));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(fd);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(fd);
  if (::close(fd) != 0) fail(-1);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(-1);
}

}  // namespace

std::string IniReadString(const std::string& fileName, const std::string& section, const std::string& key) {
  const auto lines = ReadLines(plinth::NativePath(fileName));
  if (!lines) return {};
  const long start = FindSection(*lines, section);
  if (start < 0) return {};
  for (size_t i = static_cast<size_t>(start) + 1; i < lines->size(); ++i) {
    const TParsed p = Parse((*lines)[i]);
    if (p.kind == TKind::Section) break;
    if (p.kind == TKind::Entry && SameName(p.name, key)) return Unquote(p.value);
  }
  return {};
}

bool IniSectionExists(const std::string& fileName, const std::string& section) {
  const auto lines = ReadLines(plinth::NativePath(fileName));
  return lines && FindSection(*lines, section) >= 0;
}

bool IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (TrimBlanks(fileName).empty()) return false;
  const std::string path = plinth::NativePath(fileName);
  std::vector<TLine> lines = ReadLines(path).value_or(std::vector<TLine>{});
  const std::string crlf = "\r\n";
  const std::string trimmedKey(TrimBlanks(key));

  long at = FindSection(lines, section);
  if (at < 0) {
    if (!lines.empty() && !EndsLine(lines.back())) lines.back().eol = crlf;
    lines.push_back({ToGbk("[" + std::string(TrimBlanks(section)) + "]"), crlf});
    lines.push_back({ToGbk(trimmedKey + "=" + value), crlf});
  } else {
    size_t lastContent = static_cast<size_t>(at);  // the section's last line that is not blank
    bool replaced = false;
    for (size_t i = static_cast<size_t>(at) + 1; i < lines.size(); ++i) {
      const TParsed p = Parse(lines[i]);
      if (p.kind == TKind::Section) break;
      if (p.kind == TKind::Entry && SameName(p.name, trimmedKey)) {
        lines[i].bytes = ToGbk(p.name + "=" + value);
        replaced = true;
        break;
      }
      if (!TrimBlanks(lines[i].bytes).empty()) lastContent = i;
    }
    if (!replaced) {
      if (!EndsLine(lines[lastContent])) lines[lastContent].eol = crlf;
      lines.insert(lines.begin() + static_cast<long>(lastContent) + 1, TLine{ToGbk(trimmedKey + "=" + value), crlf});
    }
  }

  std::string bytes;
  for (const TLine& l : lines) bytes += l.bytes + l.eol;
  WriteAll(path, bytes);
  return true;
}

}  // namespace common
