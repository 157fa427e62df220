// The amount fields' input rule on any field text and any inserted text (a clipboard, a
// selection, a drop, an input method's commit): whatever it accepts is a number the
// evaluator reads exactly, with at most one point and 15 significant digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>

#include "amount.h"
#include "parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte splits the input into the field's text and the inserted text; the next
  // two place the insertion.
  if (size < 3) return 0;
  const size_t split = data[0] % (size - 2);
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  const QString before = QString::fromUtf8(bytes.substr(0, split));
  const QString inserted = QString::fromUtf8(bytes.substr(split));
  const int from = before.isEmpty() ? 0 : data[1] % (before.size() + 1);
  const int to = from + (before.isEmpty() ? 0 : data[2] % (before.size() - from + 1));
  zazevu::TAmountRange range;
  if (data[2] & 1) {
    range.Min = 1;
    range.Max = 12;
  }
  const zazevu::TAmountInsert r = zazevu::InsertAmount(before, from, to, inserted, range);
  if (r.Verdict != zazevu::TAmountInsert::kAccepted) return 0;
  int points = 0, significant = 0;
  bool leading = true;
  for (const QChar c : r.Text) {
    if (c == QLatin1Char('.')) {
      ++points;
    } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      leading = leading && c == QLatin1Char('0');
      if (!leading) ++significant;
    } else {
      std::abort();
    }
  }
  if (points > 1 || significant > zazevu::kMaxAmountDigits || r.Cursor < 0 || r.Cursor > r.Text.size()) std::abort();
  const std::string text = r.Text.toStdString();
  if (!text.empty() && text != "." && !zazevu::IsNumberText(text)) std::abort();
  if (range.Max && zazevu::AmountValue(r.Text) > *range.Max) std::abort();
  return 0;
}
