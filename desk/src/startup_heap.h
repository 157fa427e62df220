// Memory for start-up taken from the system in one go.
//
// Building the desk fills some ten megabytes of fresh heap: pictures, font tables, widgets,
// scripts. Fresh memory reaches the program one page at a time, each on a trap of its own
// the first time it is touched, and on virtual machines a trap costs as much as ten pages
// filled in one request. So the desk asks for its start-up heap at once, filled in one
// request and in huge pages where the system offers them, and gives back what it did not
// use when the start-up is over.
#pragma once

#include <cstddef>

namespace desk {

// Grows the heap by bytes, its pages mapped in one request (huge pages where the system
// offers them), and keeps the heap from shrinking until ReleaseStartUpHeap.
void ReserveStartUpHeap(std::size_t bytes);

// Returns the heap's unused pages to the system and lets it shrink again as usual; the
// reserve is no longer kept in huge pages.
void ReleaseStartUpHeap();

}  // namespace desk
