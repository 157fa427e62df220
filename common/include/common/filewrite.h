// Replacing a file's content so that a crash never leaves a half-written file.
#pragma once

#include <string>

namespace common {

// Writes bytes to a new file beside fileName, flushes it to disk and renames it over
// fileName: the file is either the old one or the whole new one, never a part. An existing
// file keeps its permissions. A failure removes the temporary file and raises plinth::ETax
// naming the file, with location as the raising method's signature. The first write into a
// folder in a process first removes the stale temporary files there (see below).
void ReplaceFile(const std::string& fileName, const std::string& bytes,
                 const char* location = "ReplaceFile(AFileName: string; ABytes: RawByteString)");

// Removes the temporary files that writers killed mid-write left in the folder: entries named
// as ReplaceFile names its temporary files (".<name>.<pid>.<n>.tmp"), regular files, whose
// writing process no longer runs and that were last changed before this process started (for
// a plug-in: before it was loaded). Anything else stays. Never raises.
void RemoveStaleTemporaries(const std::string& folder) noexcept;

}  // namespace common
