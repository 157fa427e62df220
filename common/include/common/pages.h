// Memory pages: taken from the system a whole region at a time, and given back.
#pragma once

#include <QImage>
#include <cstddef>

namespace common {

// The size of a huge page on x86-64.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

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

// Gives the pages of freed heap blocks back to the system. The allocator keeps a freed block
// inside the heap for later use, resident, however large it is; this is for after a large
// picture goes.
void ReturnFreePages();

}  // namespace common
