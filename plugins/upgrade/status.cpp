/*
 * Reads, checks and writes a download's resume file. ComposeStatus renders a TDownloadStatus as
 * CRLF INI text in GBK, and SaveStatus hands that text to plinth::ReplaceFileContent. LoadStatus
 * reads each key back, parses numbers strictly, and quietly drops an unreadable digest state or
 * part check instead of failing. It then runs ValidateStatus, which requires the parts to cover
 * the file exactly, and assigns out only when everything has passed.
 */
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "common/inifile.h"
#include "common/textcodec.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace upgrade {
namespace {

// Leading and trailing blanks and tabs are removed, then all the remaining text must be one
// decimal number. "12 " gives 12, while "12x" or "" fail. An overflow sets result_out_of_range and
// fails too. A leading '-' parses, so negative values are left for ValidateStatus to reject.
bool ParseNumber(const std::string& text, int64_t& value) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.empty()) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size();
}

// why is written only when the caller passed one; the result is always false so callers can return
// it directly.
bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

int64_t TDownloadStatus::Received() const {
  int64_t total = 0;
  // The sum covers every part in any order: the bytes already on disk.
  for (const TStatusPart& p : parts) total += p.count;
  return total;
}

bool TDownloadStatus::Complete() const {
  for (const TStatusPart& p : parts)
    if (p.count != p.end - p.start + 1) return false;
  // An empty part list is never complete, even though the loop finds nothing unfinished. A part
  // 0..99 is full only when its count is 100.
  return !parts.empty();
}

std::string ComposeStatus(const TDownloadStatus& status) {
  std::string text = "[GLOBAL]\r\nUrl=" + status.url + "\r\nContentLength=" + std::to_string(status.length) +
                     "\r\nPartCount=" + std::to_string(status.parts.size()) + "\r\n";
  // In single quotes, which the reader takes off: an ETag's own quotes stay.
  if (IsKeepableValidator(status.etag)) text += "ETag='" + status.etag + "'\r\n";
  if (IsKeepableValidator(status.lastModified)) text += "LastModified='" + status.lastModified + "'\r\n";
  if (status.digest)
    text += "DigestLength=" + std::to_string(status.digest->length) +
            "\r\nDigestState=" + DigestWordsText(status.digest->words) + "\r\n";
  for (size_t i = 0; i < status.parts.size(); ++i) {
    const TStatusPart& p = status.parts[i];
    text += "[PART_" + std::to_string(i) + "]\r\nStartOffset=" + std::to_string(p.start) +
            "\r\nEndOffset=" + std::to_string(p.end) + "\r\nDataCount=" + std::to_string(p.count) + "\r\nURL=" + p.url +
            "\r\n";
    // Always exactly eight lower-case hex digits, which LoadStatus requires before it trusts a
    // check.
    if (p.hasCheck) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x", p.check);
      text += std::string("DataCheck=") + hex + "\r\n";
    }
  }
  // The whole text, address included, is converted as one piece.
  return common::ToGbk(text);
}

