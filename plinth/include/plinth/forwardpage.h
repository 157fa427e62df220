// Handing a signed-in address to a browser without a command line showing it.
//
// Every local user can read a process's command line (/proc/<pid>/cmdline), so an address
// that carries a login token never goes on one: the browser is given instead the name of a
// small page, readable by this user only, that sends it on to the address. The pages lie in
// a private folder: "corvane-pages" in $XDG_RUNTIME_DIR, else "/tmp/corvane-pages-<uid>",
// which must be this user's own and closed to everyone else. A page is removed when the
// program that wrote it ends; those that a killed program left behind are removed when the
// next page is written.
#pragma once

#include <string>

#include "plinth/export.h"

namespace plinth {

// The folder the pages lie in, ending in "/" (made when it is first needed).
PLINTH_API std::string ForwardingPageFolder();

// Writes a page that forwards to the address (a web address, which the caller has checked)
// and returns its file name, to be handed to the browser. Raises plinth::ETax with the cause
// in Chinese when the page cannot be written or the folder is not private.
PLINTH_API std::string WriteForwardingPage(const std::string& address);

}  // namespace plinth
