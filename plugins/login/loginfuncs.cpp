/*
 * Helpers for the login plug-in: the plug-in's folders, an e-mail check, gradient painting, the
 * service settings file and the remembered-user file. The remembered-user file is read whole and
 * parsed. If that fails, MoveAside renames it with ".bad" and the list starts anew. RememberUser
 * either rewrites the loaded document, with the user put first in UserList and named as LastUser,
 * or builds a fresh one. SaveUserFile turns the document back into bytes for its declared encoding
 * and replaces the file through WriteFileAtomically.
 */
#include "loginfuncs.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/log.h"
#include "common/route.h"
#include "plinth/ascii.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace portway {

namespace {

constexpr const char* kUserFileName = "Portway.xml";
constexpr const char* kServiceFileName = "larkspan.xml";
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

bool SameText(std::string_view a, std::string_view b) { return plinth::AsciiEqualNoCase(a, b); }

bool IsUtf8Name(std::string_view enc) { return SameText(enc, "utf-8") || SameText(enc, "utf8"); }
bool IsGbName(std::string_view enc) {
  return SameText(enc, "gb2312") || SameText(enc, "gbk") || SameText(enc, "gb18030");
}

// Writes to the monthly log; a log that cannot be written is no reason to fail the caller.
void LogNote(const std::string& text) noexcept { common::TTaxLog::LogOrWarn(text); }

// Reads in 64 KiB blocks. The loop body also runs for the last partial block, since read fails
// there while gcount is above zero. A total of exactly maxSize passes, and one byte more throws.
// End of file ends the loop quietly, but a stream error (bad) throws.
std::string ReadWholeFile(const std::string& path, std::size_t maxSize) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw common::EXmlError("cannot open \"" + path + "\": " + std::strerror(errno));
  std::string bytes;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxSize) throw common::EXmlError("\"" + path + "\" is too large");
  }
  if (in.bad()) throw common::EXmlError("cannot read \"" + path + "\"");
  return bytes;
}

// Replaces the file with bytes, readable and writable by the owner only.
void WriteFileAtomically(const std::string& name, const std::string& bytes) {
  if (const int rc = plinth::ReplaceFileContent(name, bytes, {.mode = 0600, .forceMode = true}))
    throw std::runtime_error(plinth::WriteFailureText(plinth::NativePath(name), rc));
}

// The remembered-user file as read, with what decides how it is written back.
struct TUserFile {
  common::TXmlDocument doc;
  bool bom = false;  // started with a UTF-8 byte-order mark
};

// A remembered-user file that cannot be used is kept for a look under another name, and
// the list starts anew.
void MoveAside(const std::string& reason) {
  const std::string path = plinth::NativePath(RememberedUserFile());
  const std::string aside = path + ".bad";
  // If the rename fails the file stays where it is, so the next load meets the same file again.
  if (::rename(path.c_str(), aside.c_str()) == 0)
    LogNote("记住的用户文件无法使用，已改名为" + aside + ": " + reason);
  else
    LogNote("记住的用户文件无法使用: " + reason);
}

// A missing file and an unusable one both give nullopt, so callers cannot tell them apart; only
// the unusable one is logged and moved aside.
std::optional<TUserFile> LoadUserFile() {
  const std::string name = RememberedUserFile();
  if (!plinth::FileExists(name)) return std::nullopt;
  const std::string path = plinth::NativePath(name);
  try {
    std::string bytes = ReadWholeFile(path, common::TXmlDocument::kDefaultMaxSize);
    // Recorded so that SaveUserFile writes the byte-order mark back.
    const bool bom = bytes.starts_with(kUtf8Bom);
    return TUserFile{common::TXmlDocument::Parse(bytes, common::TXmlDocument::kDefaultMaxSize, path), bom};
  } catch (const std::exception& e) {
    MoveAside(e.what());
    return std::nullopt;
  }
}

void SaveUserFile(const TUserFile& file) {
  const std::string enc = file.doc.Encoding();
  std::string bytes;
  // A byte-order mark wins over the declaration. For example, a file with a mark that declares
  // "gbk" is written back as UTF-8 declared "UTF-8". A declared UTF-8 name keeps its own spelling.
  // GB names use Serialize's default encoding.
  if (file.bom || IsUtf8Name(enc))
    bytes = (file.bom ? std::string(kUtf8Bom) : std::string()) +
            file.doc.Serialize(common::TXmlFormat::Readable, IsUtf8Name(enc) ? enc : std::string("UTF-8"));
  else if (IsGbName(enc))
    bytes = file.doc.Serialize(common::TXmlFormat::Readable);
  else  // an encoding we cannot write: UTF-8 under its own declaration keeps the text intact
    bytes = file.doc.Serialize(common::TXmlFormat::Readable, "UTF-8");
  WriteFileAtomically(RememberedUserFile(), bytes);
}

