/*
 * Keeps settings files as XML documents whose root element holds one child element per key, read
 * and written by key name. LoadFromFile remembers the file name and parses the file only when
 * something exists under that name. Each Write sets one element's text and then saves the whole
 * document through a file replacement. SysConfig and UserConfig each hand out one object, created
 * and loaded on first use under a shared mutex, and FreeSettings drops both. A file that exists
 * but cannot be parsed leaves its object reading every key as empty and refusing every write, so
 * the file on disk stays as it was.
 */
#include "common/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <QLoggingCategory>
#include <QString>

#include "common/consts.h"
#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

Q_LOGGING_CATEGORY(lcConfig, "corvane.config", QtInfoMsg)

namespace common {
namespace {

constexpr const char* kSaveLocation = "TXmlConfig.Save";

std::string NewDocumentRoot() { return "params"; }

int32_t ParseInteger(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts only '-', so a single leading '+' is skipped; "+-5" keeps its '+' and reads
  // as 0. Any text that is not wholly a base-10 int32 (empty, "12a", out of range) gives 0.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || end != last) return 0;
  return value;
}

double ParseFloat(std::string text) {
  // Only the first comma becomes a decimal point, so "1,5" reads as 1.5 while "1,5,0" fails and
  // gives 0; infinities and NaN also give 0.
  size_t comma = text.find(',');
  if (comma != std::string::npos) text[comma] = '.';
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  double value = 0.0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(value)) return 0.0;
  return value;
}

template <typename T>
std::string NumberText(T value) {
  // to_chars writes the shortest text that reads back as the same value, and 64 characters hold
  // any int32 or double.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

TXmlConfig::TXmlConfig() : doc_(NewDocumentRoot(), "gb2312") {}

TXmlConfig::~TXmlConfig() = default;

void TXmlConfig::LoadFromFile(const std::string& fileName) {
  fileName_ = fileName;
  parsed_ = false;
  unreadable_ = false;
  // The document is reset before anything else, so a missing file or a failed parse leaves an
  // empty document and not the previous file's keys.
  doc_ = TXmlDocument(NewDocumentRoot(), "gb2312");
  // Anything on disk under that name counts as existing: a file that is there but cannot
  // be read must not be replaced by a new document later.
  struct stat st;
  // Nothing on disk is not an error: the object stays a new, parseable document, and the first
  // write creates the file.
  if (::stat(plinth::NativePath(fileName).c_str(), &st) != 0) return;
  try {
    doc_ = TXmlDocument::LoadFromFile(fileName, kMaxFileSize);
    // parsed_ later picks the save format: Compact for a file read from disk, Readable for a
    // document made new here.
    parsed_ = true;
  } catch (...) {
    unreadable_ = true;
    throw;
  }
}

void TXmlConfig::Save() {
  // Set only when an existing file failed to parse; saving would replace that file with a document
  // holding none of its keys.
  if (unreadable_) throw plinth::ETax(SFileFormatError, {fileName_}, kSaveLocation);
  plinth::ReplaceFile(fileName_, doc_.Serialize(parsed_ ? TXmlFormat::Compact : TXmlFormat::Readable), kSaveLocation);
}

TXmlElement TXmlConfig::Root() const { return doc_.Root(); }

// A missing key finds a null handle, which reads as "", so ReadInteger and ReadFloat then give 0.
// Key names match without regard to ASCII case.
std::string TXmlConfig::ReadString(const std::string& name) const { return Root().FirstChild(name).Text(); }

int32_t TXmlConfig::ReadInteger(const std::string& name) const { return ParseInteger(ReadString(name)); }

double TXmlConfig::ReadFloat(const std::string& name) const { return ParseFloat(ReadString(name)); }

// Updates the first element of that name or appends one, then saves at once, so n writes mean n
// full saves of the file.
void TXmlConfig::WriteString(const std::string& name, const std::string& value) {
  if (unreadable_) throw plinth::ETax(SFileFormatError, {fileName_}, kSaveLocation);
  TXmlElement root = Root();
  TXmlElement item = root.FirstChild(name);
  if (!item) item = root.AppendChild(name);
  item.SetText(value);
  Save();
}

void TXmlConfig::WriteInteger(const std::string& name, int32_t value) { WriteString(name, NumberText(value)); }

void TXmlConfig::WriteFloat(const std::string& name, double value) { WriteString(name, NumberText(value)); }

namespace {

std::mutex g_settingsMutex;

// The object is stored before LoadFromFile runs, so when the load throws, the slot stays filled
// and later calls return the same object without loading again.
TXmlConfig& Settings(std::unique_ptr<TXmlConfig>& slot, std::string (*fileName)()) {
  std::lock_guard lock(g_settingsMutex);
  if (!slot) {
    slot = std::make_unique<TXmlConfig>();
    slot->LoadFromFile(fileName());  // a parse error leaves here; the object stays
  }
  return *slot;
}

std::unique_ptr<TXmlConfig> g_sysConfig;
std::unique_ptr<TXmlConfig> g_userConfig;

}  // namespace

TXmlConfig& SysConfig() { return Settings(g_sysConfig, GetSysConfigFile); }

TXmlConfig& UserConfig() {
  try {
    return Settings(g_userConfig, GetUserConfigFile);
  } catch (const std::exception& e) {
    // Only the first call loads, so this is said once. The object reads every key as
    // its default and never writes the file.
    LogFormatError(GetUserConfigFile(), e);
    std::lock_guard lock(g_settingsMutex);
    // The object left by the failed load, reading as empty and refusing writes.
    return *g_userConfig;
  }
}

void LogFormatError(const std::string& fileName, const std::exception& reason) {
  const std::string text =
      plinth::FormatText(SFileFormatError, {plinth::NativePath(fileName)}) + "\r\n" + reason.what();
  qCWarning(lcConfig).noquote() << QString::fromStdString(text);
  TTaxLog::LogOrWarn(text);
}

// An ETax passes on unchanged. Any other error is logged with its detail and replaced by the
// format error naming the file, raised at location.
TXmlDocument LoadStartUpXml(const std::string& fileName, const char* location, size_t maxSize) {
  try {
    return TXmlDocument::LoadFromFile(fileName, maxSize);
  } catch (const plinth::ETax&) {
    throw;  // said in the person's words already
  } catch (const std::exception& e) {
    LogFormatError(fileName, e);
    throw plinth::ETax(SFileFormatError, {plinth::NativePath(fileName)}, location);
  }
}

// The next SysConfig or UserConfig call creates a new object and reads its file again.
void FreeSettings() {
  std::lock_guard lock(g_settingsMutex);
  g_sysConfig.reset();
  g_userConfig.reset();
}

}  // namespace common
