// libFuzzer target: the picture pack reader on arbitrary bytes, read once as a whole pack
// file and once as an inflated payload (so that the records and pictures are reached
// without going through the zlib stream).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "surface/pngpack.h"

namespace {

void Touch(const surface::TPngPack& pack) {
  for (int i = 0; i < pack.Count(); ++i) {
    const QImage& image = pack.Picture(i);
    if (!image.isNull()) (void)image.pixel(image.width() - 1, image.height() - 1);
    (void)pack.Name(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  surface::TPngPack pack("");
  try {
    pack.LoadBytes(bytes, "pngs.sys");
  } catch (const std::exception&) {
    // A damaged pack is a format error; what matters is that it is reported cleanly.
  }
  Touch(pack);
  try {
    pack.LoadPack(bytes, "pngs.sys");
  } catch (const std::exception&) {
  }
  Touch(pack);
  return 0;
}
