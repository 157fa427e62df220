// The input rule of the calculator's amount fields: what a person types, pastes or drops
// becomes a plain number text ("12000", "360.5") or is refused as a whole, and the field
// says why. Nothing is ever rewritten into another number.
#pragma once

#include <QString>
#include <optional>

namespace zazevu {

// The largest amount a field takes: 10 digits before the point and 2 after it, the fen
// (9999999999.99). The evaluator computes in doubles; up to this size every result of
// every page of the sample data is exact to the fen: sums and differences of amounts,
// amounts times the tables' rates, the bonus's twelfth, the taxes on a tenth of a per
// mille, and the small-scale taxpayer's division by 1.03 or 1.01. One digit more and that
// division loses its fen: 99999999993.88 / 1.03 comes out as 97087378634.84, while the
// exact quotient 97087378634.834... is 97087378634.83.
inline constexpr int kMaxWholeDigits = 10;
inline constexpr int kMaxDecimals = 2;

// What a field takes, from its data attributes: "MinVal" and "MaxVal" (decimal numbers; a
// side that is not given is open) and "Decimals" (0 for whole numbers such as a month
// count; at most kMaxDecimals, which is also what it is when not given).
struct TAmountRule {
  std::optional<double> Min;
  std::optional<double> Max;
  QString MinText, MaxText;  // as written in the data file, for the tip
  int Decimals = kMaxDecimals;
  bool Limited() const { return Min || Max; }
  bool Contains(double value) const { return (!Min || value >= *Min) && (!Max || value <= *Max); }
};

// How a piece of text comes into a field: typed (a key, or what an input method commits)
// or put in at once (pasted with the keyboard or the middle button, dropped).
enum class TAmountWay { kTyped, kPasted };

// The outcome of putting a piece of text into a field.
struct TAmountInsert {
  enum TVerdict {
    kAccepted,    // Text is the field's new text, Cursor the position after the insertion
    kNotANumber,  // letters, signs, a second point, nothing at all
    kTooLong,     // more digits before or after the point than a field takes
    kNotWhole,    // a point in a field of whole numbers
    kOutOfRange,  // a number the field's range can never hold
  };
  TVerdict Verdict = kNotANumber;
  QString Piece;  // what goes in place of the replaced characters, as read
  QString Text;   // the field's text afterwards (unchanged unless accepted)
  int Cursor = 0;
};

// Typed text as digits and points: full-width digits and the full-width point are read as
// their ASCII forms. Null when anything else is in it.
std::optional<QString> TypedAmountText(const QString& typed);

// Text put in at once, cleaned of what surrounds an amount written by hand or copied from
// a document: blanks at either end, a currency sign in front (¥ or ￥), the unit 元 at the
// end, and commas (ASCII or full-width) where they separate groups of three digits before
// the point ("¥5,000.00" is 5000.00). Null when anything else is in it (letters, signs,
// 万, a blank or a comma inside the number out of place).
std::optional<QString> CleanPastedAmount(const QString& pasted);

// A field's text after the inserted text replaces its characters [from, to): a plain
// number text with "0" before a leading point, at most one point and the digits the rule
// takes, inside the range or still able to reach it as more digits are typed (a month
// count of "1" may become "12"; "0" never becomes a month).
TAmountInsert InsertAmount(const QString& text, int from, int to, const QString& inserted, TAmountWay way,
                           const TAmountRule& rule = {});

// The value of a field's text: blank (or a lone point) reads as 0, as the formulas read it.
double AmountValue(const QString& text);

// What a field says when it refuses something, and when its value lies outside its range.
QString RefusalTip(const TAmountRule& rule, TAmountInsert::TVerdict verdict);
QString RangeTip(const TAmountRule& rule);

}  // namespace zazevu
