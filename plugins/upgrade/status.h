// The resume file of a download ("<local file>.Status"): an INI file with the address and
// length in [GLOBAL] and, for each part i, its range, the bytes of it already written and
// its address in [PART_<i>]. Numbers are decimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upgrade {

struct TStatusPart {
  int64_t start = 0;  // first byte
  int64_t end = 0;    // last byte, as requested
  int64_t count = 0;  // bytes written from start on
  std::string url;
};

struct TDownloadStatus {
  std::string url;
  int64_t length = 0;
  std::vector<TStatusPart> parts;

  int64_t Received() const;
  bool Complete() const;
};

// The most parts a resume file may describe.
inline constexpr int kMaxStatusParts = 16;

// The file's text: [GLOBAL] Url, ContentLength, PartCount, then [PART_i] StartOffset,
// EndOffset, DataCount, URL. Texts are written in the Chinese ANSI code page.
std::string ComposeStatus(const TDownloadStatus& status);

// Whether the status can be resumed for the address: same address in [GLOBAL] and every
// part, a positive length, 1 to kMaxStatusParts parts whose ranges lie inside the length
// and cover it exactly once, and counts within their parts. why, when given, says what is
// wrong.
bool ValidateStatus(const TDownloadStatus& status, const std::string& url, std::string* why = nullptr);

// Reads the file and validates it for the address; false (out unspecified) when the file
// is missing, unreadable or not valid.
bool LoadStatus(const std::string& fileName, const std::string& url, TDownloadStatus& out,
                std::string* why = nullptr);

// Writes the file through a temporary file in the same folder, flushed to disk and renamed
// over it. False when that fails (the previous file stays).
bool SaveStatus(const std::string& fileName, const TDownloadStatus& status);

}  // namespace upgrade
