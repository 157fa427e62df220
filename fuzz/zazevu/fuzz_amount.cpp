// The amount fields' input rule on any field text and any inserted text (typed, or a
// clipboard, a selection, a drop put in at once): whatever it accepts is a number the
// evaluator reads, with at most one point, at most 10 digits before it and as many after
// it as the field takes, inside the field's range or still able to reach it.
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
  zazevu::TAmountRule rule;
  if (data[2] & 1) {
    rule.Min = 1;
    rule.Max = 12;
  }
  if (data[2] & 2) rule.Decimals = 0;
  const zazevu::TAmountWay way = (data[1] & 1) ? zazevu::TAmountWay::kTyped : zazevu::TAmountWay::kPasted;
  const zazevu::TAmountInsert r = zazevu::InsertAmount(before, from, to, inserted, way, rule);
  if (r.Verdict != zazevu::TAmountInsert::kAccepted) {
    if (r.Text != before) std::abort();  // refused whole: the field as it was
    return 0;
  }
  int points = 0, whole = 0, decimals = 0;
  bool leading = true;
  for (const QChar c : r.Text) {
    if (c == QLatin1Char('.')) {
      ++points;
    } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      if (points > 0) {
        ++decimals;
      } else {
        leading = leading && c == QLatin1Char('0');
        if (!leading) ++whole;
      }
    } else {
      std::abort();
    }
  }
  if (points > 1 || whole > zazevu::kMaxWholeDigits || decimals > rule.Decimals || (rule.Decimals == 0 && points))
    std::abort();
  if (r.Cursor < 0 || r.Cursor > r.Text.size()) std::abort();
  const std::string text = r.Text.toStdString();
  if (!zazevu::IsNumberText(text)) std::abort();
  if (rule.Max && zazevu::AmountValue(r.Text) > *rule.Max) std::abort();
  return 0;
}
