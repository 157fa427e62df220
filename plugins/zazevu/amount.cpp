#include "amount.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "parser.h"

namespace zazevu {

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A digit or a point, full-width forms read as ASCII; a null character for anything else.
QChar AmountChar(QChar c) {
  const char16_t u = c.unicode();
  if (IsAsciiDigit(c) || u == u'.') return c;
  if (u >= 0xFF10 && u <= 0xFF19) return QChar(u'0' + (u - 0xFF10));  // full-width digits
  if (u == 0xFF0E) return QLatin1Char('.');                           // the full-width point
  return QChar();
}

// Commas separate groups of three digits before the point: "12,000", "1,234,567.5", or
// ",000" that continues a number already in the field.
bool CommasInPlace(const QString& withCommas) {
  const qsizetype point = withCommas.indexOf(QLatin1Char('.'));
  if (point >= 0 && withCommas.indexOf(QLatin1Char(','), point) >= 0) return false;
  const QString whole = point < 0 ? withCommas : withCommas.left(point);
  const QStringList groups = whole.split(QLatin1Char(','));
  if (groups.size() == 1) return true;
  if (groups.front().size() > 3) return false;
  for (qsizetype i = 1; i < groups.size(); ++i)
    if (groups[i].size() != 3) return false;
  return true;
}

// Whether more characters typed at the end can still bring a text whose value lies below
// the range's minimum into the range: digits after the point, or digits that multiply a
// whole number by ten. A text of zeros grows only after a point: a digit typed after a lone
// "0" takes its place.
bool CanStillReach(const QString& text, double value, const TAmountRule& rule) {
  const double low = *rule.Min;
  const double high = rule.Max ? *rule.Max : HUGE_VAL;
  const qsizetype point = text.indexOf(QLatin1Char('.'));
  const double step = std::pow(10.0, -rule.Decimals);  // the smallest amount a digit adds
  if (point >= 0) {
    const int decimals = static_cast<int>(text.size() - point - 1);
    return decimals < rule.Decimals && value + std::pow(10.0, -decimals) - step >= low;
  }
  if (rule.Decimals > 0 && value + 1 - step >= low) return true;
  if (value == 0) return false;
  const int digits = static_cast<int>(text.size());
  double scale = 1;
  for (int more = 1; digits + more <= kMaxWholeDigits; ++more) {
    scale *= 10;
    if (value * scale > high) return false;
    if ((value + 1) * scale - step >= low) return true;
  }
  return false;
}

}  // namespace

std::optional<QString> TypedAmountText(const QString& typed) {
  QString kept;
  for (const QChar c : typed) {
    const QChar a = AmountChar(c);
    if (a.isNull()) return std::nullopt;
    kept += a;
  }
  return kept;
}

std::optional<QString> CleanPastedAmount(const QString& pasted) {
  QString s = pasted.trimmed();
  if (s.startsWith(QChar(0x00A5)) || s.startsWith(QChar(0xFFE5))) s = s.mid(1).trimmed();  // ¥ ￥
  if (s.endsWith(QChar(0x5143))) s = s.chopped(1).trimmed();                               // 元
  QString kept;
  bool commas = false;
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (u == u',' || u == 0xFF0C) {  // commas, ASCII and full-width
      kept += QLatin1Char(',');
      commas = true;
      continue;
    }
    const QChar a = AmountChar(c);
    if (a.isNull()) return std::nullopt;
    kept += a;
  }
  if (commas && !CommasInPlace(kept)) return std::nullopt;
  kept.remove(QLatin1Char(','));
  return kept;
}

TAmountInsert InsertAmount(const QString& text, int from, int to, const QString& inserted, TAmountWay way,
                           const TAmountRule& rule) {
  TAmountInsert out;
  out.Text = text;
  out.Cursor = from;
  const std::optional<QString> piece =
      way == TAmountWay::kTyped ? TypedAmountText(inserted) : CleanPastedAmount(inserted);
  if (!piece || piece->isEmpty()) return out;  // kNotANumber

  from = std::clamp(from, 0, static_cast<int>(text.size()));
  to = std::clamp(to, from, static_cast<int>(text.size()));
  QString result = text.left(from) + *piece + text.mid(to);
  int cursor = from + static_cast<int>(piece->size());
  int points = 0, whole = 0, decimals = 0;
  bool leading = true;
  for (const QChar c : result) {
    if (c == QLatin1Char('.')) {
      ++points;
    } else if (!IsAsciiDigit(c)) {
      return out;  // the field held something else already
    } else if (points > 0) {
      ++decimals;
    } else {
      leading = leading && c == QLatin1Char('0');
      if (!leading) ++whole;
    }
  }
  if (points > 1) return out;
  if (points > 0 && rule.Decimals == 0) {
    out.Verdict = TAmountInsert::kNotWhole;
    return out;
  }
  if (whole > kMaxWholeDigits || decimals > rule.Decimals) {
    out.Verdict = TAmountInsert::kTooLong;
    return out;
  }
  if (result.startsWith(QLatin1Char('.'))) {
    result.prepend(QLatin1Char('0'));
    ++cursor;
  }
  const double value = AmountValue(result);
  if ((rule.Max && value > *rule.Max) || (rule.Min && value < *rule.Min && !CanStillReach(result, value, rule))) {
    out.Verdict = TAmountInsert::kOutOfRange;
    return out;
  }
  out.Verdict = TAmountInsert::kAccepted;
  out.Piece = *piece;
  out.Text = result;
  out.Cursor = cursor;
  return out;
}

double AmountValue(const QString& text) {
  const std::string t = text.trimmed().toStdString();
  return IsNumberText(t) ? NumberTextValue(t) : 0.0;
}

QString RangeTip(const TAmountRule& rule) {
  const QString kind = rule.Decimals == 0 ? QStringLiteral("整数") : QStringLiteral("数");
  if (rule.Min && rule.Max)
    return QStringLiteral("此处只能填写 %1 到 %2 之间的%3").arg(rule.MinText, rule.MaxText, kind);
  if (rule.Min) return QStringLiteral("此处只能填写不小于 %1 的%2").arg(rule.MinText, kind);
  if (rule.Max) return QStringLiteral("此处只能填写不大于 %1 的%2").arg(rule.MaxText, kind);
  return rule.Decimals == 0 ? QStringLiteral("此处只能填写整数")
                            : QStringLiteral("此处只能填写数字，例如 12000 或 360.5");
}

QString RefusalTip(const TAmountRule& rule, TAmountInsert::TVerdict verdict) {
  // A field with a range says its range, whatever was refused: that is what it takes.
  if (rule.Limited()) return RangeTip(rule);
  if (verdict == TAmountInsert::kTooLong) {
    if (rule.Decimals == 0) return QStringLiteral("此处最多填写 %1 位整数").arg(kMaxWholeDigits);
    return QStringLiteral("此处最多填写 %1 位整数和 %2 位小数").arg(kMaxWholeDigits).arg(rule.Decimals);
  }
  return RangeTip(rule);
}

}  // namespace zazevu
