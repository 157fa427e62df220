// The amount fields' input rule: what a piece of text put into a field makes of it.
#include <gtest/gtest.h>

#include "amount.h"

namespace zazevu {
namespace {

using V = TAmountInsert::TVerdict;
// Short names for the table rows below.
constexpr TAmountWay kTyped = TAmountWay::kTyped;
constexpr TAmountWay kPasted = TAmountWay::kPasted;

// Whole numbers from 1 to 12. The texts are what the refusal tips quote, and the Months rows of
// ValuesAndTips expect its 1 and 12 in them.
TAmountRule Months() {
  TAmountRule r;
  r.Min = 1;
  r.Max = 12;
  r.MinText = "1";
  r.MaxText = "12";
  r.Decimals = 0;
  return r;
}

// The minimum has one digit but the maximum has two. So a typed "1" can still grow into 10 to 12,
// while a "2" can only become 20 or more, which is past 12.
TAmountRule FiveToTwelve() {
  TAmountRule r = Months();
  r.Min = 5;
  r.MinText = "5";
  return r;
}

// In each row, the text from position from up to to is replaced by the inserted text. For example,
// "999" with 0..3 replaced by "42" gives "42". A typed insertion and a pasted one can get
// different verdicts for the same characters, as the exponent and sign rows show.
TEST(AmountRule, WhatAnInsertionMakesOfTheField) {
  enum TRuleKind { kAny, kMonths, kFiveToTwelve };
  const struct {
    const char* what;
    const char* before;
    int from, to;
    const char16_t* inserted;
    TAmountWay way;
    TRuleKind rule;
    V verdict;
    const char* after;  // the field's text afterwards
    int cursor;         // for accepted insertions
  } cases[] = {
      {"digits", "", 0, 0, u"36000", kPasted, kAny, V::kAccepted, "36000", 5},
      {"a digit typed", "3", 1, 1, u"6", kTyped, kAny, V::kAccepted, "36", 2},
      {"full-width digits", "3", 1, 1, u"６０００", kTyped, kAny, V::kAccepted, "36000", 5},
      {"the full-width point", "12", 2, 2, u"．５", kTyped, kAny, V::kAccepted, "12.5", 4},
      {"over a selection", "999", 0, 3, u"42", kPasted, kAny, V::kAccepted, "42", 2},
      {"a leading point gets its 0", "", 0, 0, u".5", kTyped, kAny, V::kAccepted, "0.5", 3},
      // Put in at once: what surrounds an amount is dropped, the number is kept whole.
      {"thousands separators", "", 0, 0, u"36,000", kPasted, kAny, V::kAccepted, "36000", 5},
      {"full-width separators", "", 0, 0, u"１，２３４，５６７．５", kPasted, kAny, V::kAccepted, "1234567.5", 9},
      {"a group continued", "36", 2, 2, u",000", kPasted, kAny, V::kAccepted, "36000", 5},
      {"the yuan sign and separators", "", 0, 0, u"¥5,000.00", kPasted, kAny, V::kAccepted, "5000.00", 7},
      {"the full-width yuan sign", "", 0, 0, u"￥ 5000", kPasted, kAny, V::kAccepted, "5000", 4},
      {"the unit yuan", "", 0, 0, u"5000元", kPasted, kAny, V::kAccepted, "5000", 4},
      {"blanks around", "", 0, 0, u"\u3000 ¥1,000 元 ", kPasted, kAny, V::kAccepted, "1000", 4},
      // Refused whole: the field stays as it was.
      {"a blank inside", "", 0, 0, u"1 000", kPasted, kAny, V::kNotANumber, "", 0},
      {"a comma out of place", "", 0, 0, u"12,5", kPasted, kAny, V::kNotANumber, "", 0},
      {"a comma after the point", "", 0, 0, u"1.234,5", kPasted, kAny, V::kNotANumber, "", 0},
      {"an exponent", "", 0, 0, u"1e5", kPasted, kAny, V::kNotANumber, "", 0},
      {"an exponent typed", "1", 1, 1, u"e", kTyped, kAny, V::kNotANumber, "1", 0},
      {"a second point", "1000.5", 6, 6, u".53", kPasted, kAny, V::kNotANumber, "1000.5", 0},
      {"a second point typed", "1.2", 3, 3, u".", kTyped, kAny, V::kNotANumber, "1.2", 0},
      {"two points at once", "", 0, 0, u"1.2.3", kPasted, kAny, V::kNotANumber, "", 0},
      {"a minus sign", "", 0, 0, u"-100", kPasted, kAny, V::kNotANumber, "", 0},
      {"a minus sign typed", "", 0, 0, u"-", kTyped, kAny, V::kNotANumber, "", 0},
      {"ten thousand", "", 0, 0, u"1.5万", kPasted, kAny, V::kNotANumber, "", 0},
      {"ten thousand typed", "1.5", 3, 3, u"万", kTyped, kAny, V::kNotANumber, "1.5", 0},
      {"a yuan sign typed", "", 0, 0, u"¥", kTyped, kAny, V::kNotANumber, "", 0},
      {"a comma typed", "36", 2, 2, u",", kTyped, kAny, V::kNotANumber, "36", 0},
      {"a blank typed", "36", 2, 2, u" ", kTyped, kAny, V::kNotANumber, "36", 0},
      {"the yuan sign after the number", "", 0, 0, u"5000¥", kPasted, kAny, V::kNotANumber, "", 0},
      {"the unit before the number", "", 0, 0, u"元5000", kPasted, kAny, V::kNotANumber, "", 0},
      {"a sign alone", "8", 1, 1, u"¥", kPasted, kAny, V::kNotANumber, "8", 0},
      {"letters", "5", 1, 1, u"abc 12,345", kPasted, kAny, V::kNotANumber, "5", 0},
      {"the ideographic full stop", "1", 1, 1, u"。5", kTyped, kAny, V::kNotANumber, "1", 0},
      {"nothing", "8", 1, 1, u"", kPasted, kAny, V::kNotANumber, "8", 0},
      // The size limit: 10 digits before the point, 2 after.
      {"the largest amount", "", 0, 0, u"9999999999.99", kPasted, kAny, V::kAccepted, "9999999999.99", 13},
      {"leading zeros do not count", "", 0, 0, u"0009999999999", kPasted, kAny, V::kAccepted, "0009999999999", 13},
      {"an 11th digit typed", "9999999999", 10, 10, u"9", kTyped, kAny, V::kTooLong, "9999999999", 0},
      {"an 11th digit pasted", "", 0, 0, u"12345678901", kPasted, kAny, V::kTooLong, "", 0},
      {"a 3rd decimal typed", "5.25", 4, 4, u"1", kTyped, kAny, V::kTooLong, "5.25", 0},
      {"a 3rd decimal pasted", "", 0, 0, u"0.001", kPasted, kAny, V::kTooLong, "", 0},
      {"15 digits", "", 0, 0, u"123456789012345", kPasted, kAny, V::kTooLong, "", 0},
      // Month counts: whole numbers from 1 to 12.
      {"a month", "", 0, 0, u"7", kTyped, kMonths, V::kAccepted, "7", 1},
      {"month 12 typed", "1", 1, 1, u"2", kTyped, kMonths, V::kAccepted, "12", 2},
      {"month 13 typed", "1", 1, 1, u"3", kTyped, kMonths, V::kOutOfRange, "1", 0},
      {"month 13 pasted", "", 0, 0, u"13", kPasted, kMonths, V::kOutOfRange, "", 0},
      {"month 0 typed", "", 0, 0, u"0", kTyped, kMonths, V::kOutOfRange, "", 0},
      {"month 0 pasted", "", 0, 0, u"0", kPasted, kMonths, V::kOutOfRange, "", 0},
      {"a point in a month", "1", 1, 1, u".", kTyped, kMonths, V::kNotWhole, "1", 0},
      {"month 1.5 pasted", "", 0, 0, u"1.5", kPasted, kMonths, V::kNotWhole, "", 0},
      {"month 1.0 pasted", "", 0, 0, u"1.0", kPasted, kMonths, V::kNotWhole, "", 0},
      // Below the range but on the way into it as more digits come.
      {"1 on the way to 10", "", 0, 0, u"1", kTyped, kFiveToTwelve, V::kAccepted, "1", 1},
      {"2 never reaches 5 to 12", "", 0, 0, u"2", kTyped, kFiveToTwelve, V::kOutOfRange, "", 0},
  };
  // A default TAmountRule has no limits; ValuesAndTips checks that Limited() is false for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TAmountRule rule = c.rule == kMonths ? Months() : c.rule == kFiveToTwelve ? FiveToTwelve() : TAmountRule{};
    // The inserted text is built from UTF-16 so that full-width and CJK characters arrive intact;
    // the before text is plain ASCII.
    const TAmountInsert r =
        InsertAmount(QString::fromUtf8(c.before), c.from, c.to, QString::fromUtf16(c.inserted), c.way, rule);
    EXPECT_EQ(r.Verdict, c.verdict);
    EXPECT_EQ(r.Text.toStdString(), c.after);
    // Refused rows carry cursor 0 only to fill the column; only the text is checked for them,
    // which must equal the before text.
    if (c.verdict == V::kAccepted) {
      EXPECT_EQ(r.Cursor, c.cursor);
    }
  }
}

// A range that starts below 1 is reached after the point; one above the largest amount
// is never reached by digits the field does not take.
TEST(AmountRule, ReachingARangeAsDigitsCome) {
  // half has a minimum of 0.5 and no maximum. huge has a minimum that needs 12 integer digits, but
  // the field takes at most 10.
  TAmountRule half;
  half.Min = 0.5;
  half.MinText = "0.5";
  TAmountRule huge;
  huge.Min = 1e11;
  huge.MinText = "100000000000";
  // With 2 decimals allowed, "0.4" can grow at most to 0.49, which is below 0.5, so it is refused.
  // "0" and "0." can still reach 0.5, so they are accepted.
  const struct {
    const char* what;
    const TAmountRule& rule;
    const char* text;
    bool accepted;
  } cases[] = {
      {"0 may become 0.5", half, "0", true},
      {"0. may become 0.5", half, "0.", true},
      {"0.4 may become 0.45 and stay below", half, "0.4", false},
      {"0.41 is below for good", half, "0.41", false},
      {"a minimum past 10 digits", huge, "9999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is pasted into an empty field, so the verdict depends only on the text and the
    // rule.
    EXPECT_EQ(InsertAmount("", 0, 0, QString::fromUtf8(c.text), kPasted, c.rule).Verdict == V::kAccepted, c.accepted);
  }
}

TEST(AmountRule, ValuesAndTips) {
  // Empty text, a lone point and non-numeric text all count as 0.
  EXPECT_EQ(AmountValue(""), 0.0);
  EXPECT_EQ(AmountValue("."), 0.0);
  EXPECT_EQ(AmountValue("12.5"), 12.5);
  EXPECT_EQ(AmountValue("abc"), 0.0);
  const TAmountRule any;
  EXPECT_FALSE(any.Limited());
  // The month rule gives the same tip for all three kinds of refusal. A rule with only Decimals 0
  // gets a tip about whole numbers. A rule with only a minimum gets a tip carrying its MinText.
  const struct {
    TAmountRule rule;
    V verdict;
    const char16_t* tip;
  } cases[] = {
      {any, V::kNotANumber, u"此处只能填写数字，例如 12000 或 360.5"},
      {any, V::kTooLong, u"此处最多填写 10 位整数和 2 位小数"},
      {Months(), V::kNotANumber, u"此处只能填写 1 到 12 之间的整数"},
      {Months(), V::kNotWhole, u"此处只能填写 1 到 12 之间的整数"},
      {Months(), V::kOutOfRange, u"此处只能填写 1 到 12 之间的整数"},
      {[] {
         TAmountRule r;
         r.Decimals = 0;
         return r;
       }(),
       V::kNotWhole, u"此处只能填写整数"},
      {[] {
         TAmountRule r;
         r.Min = 1;
         r.MinText = "1";
         return r;
       }(),
       V::kOutOfRange, u"此处只能填写不小于 1 的数"},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusalTip(c.rule, c.verdict), QString::fromUtf16(c.tip));
  const TAmountRule months = Months();
  // Contains includes both ends of the range.
  EXPECT_TRUE(months.Contains(1) && months.Contains(12) && !months.Contains(0) && !months.Contains(13));
}

}  // namespace
}  // namespace zazevu
