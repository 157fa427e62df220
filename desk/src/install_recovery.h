// At the desk's start: an install of the program folder that ended halfway (the desk or the
// unpacking tool killed, the power cut) is finished or undone before the desk uses its files,
// and the person is told once when an install was undone.
#pragma once

namespace desk {

// Finishes or undoes such an install, waiting a few seconds for an unpacking tool that is
// still undoing one. When program files were put back, the program that runs is no longer
// the one on disk: the desk then starts itself again (once) and this does not return.
void RecoverInterruptedInstall(char** argv);

// Tells the person, once, that an install was undone, and notes it in the log.
void TellUndoneInstall();

}  // namespace desk