// A copy of an element with everything the document wrapper shows of it.
struct TElementCopy {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<TElementCopy> children;
};

// Deep copy, made recursively. PutUserInFront needs it because it clears the list before appending
// the entries again.
TElementCopy CopyOf(const common::TXmlElement& e) {
  TElementCopy c{e.Name(), e.Attributes(), e.Text(), {}};
  for (const common::TXmlElement& child : e.Children()) c.children.push_back(CopyOf(child));
  return c;
}

void AppendCopy(common::TXmlElement parent, const TElementCopy& c) {
  common::TXmlElement e = parent.AppendChild(c.name);
  for (const auto& [name, value] : c.attributes) e.SetAttribute(name, value);
  if (!c.text.empty()) e.SetText(c.text);
  for (const TElementCopy& child : c.children) AppendCopy(e, child);
}

void AppendUser(common::TXmlElement list, const std::string& userName) {
  common::TXmlElement user = list.AppendChild("User");
  user.AppendChild("Name").SetText(userName);
  user.AppendChild("LoginTime")
      .SetText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString());
  user.AppendChild("PicPath");
}

// Makes the user the first child of the list, dropping the first earlier entry of the
// same name (compared exactly).
void PutUserInFront(common::TXmlElement list, const std::string& userName) {
  // Example: list [alice, bob, alice] and user alice. The first alice is dropped and bob and the
  // second alice are kept, so the result is [alice with a new LoginTime, bob, alice].
  std::vector<TElementCopy> kept;
  bool removed = false;
  for (const common::TXmlElement& child : list.Children()) {
    if (!removed && child.FirstChild("Name").Text() == userName) {
      removed = true;
      continue;
    }
    kept.push_back(CopyOf(child));
  }
  // The copies must already be taken here, since SetText("") removes the children they were read
  // from.
  list.SetText("");  // drops every child
  AppendUser(list, userName);
  for (const TElementCopy& c : kept) AppendCopy(list, c);
}

// Searches depth-first, each child before its siblings, and compares names case-insensitively. The
// parent itself is never matched, and an empty element comes back when nothing is found.
common::TXmlElement FindBelow(const common::TXmlElement& parent, std::string_view name) {
  for (const common::TXmlElement& child : parent.Children()) {
    if (SameText(child.Name(), name)) return child;
    if (common::TXmlElement found = FindBelow(child, name)) return found;
  }
  return {};
}

// The pattern of an e-mail address; matched anywhere in a text.
constexpr const char* kEmailPattern = R"(\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)";

}  // namespace

// Gives an empty string when the folder is missing, and RememberedUserFile is then just the bare
// file name.
std::string GetLoginPath() {
  const std::string folder = common::GetAppPath() + "Plugins/Login/";
  return plinth::DirExists(folder) ? plinth::NativePath(folder) : std::string();
}

std::string GetLoginPicturesPath() {
  const std::string folder = common::GetAppPath() + "Plugins/Login/Pictures/";
  return plinth::DirExists(folder) ? plinth::NativePath(folder) : std::string();
}

bool IsEmailAddress(const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kEmailPattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr),
      pcre2_code_free);
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)> context(pcre2_match_context_create(nullptr),
                                                                               pcre2_match_context_free);
  if (!match || !context) return false;
  // Bounds the backtracking that a long text of near-addresses could cause.
  pcre2_set_match_limit(context.get(), 1'000'000);
  const int rc =
      pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), context.get());
  return rc >= 0;
}

void SplitColour(TColor colour, int& red, int& green, int& blue) {
  const QColor c = surface::ColorToQColor(colour);
  red = c.red();
  green = c.green();
  blue = c.blue();
}

