#include "amount.h"

#include <QStringList>
#include <algorithm>

#include "parser.h"

namespace zazevu {

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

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

}  // namespace

std::optional<QString> NormalizeAmountText(const QString& inserted) {
  QString kept;
  bool digits = false, commas = false;
  for (const QChar c : inserted) {
    const char16_t u = c.unicode();
    if (u >= 0xFF10 && u <= 0xFF19) {  // full-width digits
      kept += QChar(u'0' + (u - 0xFF10));
      digits = true;
    } else if (u == 0xFF0E || u == u'.') {  // the full-width point, the point
      kept += QLatin1Char('.');
    } else if (IsAsciiDigit(c)) {
      kept += c;
      digits = true;
    } else if (u == u',' || u == 0xFF0C) {  // commas, ASCII and full-width
      kept += QLatin1Char(',');
      commas = true;
    } else if (c.isSpace()) {
      continue;  // blanks of any width
    } else {
      return std::nullopt;
    }
  }
  // A comma on its own (typed between the groups) is simply dropped; among digits it must
  // stand where a thousands separator stands, or it means something else ("12,5").
  if (commas && digits && !CommasInPlace(kept)) return std::nullopt;
  kept.remove(QLatin1Char(','));
  return kept;
}

TAmountInsert InsertAmount(const QString& text, int from, int to, const QString& inserted, const TAmountRange& range) {
  TAmountInsert out;
  out.Text = text;
  out.Cursor = from;
  if (inserted.isEmpty()) {
    out.Verdict = TAmountInsert::kRefused;
    return out;
  }
  const std::optional<QString> piece = NormalizeAmountText(inserted);
  if (!piece) {
    out.Verdict = TAmountInsert::kRefused;
    return out;
  }
  if (piece->isEmpty()) return out;  // kUnchanged

  from = std::clamp(from, 0, static_cast<int>(text.size()));
  to = std::clamp(to, from, static_cast<int>(text.size()));
  QString result = text.left(from) + *piece + text.mid(to);
  int cursor = from + static_cast<int>(piece->size());
  int points = 0, significant = 0;
  bool leading = true;
  for (const QChar c : result) {
    if (c == QLatin1Char('.')) {
      ++points;
    } else if (IsAsciiDigit(c)) {
      if (c != QLatin1Char('0')) leading = false;
      if (!leading) ++significant;
    } else {
      out.Verdict = TAmountInsert::kRefused;  // the field held something else already
      return out;
    }
  }
  if (points > 1 || significant > kMaxAmountDigits) {
    out.Verdict = TAmountInsert::kRefused;
    return out;
  }
  if (result.startsWith(QLatin1Char('.'))) {
    result.prepend(QLatin1Char('0'));
    ++cursor;
  }
  if (range.Max && AmountValue(result) > *range.Max) {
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

QString AmountTip() { return QStringLiteral("此处只能填写数字，例如 12000 或 360.5"); }

QString RangeTip(const TAmountRange& range) {
  if (range.Min && range.Max) return QStringLiteral("此处只能填写 %1 到 %2 之间的数").arg(range.MinText, range.MaxText);
  if (range.Min) return QStringLiteral("此处只能填写不小于 %1 的数").arg(range.MinText);
  if (range.Max) return QStringLiteral("此处只能填写不大于 %1 的数").arg(range.MaxText);
  return AmountTip();
}

}  // namespace zazevu
