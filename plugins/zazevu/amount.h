// The input rule of the calculator's amount fields: what a person types, pastes or drops
// becomes a plain number text ("12000", "360.5") or is refused as a whole.
#pragma once

#include <QString>
#include <optional>

namespace zazevu {

// The most significant digits an amount may hold: the evaluator's doubles keep 15 exactly.
inline constexpr int kMaxAmountDigits = 15;

// The values a field accepts, from its data attributes "MinVal" and "MaxVal" (decimal
// numbers); a side that is not given is open.
struct TAmountRange {
  std::optional<double> Min;
  std::optional<double> Max;
  QString MinText, MaxText;  // as written in the data file, for the tip
  bool Limited() const { return Min || Max; }
  bool Contains(double value) const { return (!Min || value >= *Min) && (!Max || value <= *Max); }
};

// The outcome of putting a piece of text into a field.
struct TAmountInsert {
  enum TVerdict {
    kAccepted,    // Text is the field's new text, Cursor the position after the insertion
    kUnchanged,   // nothing to insert (only separators and blanks): the field stays as it is
    kRefused,     // not a number, a second point, too many digits: the field says what it takes
    kOutOfRange,  // a number above the field's range: the field names its range
  };
  TVerdict Verdict = kUnchanged;
  QString Piece;  // what goes in place of the replaced characters, as read
  QString Text;
  int Cursor = 0;
};

// The inserted text read as the person meant it: full-width digits and the full-width
// point as their ASCII forms, blanks of any width dropped, and commas (ASCII or
// full-width) dropped where they separate groups of three digits before the point. Null
// when anything else is in it (letters, signs, a comma out of place).
std::optional<QString> NormalizeAmountText(const QString& inserted);

// A field's text after the inserted text replaces its characters [from, to): a plain
// number text, with "0" before a leading point, at most one point and kMaxAmountDigits
// significant digits, and not above the range's maximum. An empty insertion is refused
// (there was nothing to insert).
TAmountInsert InsertAmount(const QString& text, int from, int to, const QString& inserted,
                           const TAmountRange& range = {});

// The value of a field's text: blank (or a lone point) reads as 0, as the formulas read it.
double AmountValue(const QString& text);

// The tips a field shows when it refuses what was put into it.
QString AmountTip();
QString RangeTip(const TAmountRange& range);

}  // namespace zazevu
