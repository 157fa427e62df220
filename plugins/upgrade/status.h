// The resume file of a download ("<local file>.Status"): an INI file with the address, the
// length and the server's validators of the file (ETag, Last-Modified; kept when the server
// sent them) in [GLOBAL] and, for each part i, its range, the bytes of it already written, its
// address and a CRC-32 of those bytes in [PART_<i>]. Numbers are decimal; the CRC is eight
// hex digits and may be missing (files written before it was kept). [GLOBAL] also keeps how far
// the file's SHA-256 had come (DigestLength, DigestState: see digest.h), when it had begun.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digest.h"

namespace upgrade {

struct TStatusPart {
  int64_t start = 0;  // first byte
  int64_t end = 0;    // last byte, as requested
  int64_t count = 0;  // bytes written from start on
  std::string url;
  bool hasCheck = false;  // check holds the CRC-32 of the count bytes
  uint32_t check = 0;
};

struct TDownloadStatus {
  std::string url;
  int64_t length = 0;
  std::string etag;          // as the server sent it, quotes and all; empty: none
  std::string lastModified;  // the HTTP date the server sent; empty: none
  std::vector<TStatusPart> parts;
  // The state of the file's SHA-256 over its first bytes; none when not kept (or not readable:
  // the digest then starts from the first byte).
  std::optional<TDigestState> digest;

  int64_t Received() const;
  bool Complete() const;
};

// The most parts a resume file may describe. A download hands out pieces of a few MiB in file
// order and merges those done with their neighbours, so that it keeps far fewer than this; the
// room is for what the connections leave unfinished when they fail.
inline constexpr int kMaxStatusParts = 64;

// The file's text: [GLOBAL] Url, ContentLength, PartCount, ETag and LastModified when known,
// DigestLength and DigestState when kept, then [PART_i] StartOffset,
// EndOffset, DataCount, URL and, when known, DataCheck. Texts are written in the Chinese ANSI code page.
std::string ComposeStatus(const TDownloadStatus& status);

// Whether the status can be resumed for the address: same address in [GLOBAL] and every
// part, a positive length, 1 to kMaxStatusParts parts whose ranges lie inside the length
// and cover it exactly once, and counts within their parts. why, when given, says what is
// wrong.
bool ValidateStatus(const TDownloadStatus& status, const std::string& url, std::string* why = nullptr);

// Whether a validator text can be kept and sent back: 1 to 256 printable ASCII characters,
// no blank at either end.
bool IsKeepableValidator(const std::string& text);

// Reads the file and validates it for the address; false (out unspecified) when the file
// is missing, unreadable or not valid.
bool LoadStatus(const std::string& fileName, const std::string& url, TDownloadStatus& out, std::string* why = nullptr);

// Writes the file through a temporary file in the same folder, flushed to disk and renamed
// over it. False when that fails (the previous file stays).
bool SaveStatus(const std::string& fileName, const TDownloadStatus& status);

}  // namespace upgrade
