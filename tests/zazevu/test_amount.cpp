// The amount fields' input rule: what a piece of text put into a field makes of it.
#include <gtest/gtest.h>

#include "amount.h"

namespace zazevu {
namespace {

using V = TAmountInsert::TVerdict;

TEST(AmountRule, WhatAnInsertionMakesOfTheField) {
  TAmountRange months;
  months.Min = 1;
  months.Max = 12;
  months.MinText = "1";
  months.MaxText = "12";
  const struct {
    const char* what;
    const char* before;
    int from, to;
    const char16_t* inserted;
    bool ranged;
    V verdict;
    const char* after;  // the field's text afterwards
    int cursor;         // for accepted insertions
  } cases[] = {
      {"digits", "", 0, 0, u"36000", false, V::kAccepted, "36000", 5},
      {"full-width digits", "3", 1, 1, u"６０００", false, V::kAccepted, "36000", 5},
      {"full-width point", "12", 2, 2, u"．５", false, V::kAccepted, "12.5", 4},
      {"thousands separators", "", 0, 0, u"36,000", false, V::kAccepted, "36000", 5},
      {"full-width separators and the point", "", 0, 0, u"１，２３４，５６７．５", false, V::kAccepted, "1234567.5", 9},
      {"a group continued", "36", 2, 2, u",000", false, V::kAccepted, "36000", 5},
      {"blanks of any width", "", 0, 0, u" 1 000\u3000", false, V::kAccepted, "1000", 4},
      {"over a selection", "999", 0, 3, u"42", false, V::kAccepted, "42", 2},
      {"a leading point gets its 0", "", 0, 0, u".5", false, V::kAccepted, "0.5", 3},
      {"a lone comma typed", "36", 2, 2, u",", false, V::kUnchanged, "36", 2},
      {"a blank typed", "36", 2, 2, u" ", false, V::kUnchanged, "36", 2},
      {"a comma out of place", "", 0, 0, u"12,5", false, V::kRefused, "", 0},
      {"a comma after the point", "", 0, 0, u"1.234,5", false, V::kRefused, "", 0},
      {"a second point", "1000.5", 6, 6, u".53", false, V::kRefused, "1000.5", 6},
      {"two points at once", "", 0, 0, u"1.2.3", false, V::kRefused, "", 0},
      {"letters", "5", 1, 1, u"abc 12,345", false, V::kRefused, "5", 1},
      {"a sign", "", 0, 0, u"-3", false, V::kRefused, "", 0},
      {"the ideographic full stop", "1", 1, 1, u"。5", false, V::kRefused, "1", 1},
      {"nothing", "8", 1, 1, u"", false, V::kRefused, "8", 1},
      {"15 significant digits", "", 0, 0, u"123456789012345", false, V::kAccepted, "123456789012345", 15},
      {"15 after leading zeros", "0.000", 5, 5, u"123456789012345", false, V::kAccepted, "0.000123456789012345", 20},
      {"16 significant digits", "123456789012345", 15, 15, u"6", false, V::kRefused, "123456789012345", 15},
      {"30 digits", "", 0, 0, u"123456789012345678901234567890", false, V::kRefused, "", 0},
      {"a month inside the range", "1", 1, 1, u"2", true, V::kAccepted, "12", 2},
      {"month 13", "1", 1, 1, u"3", true, V::kOutOfRange, "1", 1},
      {"month 13 pasted", "", 0, 0, u"13", true, V::kOutOfRange, "", 0},
      {"month 0 while typing", "", 0, 0, u"0", true, V::kAccepted, "0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TAmountInsert r = InsertAmount(QString::fromUtf8(c.before), c.from, c.to, QString::fromUtf16(c.inserted),
                                         c.ranged ? months : TAmountRange{});
    EXPECT_EQ(r.Verdict, c.verdict);
    EXPECT_EQ(r.Text.toStdString(), c.after);
    if (c.verdict == V::kAccepted) {
      EXPECT_EQ(r.Cursor, c.cursor);
    }
  }
}

TEST(AmountRule, ValuesAndTips) {
  EXPECT_EQ(AmountValue(""), 0.0);
  EXPECT_EQ(AmountValue("."), 0.0);
  EXPECT_EQ(AmountValue("12.5"), 12.5);
  EXPECT_EQ(AmountValue("abc"), 0.0);
  TAmountRange r;
  EXPECT_FALSE(r.Limited());
  EXPECT_EQ(RangeTip(r), AmountTip());
  EXPECT_EQ(AmountTip(), QStringLiteral("此处只能填写数字，例如 12000 或 360.5"));
  r.Min = 1;
  r.MinText = "1";
  EXPECT_EQ(RangeTip(r), QStringLiteral("此处只能填写不小于 1 的数"));
  r.Max = 12;
  r.MaxText = "12";
  EXPECT_EQ(RangeTip(r), QStringLiteral("此处只能填写 1 到 12 之间的数"));
  EXPECT_TRUE(r.Contains(1) && r.Contains(12) && !r.Contains(0) && !r.Contains(13));
}

}  // namespace
}  // namespace zazevu
