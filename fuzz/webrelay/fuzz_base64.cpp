// libFuzzer target: the loose Base64 decoder on any bytes (it must stay inside its input
// and give at most three bytes for every four), and encoding followed by decoding, which
// must give the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::uint8_t> decoded = webrelay::DecodeBase64(text);
  if (decoded.size() > (size + 3) / 4 * 3) std::abort();

  const std::string encoded = webrelay::EncodeBase64(data, size);
  const std::vector<std::uint8_t> back = webrelay::DecodeBase64(encoded);
  if (back != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
