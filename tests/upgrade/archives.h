// Archives made in memory for the tests: each entry a file, a folder, a link or a device.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace upgradetest {

// One member of an archive that MakeArchive writes. The static makers below set type, link and
// hardlink together, so a caller never has to pair them by hand.
struct TEntry {
  std::string name;
  std::string data;
  // The libarchive file type. A hard link also stays AE_IFREG, and only the hardlink flag tells it
  // apart from a plain file.
  mode_t type = AE_IFREG;
  std::string link;  // symlink target, or hard link source
  // Hardlink() leaves data empty, and a hard link is written with size 0, so the member shares the
  // data of the one named in link.
  bool hardlink = false;

  static TEntry File(std::string name, std::string data) {
    return {std::move(name), std::move(data), AE_IFREG, {}, false};
  }
  static TEntry Dir(std::string name) { return {std::move(name), {}, AE_IFDIR, {}, false}; }
  static TEntry Symlink(std::string name, std::string target) {
    return {std::move(name), {}, AE_IFLNK, std::move(target), false};
  }
  static TEntry Hardlink(std::string name, std::string source) {
    return {std::move(name), {}, AE_IFREG, std::move(source), true};
  }
  static TEntry Device(std::string name) { return {std::move(name), {}, AE_IFCHR, {}, false}; }
  static TEntry Fifo(std::string name) { return {std::move(name), {}, AE_IFIFO, {}, false}; }
};

// format: ARCHIVE_FORMAT_ZIP or ARCHIVE_FORMAT_TAR_PAX_RESTRICTED.
inline std::string MakeArchive(const std::vector<TEntry>& entries, int format = ARCHIVE_FORMAT_ZIP) {
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (format != ARCHIVE_FORMAT_ZIP) archive_write_add_filter_gzip(a);
  // archive_write_open_memory writes into a fixed buffer that cannot grow, so the room is sized up
  // front. That is 1 MiB of headroom plus, for each entry, its data, an eighth more and 1 KiB for
  // headers. For example, one 40 MiB file needs 1 MiB + 40 MiB + 5 MiB + 1 KiB.
  size_t room = 1 << 20;
  for (const TEntry& e : entries) room += e.data.size() + e.data.size() / 8 + 1024;
  std::vector<char> buffer(room);
  // libarchive updates used as it writes, and at the end it holds the archive's length.
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const TEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    // A character device needs a device number, and every Device() entry gets the same fixed major
    // 1, minor 3.
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // Only plain files other than hard links get a size, so no data follows the header of folders,
    // links and special files.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last blocks, and for tar the gzip trailer, so used is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace upgradetest
