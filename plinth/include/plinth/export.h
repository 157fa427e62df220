#pragma once

#if defined(PLINTH_BUILDING)
#define PLINTH_API __attribute__((visibility("default")))
#else
#define PLINTH_API __attribute__((visibility("default")))
#endif

// Plug-in libraries export their entry points with this.
#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))
