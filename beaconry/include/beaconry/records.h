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
// The file's bytes; raises plinth::ETax when it cannot be read or is no regular file (it is
// opened without waiting and without following a link, so a named pipe never blocks).
std::string ReadBytes(const std::string& fileName);
// The bytes read from the open file to its end; raises plinth::ETax naming the file.
std::string ReadFrom(int fd, const std::string& fileName);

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

// A record file taken for the hand-over to the logging component. The file is renamed out of
// the "*.xml" mask to "<name>.<pid>-<n>.sending" and held locked (flock) while it is handed
// over; once the component has accepted it, it is renamed to "<…>.sent" and deleted. What an
// end in between leaves is finished by the next hand-over: a ".sent" file is deleted (the
// component accepted it), a ".sending" file no process holds is offered again (the
// component's acceptance is not on record).
inline constexpr const char* kSendingEnd = ".sending";
inline constexpr const char* kSentEnd = ".sent";
struct TSending {
  std::string original;  // the record name it is given back under
  std::string name;      // its name now
  int fd = -1;           // open for reading, locked
  TSending() = default;
  ~TSending();
  TSending(const TSending&) = delete;
  TSending& operator=(const TSending&) = delete;
};
// Takes the file (a record file, or one a hand-over left ".sending") under the record
// folder's lock. False when it is gone or another process's hand-over holds it.
bool TakeForSending(const std::string& fileName, TSending& sending);
// The component accepted it: renamed to its ".sent" name, and that is on disk. Never raises.
void MarkSent(TSending& sending) noexcept;
// Not accepted: back under its record name when that is free, else it keeps its ".sending"
// name and is offered first next time. Never raises.
void GiveBack(TSending& sending) noexcept;

// Renames a record file that cannot be parsed to a name outside the "*.xml" mask
// ("Behavior.xml.20240305143000.damaged"), so that it neither blocks the recording nor
// the delivery of later uses, and writes why to the monthly log. Returns the new name
// ("" when the rename failed; that is logged too). Never raises.
std::string SetAside(const std::string& fileName, const std::string& reason) noexcept;

// Appends the text to the monthly log; a log that cannot be written goes to the trace
// channel instead. Never raises.
void LogText(const std::string& text) noexcept;

}  // namespace beaconry
