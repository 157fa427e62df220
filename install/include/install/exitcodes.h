// Exit statuses of the unpacking tool QOB_Compress.JW: the tool ends with them, and the
// upgrade plug-in that waits for it and the tests read them.
#pragma once

namespace unpack {

enum TExit {
  kOk = 0,
  kUsage = 1,
  kRefused = 2,      // an entry may not be installed: nothing was changed
  kUnreadable = 3,   // the archive cannot be read: nothing was changed
  kWriteFailed = 4,  // writing failed (a full disk): the old version was put back
  kStopped = 5,      // stopped (cancelled, or the program that started it went): put back
  kBusy = 6,         // another install of the folder is running, or an earlier one is not done
                     // with (its undo stopped short, its journal is damaged, its work folder
                     // is not this user's): nothing was changed
};

}  // namespace unpack