// Direction 0 runs the gradient left to right and any other value runs it top to bottom. Example:
// a 100×20 rect at 0,0 with direction 0 goes from (0,0) to (100,0). The colours pass through
// SplitColour, so only red, green and blue reach the gradient.
void GradientFillRect(QPainter& canvas, const QRect& rect, TColor colour1, TColor colour2, int direction) {
  if (rect.isEmpty()) return;
  int r1, g1, b1, r2, g2, b2;
  SplitColour(colour1, r1, g1, b1);
  SplitColour(colour2, r2, g2, b2);
  const QPointF start(rect.left(), rect.top());
  const QPointF end = direction == 0 ? QPointF(rect.left() + rect.width(), rect.top())
                                     : QPointF(rect.left(), rect.top() + rect.height());
  QLinearGradient gradient(start, end);
  gradient.setColorAt(0, QColor(r1, g1, b1));
  gradient.setColorAt(1, QColor(r2, g2, b2));
  canvas.fillRect(rect, gradient);
}

std::string ServiceSettingsFile() { return common::GetConfigPath() + kServiceFileName; }

// Gives an empty string when the settings file is missing. The "SoureId" node is looked for at any
// depth below the root, with case ignored.
std::string ReadSourceId() {
  const std::string file = ServiceSettingsFile();
  if (!plinth::FileExists(file)) return {};
  const common::TXmlDocument doc = common::TXmlDocument::LoadFromFile(file);
  return FindBelow(doc.Root(), "SoureId").Text();
}

// Unlike ReadSourceId, a missing file throws here. Only a direct child of the root is read. Only
// the first "\yu" becomes "&", so "a\yub\yuc" gives "a&b\yuc".
std::string ReadServiceSetting(const std::string& node) {
  const std::string file = ServiceSettingsFile();
  if (!plinth::FileExists(file)) throw std::runtime_error(plinth::FormatText("配置文件(%s)不存在", {file}));
  const common::TXmlDocument doc = common::TXmlDocument::LoadFromFile(file);
  const common::TXmlElement element = doc.Root().FirstChild(node);
  if (!element) return {};
  std::string text = element.Text();
  const std::size_t mark = text.find("\\yu");
  if (mark != std::string::npos) text.replace(mark, 3, "&");
  return text;
}

std::string NotWebAddressMessage(const std::string& address) {
  return plinth::FormatText("网页地址(%s)不是http或https地址，不能打开", {address});
}

std::string RememberedUserFile() { return GetLoginPath() + kUserFileName; }

std::optional<common::TXmlDocument> LoadRememberedUsers() {
  std::optional<TUserFile> file = LoadUserFile();
  if (!file) return std::nullopt;
  return std::move(file->doc);
}

// Empty when the file is missing or unusable, or when it has no LastUser name.
std::string GetLastUser() {
  const std::optional<common::TXmlDocument> doc = LoadRememberedUsers();
  if (!doc) return {};
  return doc->Root().FirstChild("LastUser").FirstChild("Name").Text();
}

void RememberUser(const std::string& userName) {
  if (userName.empty()) return;
  // The given name is compared with the lowered last user. If the last user is "Bob", then "bob"
  // is skipped, but "Bob" is rewritten, since "Bob" differs from "bob".
  if (userName == plinth::AsciiLowered(GetLastUser())) return;

  if (std::optional<TUserFile> file = LoadUserFile()) {
    common::TXmlElement root = file->doc.Root();
    // The name is set only when a LastUser element exists; none is added to a loaded file.
    if (common::TXmlElement last = root.FirstChild("LastUser")) {
      common::TXmlElement name = last.FirstChild("Name");
      if (!name) name = last.AppendChild("Name");
      name.SetText(userName);
    }
    common::TXmlElement list = root.FirstChild("UserList");
    // Returning here also drops the LastUser change made just above.
    if (!list) return;  // a file without a list is never written
    bool rebuilt = false;
    try {
      // On an XML error the file is moved aside and the code falls through to a fresh document.
      // Errors from SaveUserFile are not caught and reach the caller.
      PutUserInFront(list, userName);
      rebuilt = true;
    } catch (const common::EXmlError& e) {
      // The list holds names that cannot be written back: the file is of no use.
      MoveAside(e.what());
    }
    if (rebuilt) {
      SaveUserFile(*file);
      return;
    }
  }

  // The fresh document declares GB2312 and has no byte-order mark, so SaveUserFile takes its GB
  // branch.
  TUserFile file{common::TXmlDocument("Root", "GB2312"), false};
  common::TXmlElement root = file.doc.Root();
  AppendUser(root.AppendChild("UserList"), userName);
  root.AppendChild("LastUser").AppendChild("Name").SetText(userName);
  SaveUserFile(file);
}

}  // namespace portway
