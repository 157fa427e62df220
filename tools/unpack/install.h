// The unpacking tool's install: the archive is examined whole, extracted into the work folder
// of the program folder and synced, then moved in file by file, "Upgrade.txt" last (see
// install/journal.h). Any failure before the last file is in puts the old files back.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "install/exitcodes.h"

namespace unpack {

// The largest total an archive's files may take (2 GiB).
inline constexpr long long kMaxInstallSize = 2LL << 30;

// Installs the archive into the folder. stop is looked at between blocks and between files;
// once it is set the install is undone. On a failure, why says its cause for the person
// (also kept in the journal for the next start when the install was undone); an undo that
// stopped short says so and names the files. stopReason says why it stopped
// (kReasonStopped when it is empty).
int InstallArchive(const std::string& archive, const std::string& folder, const std::atomic<bool>& stop,
                   std::string& why, const std::function<std::string()>& stopReason = {});

}  // namespace unpack
