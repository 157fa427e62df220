/*
 * Parses INI bytes into per-line records and into case-insensitive maps from section and key to
 * line index, keeping the bytes as read. The encoding is chosen once: a UTF-8 BOM, or non-ASCII
 * text that IsUtf8 accepts, means UTF-8. Other non-ASCII text is read as GB18030 and decoded line
 * by line, and Encode turns UTF-8 back into that encoding. Find returns the first occurrence of a
 * key in the first occurrence of a section.
 */
#include "plinth/ini.h"

#include "plinth/ascii.h"
#include "plinth/textcodec.h"

namespace plinth {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Unquoted(std::string_view v) {
  // Only matching outer quotes go: "\"a b\"" gives a b, while 'x" or a lone quote stay as they
  // are.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// What a line says; its text is decoded first, as a trail byte of GB18030 may be "]" or "=".
void Parse(std::string_view bytes, bool utf8, TIniLine& line) {
  // Blank, comment and '='-less lines leave the caller's line kind untouched.
  if (TrimBlanks(bytes).empty()) return;
  const std::string text = utf8 || IsAscii(bytes) ? std::string(bytes) : Gb18030ToUtf8(bytes);
  std::string_view t = TrimBlanks(text);
  if (t.front() == ';') return;
  if (t.front() == '[') {
    t.remove_prefix(1);
    // Text after ']' is dropped and a missing ']' takes the rest, so "[ Main ] x" and "[Main" both
    // name Main.
    if (const std::size_t close = t.find(']'); close != std::string_view::npos) t = t.substr(0, close);
    line.kind = TIniKind::Section;
    line.name = std::string(TrimBlanks(t));
    return;
  }
  // Split at the first '=', so "a=b=c" gives key a and value b=c.
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return;
  line.kind = TIniKind::Entry;
  line.name = std::string(TrimBlanks(t.substr(0, eq)));
  line.value = Unquoted(TrimBlanks(t.substr(eq + 1)));
}

}  // namespace

TIniFile::TIniFile(std::string bytes) : bytes_(std::move(bytes)) {
  // A BOM is skipped and is not part of the first line.
  std::size_t pos = std::string_view(bytes_).starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  utf8_ = pos > 0 || (!IsAscii(bytes_) && IsUtf8(bytes_));
  TSection* current = nullptr;
  while (pos < bytes_.size()) {
    TIniLine line;
    line.start = pos;
    const std::size_t nl = bytes_.find('\n', pos);
    if (nl == std::string::npos) {
      line.length = bytes_.size() - pos;
      pos = bytes_.size();
    } else {
      line.length = nl - pos;
      line.eolLength = 1;
      pos = nl + 1;
    }
    // "a=1\r\n" gives length 3 and eolLength 2; a last line without a newline keeps its default
    // eolLength.
    if (line.length > 0 && bytes_[line.start + line.length - 1] == '\r') {
      --line.length;
      ++line.eolLength;
    }
    Parse(std::string_view(bytes_).substr(line.start, line.length), utf8_, line);
    if (line.kind == TIniKind::Section) {
      const auto [it, added] = sections_.try_emplace(AsciiLowered(line.name), TSection{lines_.size(), {}});
      current = added ? &it->second : nullptr;  // a later section of a name that was seen is not read
    } else if (line.kind == TIniKind::Entry && current) {
      // Entries before any section or in a repeated section stay in lines_ but are not indexed; a
      // repeated key keeps its first line.
      current->keys.try_emplace(AsciiLowered(line.name), lines_.size());
    }
    lines_.push_back(std::move(line));
  }
}

std::string TIniFile::Encode(std::string_view utf8) const {
  return utf8_ || IsAscii(utf8) ? std::string(utf8) : Utf8ToGb18030(utf8);
}

std::size_t TIniFile::SectionLine(std::string_view section) const {
  const auto it = sections_.find(AsciiLowered(section));
  // Otherwise the index in lines_ of the section's header line.
  return it == sections_.end() ? npos : it->second.line;
}

const std::string* TIniFile::Find(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(AsciiLowered(section));
  if (s == sections_.end()) return nullptr;
  const auto k = s->second.keys.find(AsciiLowered(key));
  // The pointer points into lines_ and stays valid while this TIniFile lives unchanged.
  return k == s->second.keys.end() ? nullptr : &lines_[k->second].value;
}

std::string TIniFile::Value(std::string_view section, std::string_view key) const {
  const std::string* v = Find(section, key);
  return v ? *v : std::string();
}

}  // namespace plinth
