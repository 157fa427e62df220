// The encoders and codecs as callers reach them through automation: the percent-encoder
// (LarkspanApi.UrlEncodeStr), Base64, MD5 (also LarkspanApi.StringMD5) and WebRequest.addUrl.
#include <gtest/gtest.h>

#include "webrelay_fixture.h"

using namespace automation;
using namespace webtest;

namespace {

using Codecs = WebrelayTest;

// UrlEncodeStr works on UTF-16 units, not UTF-8 bytes. The emoji is one surrogate pair, and each
// surrogate is encoded as its own three-byte sequence, so it gives six escapes where its UTF-8
// form has four. In these cases only letters and digits pass unescaped: even "-_.~*" is escaped,
// and "%" itself becomes %25.
TEST_F(Codecs, UrlEncodeStrEncodesEachUtf16UnitAsUtf8) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"aZ09", "aZ09"},
      {" ", "%20"},
      {"\xC3\xA9", "%C3%A9"},  // é
      {"\n", "%0A"},
      {"-_.~*", "%2D%5F%2E%7E%2A"},
      {"\xF0\x9F\x98\x80", "%ED%A0%BD%ED%B8%80"},          // U+1F600: two units, each on its own
      {"\xE4\xB8\xAD\xE6\x96\x87", "%E4%B8%AD%E6%96%87"},  // 中文
      {"http://x/y?a=1&b=2", "http%3A%2F%2Fx%2Fy%3Fa%3D1%26b%3D2"},
      {"100%+", "100%25%2B"},
  };
  // One object serves every case, so each call must give its result whatever calls came before it.
  Object api = CreateObject("Webrelay.LarkspanApi");
  for (const auto& c : cases) EXPECT_EQ(api.Call("UrlEncodeStr", c.text), Variant(c.encoded)) << c.text;
}

// Texts become bytes through the ANSI code page, not UTF-8, before encoding. Decoding maps the
// bytes back through that same page, so each case also checks the round trip. For padding, "ab" is
// 16 bits, which fill three characters, and one "=" completes the group of four.
TEST_F(Codecs, Base64OfTextsUsesTheirAnsiBytes) {
  struct Case {
    const char* text;
    const char* base64;
  } cases[] = {
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {"", ""},
      {"message digest", "bWVzc2FnZSBkaWdlc3Q="},
      {"\xE4\xB8\xAD\xE6\x96\x87", "1tDOxA=="},  // 中文 as D6 D0 CE C4
      {"\xE2\x82\xAC", "gA=="},                  // € is 0x80 in code page 936
  };
  Object b64 = CreateObject("Webrelay.Base64");
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(b64.Call("EncodeBase64String", Ref(text)), Variant(c.base64)) << c.text;
    // The text goes in by reference, so this checks that the caller's string is left unchanged.
    EXPECT_EQ(text, c.text);  // by reference, left as it was
    EXPECT_EQ(b64.Call("decodeBase64String", c.base64), Variant(c.text)) << c.base64;
  }
}

// Decoding accepts missing padding and characters outside the alphabet. A trace of "YW\r\nJj": CR
// and LF count as value 0, so Y=24, W=22, 0, 0 give bits 011000 010110 000000 000000, which are
// 0x61 0x60 0x00. Then "Jj" is a 4k+2 tail, so J=9 and j=35 give 001001 100011, and its first
// eight bits are 0x26. A single "Q" (16) still gives one byte, 0x40.
TEST_F(Codecs, Base64DecodingIsLooseAndCutByItsLengthRule) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"padded", "YWI=", {'a', 'b'}},
      {"unpadded 4k+2", "YQ", {'a'}},
      {"unpadded 4k+3", "YWI", {'a', 'b'}},
      {"one character", "Q", {0x40}},
      {"line breaks count as zero values", "YW\r\nJj", {0x61, 0x60, 0x00, 0x26}},
      {"pad characters only", "====", {0x00}},
      {"empty", "", {}},
  };
  Object b64 = CreateObject("Webrelay.Base64");
  for (const auto& c : cases) {
    Variant bytes = b64.Call("decodeBase64Byte", c.text);
    // Even empty input comes back as a byte array.
    ASSERT_TRUE(bytes.IsBytes()) << c.label;
    EXPECT_EQ(bytes.ToBytes().bytes, c.bytes) << c.label;
  }
  // The string decoder follows the same loose rule, so unpadded "YWI" still gives "ab".
  EXPECT_EQ(b64.Call("decodeBase64String", "YWI"), Variant("ab"));
}

