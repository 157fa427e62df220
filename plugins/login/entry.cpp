// The library's entry points: one login plug-in object per load.
#include "plugin.h"

CORVANE_PLUGIN(portway::TLoginPlugin)
