// plinth's text helpers: the two Chinese code pages through the one codec, the web address
// check, ASCII case folding.
#include <gtest/gtest.h>

#include <string>

#include "plinth/address.h"
#include "plinth/ascii.h"
#include "plinth/textcodec.h"

namespace {

// The code pages differ where GBK ends: CP936 has the euro sign as 0x80 and no form for
// characters outside GBK; GB18030 has a form for every character.
TEST(TextCodec, TheTwoCodePages) {
  struct Case {
    const char* label;
    std::string utf8, gb18030, cp936;
  } cases[] = {
      {"Chinese", "中文", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
      {"ASCII", "abc 123", "abc 123", "abc 123"},
      {"euro sign", "€", "\xA2\xE3", "\x80"},
      {"outside the BMP", "😀", "\x94\x39\xFC\x36", "?"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plinth::Utf8ToGb18030(c.utf8), c.gb18030) << c.label;
    EXPECT_EQ(plinth::Gb18030ToUtf8(c.gb18030), c.utf8) << c.label;
    EXPECT_EQ(plinth::Utf8ToCp936(c.utf8), c.cp936) << c.label;
    if (c.cp936 != "?") EXPECT_EQ(plinth::Cp936ToUtf8(c.cp936), c.utf8) << c.label;
  }
}

// One rule for bad input on both code pages, where the two former codecs differed: the
// GB18030 one made one "?" of a whole ill-formed sequence (a surrogate, an overlong form),
// and the CP936 one decoded a byte that forms no character as "?".
TEST(TextCodec, BadInputOneRuleOnBoth) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::string in, encoded;
  } encodings[] = {
      {"a byte that is no UTF-8",
       "a\xFF"
       "b",
       "a?b"},
      {"a sequence cut off at the end", "中\xE4\xB8", "\xD6\xD0??"},
      {"a surrogate's three bytes",
       "a\xED\xA0\x80"
       "b",
       "a???b"},
      {"an overlong form of /", "\xC0\xAF", "??"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "???"},
  };
  for (const Case& c : encodings) {
    EXPECT_EQ(plinth::Utf8ToGb18030(c.in), c.encoded) << c.label;
    EXPECT_EQ(plinth::Utf8ToCp936(c.in), c.encoded) << c.label;
  }
  struct Decoding {
    const char* label;
    std::string in, gb18030, cp936;
  } decodings[] = {
      {"a lead byte at the end", "a\xD6", "a" + fffd, "a" + fffd},
      {"a byte that starts nothing", "\xFF\xD6\xD0", fffd + "中", fffd + "中"},
      {"a lead byte before a blank", "\xD6 ", fffd + " ", fffd + " "},
      {"0x80: the euro sign in CP936 alone", "\x80", fffd, "€"},
  };
  for (const Decoding& d : decodings) {
    EXPECT_EQ(plinth::Gb18030ToUtf8(d.in), d.gb18030) << d.label;
    EXPECT_EQ(plinth::Cp936ToUtf8(d.in), d.cp936) << d.label;
  }
  EXPECT_TRUE(plinth::IsUtf8("中文 abc"));
  EXPECT_TRUE(plinth::IsUtf8(fffd)) << "the replacement character itself is UTF-8";
  EXPECT_FALSE(plinth::IsUtf8("\xD6\xD0"));
  EXPECT_FALSE(plinth::IsUtf8("\xED\xA0\x80"));
}

// The stricter of the two former checks: the login plug-in's took any text that began with
// the scheme; these cases are where it said yes and the rule says no.
TEST(WebAddressRule, SchemeHostAndNoControlCharacters) {
  struct Case {
    const char* address;
    bool web;
  } cases[] = {
      {"http://x.cn/a", true},
      {"HTTPS://x.cn", true},
      {"https://x.cn/?back=file:///etc", true},
      {"http://user@x.cn:8080/p#f", true},
      {"http://bbs.larkspan.invalid/a?b=1&c=2\\yud=3", true},
      {"http://", false},                     // no host
      {"https:///etc/passwd", false},         // no host
      {"http://:80/x", false},                // a port without a host
      {"http://user@/x", false},              // a user without a host
      {"http://x.cn/\n--new-window", false},  // a line break would split the argument
      {"http://x.cn/\x7F", false},
      {"http://x.cn/\ta", false},
      {"", false},
      {"x.cn", false},
      {" http://x.cn", false},
      {"ftp://x.cn", false},
      {"javascript:alert(1)", false},
      {"httpx://x.cn", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plinth::IsWebAddress(c.address), c.web) << c.address;
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  // The neighbours of the letter ranges, and bytes beyond ASCII whose low bits look like letters.
  const std::string mixed = "@AZ[`az{\xC1\xE1\xDA中Ä";
  EXPECT_EQ(plinth::AsciiLowered(mixed), "@az[`az{\xC1\xE1\xDA中Ä");
  EXPECT_EQ(plinth::AsciiUppered(mixed), "@AZ[`AZ{\xC1\xE1\xDA中Ä");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"GB2312", "gb2312", true},
      {"@", "`", false},
      {"[", "{", false},
      {"Ä", "ä", false},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(plinth::AsciiEqualNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(plinth::AsciiStartsNoCase("HTTP://x", "http://"));
  EXPECT_FALSE(plinth::AsciiStartsNoCase("htt", "http://"));
}

}  // namespace
