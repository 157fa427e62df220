// The usage record files in LKLOG/ beside the host program: their folder, the clock that
// dates the uses, and how a record file is written and set aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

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
// Renames a record file that cannot be parsed to a name outside the "*.xml" mask
// ("Behavior.xml.20240305143000.damaged"), so that it neither blocks the recording nor
// the delivery of later uses, and writes why to the monthly log. Returns the new name
// ("" when the rename failed; that is logged too). Never raises.
std::string SetAside(const std::string& fileName, const std::string& reason) noexcept;

// Appends the text to the monthly log; a log that cannot be written goes to the trace
// channel instead. Never raises.
void LogText(const std::string& text) noexcept;

}  // namespace beaconry
