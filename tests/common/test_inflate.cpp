// The one bounded inflater: each way of ending a block, on a table of blocks that end
// right, go on, stop short or announce too much.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/inflate.h"
#include "plinth/errors.h"
#include "zblock.h"

namespace {

using common::InflateBlock;
using common::TInflateEnd;

using testsupport::Deflate;
using testsupport::Le;

// kText mixes multibyte text with a repeated phrase. kSize is its byte count, written into the
// length prefix of most blocks, and kMax is the output limit that every call passes.
const std::string kText = "纳税申报 payload: the same bytes, again and again and again and again.";
const std::string kStream = Deflate(kText);
const int32_t kSize = static_cast<int32_t>(kText.size());
constexpr size_t kMax = 4096;

// std::nullopt: a format error.
struct TCase {
  // what names the case in the failure trace, and block is the raw input handed to InflateBlock.
  const char* what;
  std::string block;
  std::optional<std::string> prefix;  // with TInflateEnd::Prefix (the picture pack)
  std::optional<std::string> exact;   // with TInflateEnd::Exact (the calculator's trailer)
};

TEST(InflateBlock, EachEndRuleOnATableOfBlocks) {
  const std::string big(kMax + 1, 'a');
  const std::string atMax(kMax, 'b');
  // Prefix accepts a block once the announced bytes have come out, whatever follows them. Exact
  // also needs the stream to end there, with its four-byte check sum and nothing after it. So
  // "bytes after the stream" passes with Prefix and fails with Exact, and announcing kSize - 5
  // yields the first kSize - 5 bytes under Prefix only. An announced length of kMax is allowed,
  // while kMax + 1 is refused under both rules.
  const TCase cases[] = {
      {"the stream, exactly", Le(kSize) + kStream, kText, kText},
      {"bytes after the stream", Le(kSize) + kStream + "xyz", kText, std::nullopt},
      {"a stream that gives more than announced", Le(kSize - 5) + kStream, kText.substr(0, kText.size() - 5),
       std::nullopt},
      {"a stream that gives less than announced", Le(kSize + 1) + kStream, std::nullopt, std::nullopt},
      {"a stream without its check sum", Le(kSize) + kStream.substr(0, kStream.size() - 4), kText, std::nullopt},
      {"a stream cut in the middle", Le(kSize) + kStream.substr(0, kStream.size() / 2), std::nullopt, std::nullopt},
      {"a damaged stream", Le(5) + "not zlib", std::nullopt, std::nullopt},
      {"a damaged stream after the announced bytes",
       Le(kSize) + kStream.substr(0, kStream.size() - 4) + "\xff\xff\xff\xff", kText, std::nullopt},
      {"nothing announced, no stream", Le(0), "", std::nullopt},
      {"nothing announced, junk", Le(0) + "junk", "", std::nullopt},
      {"nothing announced, an empty stream", Le(0) + Deflate(""), "", ""},
      {"three bytes", std::string("abc"), std::nullopt, std::nullopt},
      {"nothing at all", std::string(), std::nullopt, std::nullopt},
      {"a negative length", Le(-1) + kStream, std::nullopt, std::nullopt},
      {"the largest length", Le(INT32_MAX) + kStream, std::nullopt, std::nullopt},
      {"just at the limit", Le(static_cast<int32_t>(kMax)) + Deflate(atMax), atMax, atMax},
      {"over the limit", Le(static_cast<int32_t>(big.size())) + Deflate(big), std::nullopt, std::nullopt},
      {"more than the stream can inflate to", Le(1032 * 3) + "ab", std::nullopt, std::nullopt},
  };
  // Each case runs under both end rules. Every refusal must be an ETax carrying the format-error
  // text for the name given and the location passed in.
  for (const TCase& c : cases) {
    for (const TInflateEnd end : {TInflateEnd::Prefix, TInflateEnd::Exact}) {
      const std::optional<std::string>& expected = end == TInflateEnd::Prefix ? c.prefix : c.exact;
      SCOPED_TRACE(std::string(c.what) + (end == TInflateEnd::Prefix ? " (prefix)" : " (exact)"));
      try {
        const std::string out = InflateBlock(c.block, kMax, end, "pack.sys", "Here");
        ASSERT_TRUE(expected.has_value()) << "inflated " << out.size() << " bytes";
        EXPECT_EQ(out, *expected);
      } catch (const plinth::ETax& e) {
        EXPECT_FALSE(expected.has_value()) << e.what();
        EXPECT_STREQ(e.what(), "文件(pack.sys)格式错误!");
        EXPECT_EQ(e.Location(), "Here");
      }
    }
  }
}

}  // namespace
