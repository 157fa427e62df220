// The data-file reader on any library file: the trailer's lengths, the inflater and the
// XML reader. Only the documented exceptions may come out, and nothing outside the file
// may be read (AddressSanitizer watches).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datafile.h"
#include "plinth/errors.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzzscratch::Make("corvane-fuzz-datafile", false);
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    const common::TXmlDocument doc = zazevu::LoadDataTrailer(file);
    (void)zazevu::FindFirst(doc.Root(), "CalcCont");
  } catch (const plinth::ETax&) {
  } catch (const common::EXmlError&) {
  }
  std::string target;
  try {
    zazevu::InflateDataBlock(std::string_view(reinterpret_cast<const char*>(data), size), target, "block");
  } catch (const plinth::ETax&) {
  }
  return 0;
}
