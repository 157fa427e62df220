// The plug-in library's entry points.
#include "plinth/plugin.h"
#include "upgrade.h"

CORVANE_PLUGIN(upgrade::TUpgrade)