// An empty array and an undimensioned array both encode to "" without raising. MD5 below raises on
// the undimensioned one.
TEST_F(Codecs, Base64OfByteArrays) {
  Object b64 = CreateObject("Webrelay.Base64");
  Variant bytes = Variant::Bytes({0x00, 0xFF, 0x01});
  EXPECT_EQ(b64.Call("EncodeBase64Byte", Ref(bytes)), Variant("AP8B"));
  EXPECT_EQ(b64.Call("EncodeBase64Byte", Variant::Bytes({})), Variant(""));
  EXPECT_EQ(b64.Call("EncodeBase64Byte", Variant::UndimensionedBytes()), Variant(""));
}

// Text digests hash the ANSI bytes. The emoji that code page 936 cannot hold is turned into "?"
// before hashing. The MD5 object, which takes the text by reference, and the API's StringMD5 must
// give the same digest.
TEST_F(Codecs, DigestsOfTextsBytesAndFiles) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "bcce109775e8e1972e9f5fcda3e12895"},                  // 中文 in GBK bytes
      {"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80", "64680c95cff6421a5c475bfe8b7ee5bb"},  // 😀 becomes "?"
      {"\xE2\x82\xAC", "8d39dd7eef115ea6975446ef4082951f"},                              // € as 0x80
  };
  Object md5 = CreateObject("Webrelay.MD5");
  Object api = CreateObject("Webrelay.LarkspanApi");
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(md5.Call("StringMD5", Ref(text)), Variant(c.digest)) << c.text;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(api.Call("StringMD5", c.text), Variant(c.digest)) << c.text;
  }
  // The digest of UTF-8 bytes is had by passing them as bytes.
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  // The same characters hashed as UTF-8 bytes give a digest that differs from the ANSI one in the
  // table above.
  EXPECT_EQ(md5.Call("MD5", Variant::Bytes({utf8.begin(), utf8.end()})), Variant("a7bac2239fcdcb3a067903d8077c4a07"));
  EXPECT_EQ(md5.Call("MD5", Variant::Bytes({0x00, 0xFF, 0x01})), Variant("afb9b285695ee0ee62aa674ef510e70d"));

  // Unlike EncodeBase64Byte, MD5 raises on an undimensioned array, with error number 9 and the
  // method's full name as the source.
  Failure f = FailureOf([&] { md5.Call("MD5", Variant::UndimensionedBytes()); });
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.number, 9);
  EXPECT_EQ(f.source, "Webrelay.MD5.MD5");
}

// An empty file gives "", not the digest of zero bytes that the text table gives for "". A missing
// file, a folder and an empty path also give "" rather than raising.
TEST_F(Codecs, FileDigestIsEmptyForMissingEmptyOrUnreadableFiles) {
  app.Write("data/abc.txt", "abc");
  app.Write("data/empty.txt", "");
  Object md5 = CreateObject("Webrelay.MD5");
  EXPECT_EQ(md5.Call("FileMD5", app.Path() + "data/abc.txt"), Variant("900150983cd24fb0d6963f7d28e17f72"));
  // A path with different letter case and a backslash still reaches the same file.
  EXPECT_EQ(md5.Call("FileMD5", app.Path() + "Data\\ABC.txt"), Variant("900150983cd24fb0d6963f7d28e17f72"));
  for (std::string path :
       {app.Path() + "data/missing.txt", app.Path() + "data/empty.txt", app.Path() + "data", std::string()})
    EXPECT_EQ(md5.Call("FileMD5", Ref(path)), Variant("")) << path;
}

// addUrl cuts at most one trailing slash from url1 and one leading slash from url2, writes both
// back, and joins them with a single "/". A trace of "a//" + "//b": url1 becomes "a/", url2
// becomes "/b", and the join is "a///b". With an empty url1, url2 comes back unchanged. With an
// empty url2, url1 comes back with its slash kept.
TEST_F(Codecs, AddUrlJoinsWithOneSlashAndWritesBack) {
  struct Case {
    const char* url1;
    const char* url2;
    const char* joined;
    const char* url1After;
    const char* url2After;
  } cases[] = {
      {"http://h/", "/x", "http://h/x", "http://h", "x"},
      {"http://h", "x", "http://h/x", "http://h", "x"},
      {"", "/x", "/x", "", "/x"},
      {"http://h/", "", "http://h/", "http://h/", ""},
      {"a//", "//b", "a///b", "a/", "/b"},
  };
  Object web = CreateObject("Webrelay.WebRequest");
  for (const auto& c : cases) {
    std::string url1 = c.url1, url2 = c.url2;
    EXPECT_EQ(web.Call("addUrl", Ref(url1), Ref(url2)), Variant(c.joined)) << c.url1 << " + " << c.url2;
    EXPECT_EQ(url1, c.url1After);
    EXPECT_EQ(url2, c.url2After);
  }
}

}  // namespace
