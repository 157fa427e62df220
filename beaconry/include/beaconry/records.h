// The usage record files in LKLOG/ beside the host program: their folder, the clock that
// dates the uses, and how a record file is written and set aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "plinth/lock.h"

namespace beaconry {

// The name a record file starts with.
inline constexpr const char* kFirstRecordFile = "Behavior.xml";
// A current record file of this many bytes or more is left for delivery and a new file
// is started.
inline constexpr std::int64_t kRecordRotateSize = 7300;

// The name a record file is started under when the current one is full: the time stamp,
// "_" and the first name, "20240305143000_Behavior.xml"; when an entry of that name is in
// the folder already, a counter goes before the extension ("20240305143000_Behavior_2.xml",
// then _3 ...). The name never grows from one rotation to the next.
std::string RotatedName(const std::string& folder, std::chrono::local_seconds time);

// GetAppPath() + "LKLOG/"; the folder is created, with its parents, on every call when
// it is missing.
std::string GetRecordPath();

// The local wall-clock time that dates uses and time-stamps file names; tests replace
// it. An empty function restores the system clock.
using TClock = std::function<std::chrono::local_seconds()>;
void SetClock(TClock clock);
std::chrono::local_seconds Now();
// "YYYYMMDD".
std::string DateText(std::chrono::local_seconds time);
// "YYYYMMDDHHMMSS".
std::string StampText(std::chrono::local_seconds time);

// The size of the file in bytes, or -1 when there is no such file.
std::int64_t FileSize(const std::string& fileName);
// Whether an entry of that name exists that is neither a regular file nor a folder (a named
// pipe, socket, device or symbolic link). Such an entry is never opened for records.
bool ForeignEntry(const std::string& fileName);
// The text that such an entry is set aside with.
inline constexpr const char* kForeignEntryReason = "Not a regular file (a named pipe, socket, device or link)";
// Reads the file's bytes (opened without waiting and without following a link, so a named
// pipe never blocks): 0, or the errno value (ENOENT: there is none) or plinth::kNotRegularFile.
int ReadRecordFile(const std::string& fileName, std::string& bytes) noexcept;
// The file's bytes; raises plinth::ETax when it cannot be read or is no regular file.
std::string ReadBytes(const std::string& fileName);
// Reads from the open file to its end (plinth::ReadAll, the bytes emptied first, ENOMEM
// instead of an exception): 0 or the errno value.
int ReadAll(int fd, std::string& bytes) noexcept;

// Holds the record folder's lock for its life (plinth/lock.h): the lock file kRecordLockFile
// inside the folder, so every path to the folder (a link to a record folder that several
// program folders share) meets the one lock. Its name matches neither the "*.xml" record mask
// nor the hand-over's names. Every change to the record files (a use counted, a file taken
// for the hand-over or given back) is made under it, so that any number of processes can
// report into one folder without losing a use or counting one twice. Another holder (a
// process of this account) is waited for up to kRecordLockWaitMs, on the worker thread.
// Raises plinth::ETax when the lock cannot be taken, saying why (held that long, a lock file
// or folder of another account's, a link, not a regular file).
inline constexpr const char* kRecordLockFile = ".records.lock";
inline constexpr int kRecordLockWaitMs = 10000;
class TRecordLock {
 public:
  explicit TRecordLock(const std::string& folder);
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;

