// The program folder and the one way file names reach the file system.
#pragma once

#include <string>

#include "plinth/export.h"

namespace plinth {

// Folder of the running program, ending in "/". Inside a plug-in this is still the
// host program's folder.
PLINTH_API std::string ProgramDir();
// Replaces the program folder for the rest of the run (test programs that stand in for
// the host use this); an empty text restores the real one.
PLINTH_API void SetProgramDir(const std::string& dir);

// Turns a file name as the system writes it into the name on disk: every "\" becomes
// "/", and where the exact name does not exist each component is matched without
// regard to case ("config\issue.xml" finds "Config/Issue.xml"). A name that matches
// nothing comes back with its slashes converted, its missing part unchanged.
PLINTH_API std::string NativePath(const std::string& name);
PLINTH_API bool FileExists(const std::string& name);
PLINTH_API bool DirExists(const std::string& name);

// The file of a program that a setting names: a bare name is looked up on PATH, a relative
// path is taken in the program folder, an absolute one as it is (through NativePath). ""
// for an empty name or a bare name that PATH does not hold.
PLINTH_API std::string ProgramFile(const std::string& name);

}  // namespace plinth
