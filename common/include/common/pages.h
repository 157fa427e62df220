// Memory pages: taken from the system a whole region at a time, and given back.
#pragma once

#include <QImage>
#include <cstddef>

namespace common {

// Whole huge pages of memory (2 MiB each on x86-64); empty when there are none.
struct THugePages {
  void* address = nullptr;
  std::size_t bytes = 0;
};

// Asks for huge pages, where the system offers them, for the whole huge pages inside
// [address, address + bytes): they then take one trap each instead of one for every 4 KiB
// page. The pages asked for; empty when none could be.
THugePages AdviseHugePages(void* address, std::size_t bytes);
// Makes those pages ordinary again, so that the system's background merging leaves them
// alone (it would fill thinly used parts up to whole huge pages).
void EndHugePages(const THugePages& pages);

// Has the system map every whole page inside [address, address + bytes) for writing now, in
// one request. Fresh memory touched page by page costs a trap for each page, about ten times
// as much (on virtual machines more still) as one request for all of them. Where the system
// cannot do this, nothing happens and the pages come as they are touched.
void PopulatePages(void* address, std::size_t bytes);

// A picture as large as a window (a megabyte or more), its pixels a mapping of their own: in
// huge pages where the system offers them (the whole picture then takes a few traps instead
// of one for every 4 KiB page), populated at once, and given back to the system as soon as
// the picture goes. A smaller picture, or one for which no mapping can be made, is an
// ordinary picture; null when that fails too.
QImage NewLargeImage(int width, int height, QImage::Format format);

}  // namespace common
