// At the desk's start: an install of the program folder that ended halfway (the desk or the
// unpacking tool killed, the power cut) is finished or undone before the desk uses its files,
// and the person is told once when an install was undone. An undo that cannot finish, and an
// install journal that cannot be trusted, are told at every start until they are gone.
#pragma once

namespace desk {

// Finishes or undoes such an install, waiting a few seconds for an unpacking tool that is
// still undoing one. When program files were put back, the program that runs is no longer
// the one on disk: the desk then starts itself again (once) and this does not return.
void RecoverInterruptedInstall(char** argv);

// Tells the person what became of an install that did not complete, and notes it in the log.
void TellUndoneInstall();

}  // namespace desk
