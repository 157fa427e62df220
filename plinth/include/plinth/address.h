// The one test of whether a text is a web address that may be handed to a browser or an
// opener program.
#pragma once

#include <string>

#include "plinth/export.h"

namespace plinth {

// True for "http://" or "https://" (scheme in any case) followed by an authority that
// names a host (after any "user@"), with no control character anywhere: nothing that
// would end the argument or change its meaning for the program that gets it.
PLINTH_API bool IsWebAddress(const std::string& address);

}  // namespace plinth