 private:
  plinth::TFileLock lock_;
};

// ---- the hand-over's files -------------------------------------------------------------------
// A record file is handed to the logging component in a batch of files taken together. Taking
// a file renames it out of the "*.xml" mask to "<name>.<pid>-<n>.sending" and holds it locked
// (flock) while its batch is handed over, so that uses counted meanwhile go into a new file
// and no other process hands the same file over. Once the component has accepted it, it is
// deleted; when the deletion fails it is renamed to "<…>.sent", and when that fails too it is
// emptied: a ".sent" file and an empty ".sending" file were delivered. What an end in between
// leaves is finished by the next hand-over: ".sent" and empty ".sending" files are deleted, and
// a ".sending" file that no process holds is offered again first (the component's acceptance
// of it is not on record).
inline constexpr const char* kSendingEnd = ".sending";
inline constexpr const char* kSentEnd = ".sent";
// A file set aside: one that cannot be parsed (or is no regular file) for good, one that
// cannot be read until a later run offers it again.
inline constexpr const char* kDamagedEnd = ".damaged";
inline constexpr const char* kUnreadableEnd = ".unreadable";

// The record folder opened for one hand-over: the files of its batches are taken, read,
// deleted and given back relative to it. Raises plinth::ETax when it cannot be opened.
class TRecordFolder {
 public:
  explicit TRecordFolder(const std::string& folder);
  ~TRecordFolder();
  TRecordFolder(const TRecordFolder&) = delete;
  TRecordFolder& operator=(const TRecordFolder&) = delete;
  const std::string& Path() const { return path_; }  // ends in "/"
  int Fd() const { return fd_; }
  // This process's id as text, for the names of the files it takes.
  const std::string& Pid() const { return pid_; }
  // Makes what was renamed and deleted in the folder durable. Never raises.
  void Sync() const noexcept;

 private:
  std::string path_;
  std::string pid_;
  int fd_ = -1;
};

// A record file taken for the hand-over.
struct TSending {
  std::string original;  // the name it is given back under (in the folder)
  std::string name;      // its name now
  int fd = -1;           // open for reading, locked
  TSending() = default;
  ~TSending();
  TSending(TSending&& other) noexcept;
  TSending& operator=(TSending&& other) noexcept;
};

// What taking a file came to.
enum class TTake {
  kTaken,       // renamed to its ".sending" name (or taken under it) and locked
  kPassed,      // gone, held by another process's hand-over, or delivered already (then deleted)
  kForeign,     // no regular file (a named pipe, socket, device or link): not opened
  kUnreadable,  // it cannot be opened for reading
  kNotRenamed,  // it cannot be renamed out of the mask: it stays where it is
};
// Takes the named file of the folder (a record file, a ".sending" file whose hand-over
// ended, or an unreadable one set aside) for the hand-over. The caller holds the folder's
// lock (TRecordLock). error gets the cause of kUnreadable and kNotRenamed. Never raises.
TTake TakeForSending(const TRecordFolder& folder, const std::string& name, TSending& sending, int& error) noexcept;
// The component accepted it: deleted, or marked as delivered as said above. False when it
// could be neither (it is then offered again). Never raises.
bool RemoveDelivered(const TRecordFolder& folder, TSending& sending) noexcept;
// Not accepted: back under its record name when that is free, else it keeps its ".sending"
// name and is offered first next time. Takes the folder's lock. Never raises.
void GiveBack(const TRecordFolder& folder, TSending* first, TSending* last) noexcept;
// Deletes what hand-overs that ended early left delivered: ".sent" files. Never raises.
void RemoveSent(const TRecordFolder& folder) noexcept;

// Why a file is set aside: its log line and the end of its new name.
enum class TAside {
  kDamaged,     // cannot be parsed, or no regular file: ".damaged", for good
  kUnreadable,  // cannot be read: ".unreadable", offered again by the next run's hand-over
};
// Renames a record file that cannot be used to a name outside the "*.xml" mask
// ("Behavior.xml.20240305143000.damaged"), so that it neither blocks the recording nor the
// delivery of later uses, and writes why to the monthly log. base is the name the new one is
// made from (the file's own name when empty). Returns the new name ("" when the rename
// failed; that is logged too). Never raises.
std::string SetAside(const std::string& fileName, TAside why, const std::string& reason,
                     const std::string& base = {}) noexcept;

// Appends the text to the monthly log; a log that cannot be written goes to the trace
// channel instead. Never raises.
void LogText(const std::string& text) noexcept;

}  // namespace beaconry
