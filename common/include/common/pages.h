// Memory taken from the system a whole region at a time.
#pragma once

#include <QImage>
#include <cstddef>

namespace common {

// Has the system map every whole page inside [address, address + bytes) for writing now, in
// one request. Fresh memory touched page by page costs a trap for each page, about ten times
// as much (on virtual machines more still) as one request for all of them. Where the system
// cannot do this, nothing happens and the pages come as they are touched.
void PopulatePages(void* address, std::size_t bytes);

// A picture whose pixels are a mapping of their own: populated at once (PopulatePages) and
// given back to the system as soon as the picture goes, where a heap block that size could
// stay with the process. Where no mapping can be made, an ordinary picture; null when that
// fails too.
QImage NewMappedImage(int width, int height, QImage::Format format);

}  // namespace common
