#pragma once
// Every program of Corvane hands text to the system as UTF-8: window titles through Xlib,
// archive entry names through libarchive, addresses to the desktop's opener. Started without
// a UTF-8 locale (no LANG on a fresh machine, LANG=C), the C library and Xlib would take those
// bytes for single-byte characters, and a window title would reach the window manager garbled.
//
// UseUtf8Locale() is the first thing each program's main() does, before Qt starts: it sets
// the locale from the environment and, where its character type is not UTF-8, switches the
// character type (only that) to the UTF-8 form of the same language, or to C.UTF-8 where that
// is not installed. The environment is changed to match, so that Qt, which sets the locale
// from the environment again when it starts, and every program started from this one keep
// the switch. Must run before any other thread starts (it changes the environment).

namespace common {

void UseUtf8Locale();

}  // namespace common