bool IsKeepableValidator(const std::string& text) {
  // Only printable ASCII 0x20 to 0x7e is accepted, so a kept value can never hold a line break
  // that would split the INI line.
  if (text.empty() || text.size() > 256) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool ValidateStatus(const TDownloadStatus& status, const std::string& url, std::string* why) {
  if (status.url != url) return Fail(why, "another address");
  if (status.length <= 0) return Fail(why, "no length");
  if (status.parts.empty() || status.parts.size() > static_cast<size_t>(kMaxStatusParts))
    return Fail(why, "part count out of range");
  std::vector<const TStatusPart*> sorted;
  for (const TStatusPart& p : status.parts) {
    if (p.url != url) return Fail(why, "a part has another address");
    if (p.start < 0 || p.end < p.start || p.end >= status.length) return Fail(why, "a range outside the length");
    // A count may fall short of its part's size (the part is unfinished) but never exceed it.
    if (p.count < 0 || p.count > p.end - p.start + 1) return Fail(why, "a count outside its part");
    sorted.push_back(&p);
  }
  // Pointers are sorted by start. next is then the first byte not yet covered. With length 100,
  // parts [50,99] and [0,49] advance next 0, 50, 100 and are valid. Parts [0,59] and [50,99] fail
  // as an overlap, because 50 is less than 60.
  std::sort(sorted.begin(), sorted.end(),
            [](const TStatusPart* a, const TStatusPart* b) { return a->start < b->start; });
  int64_t next = 0;
  for (const TStatusPart* p : sorted) {
    if (p->start != next) return Fail(why, p->start < next ? "parts overlap" : "a gap between parts");
    next = p->end + 1;
  }
  if (next != status.length) return Fail(why, "the parts do not reach the end");
  return true;
}

bool LoadStatus(const std::string& fileName, const std::string& url, TDownloadStatus& out, std::string* why) {
  try {
    if (!plinth::FileExists(fileName)) return Fail(why, "no resume file");
    TDownloadStatus s;
    s.url = common::IniReadString(fileName, "GLOBAL", "Url");
    int64_t count = 0;
    if (!ParseNumber(common::IniReadString(fileName, "GLOBAL", "ContentLength"), s.length))
      return Fail(why, "ContentLength is no number");
    if (!ParseNumber(common::IniReadString(fileName, "GLOBAL", "PartCount"), count))
      return Fail(why, "PartCount is no number");
    // The count is bounded before the loop, so at most kMaxStatusParts sections are read.
    if (count < 1 || count > kMaxStatusParts) return Fail(why, "part count out of range");
    // Files written before the validators were kept have neither: they resume as before.
    s.etag = common::IniReadString(fileName, "GLOBAL", "ETag");
    s.lastModified = common::IniReadString(fileName, "GLOBAL", "LastModified");
    // An absent validator is allowed, but a present one that cannot be kept rejects the whole
    // file.
    if (!s.etag.empty() && !IsKeepableValidator(s.etag)) return Fail(why, "ETag is no validator");
    if (!s.lastModified.empty() && !IsKeepableValidator(s.lastModified))
      return Fail(why, "LastModified is no validator");
    // A digest state that cannot be read (or lies beyond the file, or not after whole blocks)
    // is none: the digest starts from the first byte.
    int64_t digested = 0;
    const auto words = ParseDigestWords(common::IniReadString(fileName, "GLOBAL", "DigestState"));
    // The digest is kept only when DigestLength parses, the words parse, and the length is
    // positive, a multiple of the 64-byte SHA-256 block and within the file. Otherwise it stays
    // unset without failing. For example, 128 for a 100-byte file is dropped.
    if (ParseNumber(common::IniReadString(fileName, "GLOBAL", "DigestLength"), digested) && words && digested > 0 &&
        digested % 64 == 0 && digested <= s.length)
      s.digest = TDigestState{digested, *words};
    for (int64_t i = 0; i < count; ++i) {
      const std::string section = "PART_" + std::to_string(i);
      TStatusPart p;
      if (!ParseNumber(common::IniReadString(fileName, section, "StartOffset"), p.start) ||
          !ParseNumber(common::IniReadString(fileName, section, "EndOffset"), p.end) ||
          !ParseNumber(common::IniReadString(fileName, section, "DataCount"), p.count))
        return Fail(why, section + " is incomplete");
      p.url = common::IniReadString(fileName, section, "URL");
      // Without a check (an older file) the part is backed by the file's size alone; a check
      // that cannot be read backs nothing, so the part starts afresh.
      const std::string check = common::IniReadString(fileName, section, "DataCheck");
      if (!check.empty()) {
        // Base 16 without a prefix. A short text such as "abc" parses but fails the
        // eight-character rule, so hasCheck is false and the part's count is reset to 0.
        const auto [end, ec] = std::from_chars(check.data(), check.data() + check.size(), p.check, 16);
        p.hasCheck = ec == std::errc() && end == check.data() + check.size() && check.size() == 8;
        if (!p.hasCheck) p.count = 0;
      }
      s.parts.push_back(std::move(p));
    }
    // ValidateStatus runs on the local copy, so a rejected file leaves out untouched.
    if (!ValidateStatus(s, url, why)) return false;
    out = std::move(s);
    return true;
  } catch (const std::exception& e) {
    return Fail(why, e.what());
  }
}

bool SaveStatus(const std::string& fileName, const TDownloadStatus& status) {
  // True only when ReplaceFileContent reports 0.
  return plinth::ReplaceFileContent(fileName, ComposeStatus(status)) == 0;
}

}  // namespace upgrade
