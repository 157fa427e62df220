// QOB_Compress.JW: unpacks an archive into the working folder.
//
//   QOB_Compress.JW X -Y <archive>
//
// "X" extracts with full paths, "-Y" answers yes to every question (existing files are
// replaced). Every format libarchive reads is accepted (ZIP, RAR, 7z, tar and its
// compressions). The archive is examined whole before anything is written: an entry whose
// name is absolute, climbs out with "..", or that is a link, a device, a pipe or a socket
// makes the tool refuse the archive. Exit status: 0 unpacked, 1 wrong arguments,
// 2 archive refused, 3 archive unreadable, 4 writing failed.
#include <archive.h>
#include <archive_entry.h>

#include "common/utf8locale.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { kOk = 0, kUsage = 1, kRefused = 2, kUnreadable = 3, kWriteFailed = 4 };

// The entry name with "\" as "/", or "" when the name may not be written: empty, absolute
// (also "C:..." and "\\server"), or with a ".." component.
std::string SafeName(const char* raw) {
  if (!raw) return {};
  std::string name(raw);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  size_t start = 0;
  bool any = false;
  while (start <= name.size()) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") any = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return any ? name : std::string();
}

archive* OpenReader(const char* file) {
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, file, 64 * 1024) != ARCHIVE_OK) {
    std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", file, archive_error_string(a));
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

// First pass: every entry must be a plain file or folder with a safe name.
int Examine(const char* file) {
  archive* a = OpenReader(file);
  if (!a) return kUnreadable;
  archive_entry* entry = nullptr;
  int rc = kOk;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (SafeName(name).empty()) {
      std::fprintf(stderr, "QOB_Compress.JW: refused entry name \"%s\"\n", name ? name : "");
      rc = kRefused;
      break;
    }
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
      std::fprintf(stderr, "QOB_Compress.JW: refused entry \"%s\": not a plain file or folder\n", name);
      rc = kRefused;
      break;
    }
    archive_read_data_skip(a);
  }
  if (rc == kOk && r != ARCHIVE_EOF) {
    std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", file, archive_error_string(a));
    rc = kUnreadable;
  }
  archive_read_free(a);
  return rc;
}

int Extract(const char* file) {
  archive* a = OpenReader(file);
  if (!a) return kUnreadable;
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  archive_write_disk_set_standard_lookup(out);
  archive_entry* entry = nullptr;
  int rc = kOk;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const std::string name = SafeName(archive_entry_pathname(entry));
    const mode_t type = archive_entry_filetype(entry);
    // Examined already; tested again in case the archive changed in between.
    if (name.empty() || (type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) ||
        archive_entry_symlink(entry)) {
      rc = kRefused;
      break;
    }
    archive_entry_set_pathname(entry, name.c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", name.c_str(), archive_error_string(out));
      rc = kWriteFailed;
      break;
    }
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int d;
      while ((d = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
          d = ARCHIVE_FATAL;
          break;
        }
      }
      if (d != ARCHIVE_EOF) {
        std::fprintf(stderr, "QOB_Compress.JW: %s: %s\n", name.c_str(),
                     archive_error_string(out) ? archive_error_string(out) : archive_error_string(a));
        rc = kWriteFailed;
        break;
      }
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) {
      rc = kWriteFailed;
      break;
    }
  }
  if (rc == kOk && r != ARCHIVE_EOF) rc = kUnreadable;
  if (archive_write_close(out) != ARCHIVE_OK && rc == kOk) rc = kWriteFailed;
  archive_write_free(out);
  archive_read_free(a);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Entry names are converted by the locale's character type: UTF-8, like the file names here.
  common::UseUtf8Locale();
  if (argc != 4 || (std::strcmp(argv[1], "X") != 0 && std::strcmp(argv[1], "x") != 0) ||
      (std::strcmp(argv[2], "-Y") != 0 && std::strcmp(argv[2], "-y") != 0)) {
    std::fprintf(stderr, "usage: QOB_Compress.JW X -Y <archive>\n");
    return kUsage;
  }
  const int examined = Examine(argv[3]);
  if (examined != kOk) return examined;
  return Extract(argv[3]);
}
