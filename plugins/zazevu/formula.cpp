/*
 * Runs the calculator's formula bodies against the page's fields and the data's tax tables.
 * RunBody first expands one "@(table,value)@" lookup through LookupTaxTable, then cuts the body at
 * each ";", lets ChooseBranch reduce any conditional to the statement it picks, and hands that to
 * EvalStatement. EvalValue puts each six-character field reference's text (read through fields_)
 * into the expression, asks parser_ for the value and writes the rounded text to the target field.
 * Statements run in order, so a field written by one statement is what later statements read.
 */
#include "formula.h"

#include "datafile.h"
#include "plinth/errors.h"

namespace zazevu {

namespace {

// The location text passed with every ETax raised from that entry point.
constexpr const char* kEvalLocation = "TFrmZazevu.EvalStatement(const AStatement: string)";
constexpr const char* kBranchLocation = "TFrmZazevu.ChooseBranch(const AStatement: string)";
constexpr const char* kRunLocation = "TFrmZazevu.RunFormula(const AName: string)";
constexpr const char* kLookupLocation = "TFrmZazevu.LookupTaxTable(const ATable, AValue: string)";

constexpr std::string_view kLessEqual = "\u2264";  // "≤"
// A reference is "[" plus exactly six characters plus "]": "[abcdef]" is read, "[abc]+1" raises.
constexpr size_t kFieldNameLength = 6;

// Any byte at or below a space counts, control characters included; UTF-8 bytes above 0x7F are
// never blanks.
bool HasBlank(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ') return true;
  return false;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would match at every position, so the text comes back as it is.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after the match, so replaced text is never rescanned: ("aaa", "aa", "a")
    // gives "aa".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> TFormulaEngine::EvalStatement(std::string_view statement) {
  const std::optional<double> value = EvalValue(statement);
  if (!value) return std::nullopt;
  return FormatResult(*value);
}

std::optional<double> TFormulaEngine::EvalValue(std::string_view statement) {
  if (Trim(statement).empty()) return std::nullopt;

  std::string target;
  std::string_view expression = statement;
  // Only a statement with "=" has a target: the text between the statement's first "[" and first
  // "]", and the expression is everything after the first "=".
  const size_t eq = statement.find('=');
  if (eq != std::string_view::npos) {
    const size_t open = statement.find('['), close = statement.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
      target = std::string(statement.substr(open + 1, close - open - 1));
    expression = statement.substr(eq + 1);
  }

  // Field references are replaced in one pass from left to right: a field's text is
  // inserted as a number and never read again as formula text.
  std::string text;
  text.reserve(expression.size() + 16);
  size_t pos = 0;
  for (;;) {
    const size_t open = expression.find('[', pos);
    if (open == std::string_view::npos) break;
    // The "]" must stand exactly seven places after "[", with no bracket in between; otherwise the
    // rest of the expression is named in the error.
    const size_t close = open + 1 + kFieldNameLength;
    if (close >= expression.size() || expression[close] != ']' ||
        expression.substr(open + 1, kFieldNameLength).find_first_of("[]") != std::string_view::npos)
      throw plinth::ETax("公式中的字段引用无效: %s", {std::string(expression.substr(open))}, kEvalLocation);
    const std::string name(expression.substr(open + 1, kFieldNameLength));
    std::optional<std::string> value = fields_.ReadField(name);
    if (!value) throw plinth::ETax("公式引用的字段(%s)不存在", {name}, kEvalLocation);
    if (Trim(*value).empty()) {
      value.emplace(1, '0');
    } else if (!IsNumberText(*value)) {
      // The evaluator's own verdict on such a text.
      if (HasBlank(*value)) throw EParserError(SExprBlanks);
      throw EParserError(std::string(SExprParse) + "\n" + *value);
    }
    text.append(expression.substr(pos, open - pos));
    text.append(*value);
    pos = close + 1;
  }
  text.append(expression.substr(pos));

  const double value = parser_.Evaluate(text);
  const std::string result = FormatResult(value);
  if (!Trim(target).empty()) {
    // A result text with a "-" writes "0": -12.5 leaves the field at 0, while the returned value
    // stays -12.5.
    if (!fields_.WriteField(target, result.find('-') != std::string::npos ? "0" : result))
      throw plinth::ETax("公式写入的字段(%s)不存在", {target}, kEvalLocation);
  }
  return value;
}

double TFormulaEngine::StatementValue(std::string_view statement) {
  // Compared unrounded: 100.004 lies above 100 although it shows as 100.00.
  const std::optional<double> value = EvalValue(statement);
  if (!value) throw plinth::ETax("条件公式的比较对象为空: %s", {std::string(statement)}, kBranchLocation);
  return *value;
}

// The body drops the first four characters, the "iif(" the statement is taken to begin with. The
// first comma ends the comparison; the next comma ends the then-branch, which can hold no comma.
// The else-branch is the rest minus its last character. In "iif([aaaaaa]≤5000,X,Y)" a field value
// of 4000 picks X and 6000 picks Y; a nested iif in the else-branch is taken up by the next round.
std::string TFormulaEngine::ChooseBranch(std::string statement) {
  // Chains iif(x≤a,...,iif(x≤b,...,...)) are resolved one level per round.
  while (statement.find("iif") != std::string::npos) {
    const std::string body = statement.size() > 4 ? statement.substr(4) : std::string();
    std::optional<std::string> choice;
    for (std::string_view sign : {kLessEqual, std::string_view("<")}) {
      const size_t at = body.find(sign);
      if (at == std::string::npos) continue;
      const size_t comma = body.find(',');
      if (comma == std::string::npos || comma < at)
        throw plinth::ETax("条件公式格式错误: %s", {statement}, kBranchLocation);
      // Evaluating either side reads fields like any statement; a blank side raises.
      const double left = StatementValue(std::string_view(body).substr(0, at));
      const double right = StatementValue(std::string_view(body).substr(at + sign.size(), comma - at - sign.size()));
      const std::string rest = body.substr(comma + 1);
      const size_t split = rest.find(',');
      if (split == std::string::npos) throw plinth::ETax("条件公式格式错误: %s", {statement}, kBranchLocation);
      if (left <= right) {
        choice = rest.substr(0, split);
      } else {
        std::string other = rest.substr(split + 1);
        if (!other.empty()) other.pop_back();  // the closing ")"
        choice = other;
      }
    }
    if (!choice) throw plinth::ETax("条件公式缺少比较符号: %s", {statement}, kBranchLocation);
    // A chosen branch with no "iif" is the answer; one with "iif" becomes the next round's
    // statement.
    if (choice->find("iif") == std::string::npos) return *choice;
    statement = *choice;
  }
  return statement;
}

// Looks under Root, then OtherOpt, then TaxTable, then the table's name. With no data or no
// OtherOpt it gives an empty pair without raising. A row whose "to" is exactly "max" is recorded
// and scanning goes on; the first numeric row whose bound is at least the value replaces it and
// ends the scan. With bounds 3000, 12000 and max, 5000 takes the 12000 row, and 20000 takes the
// max row.
std::pair<std::string, std::string> TFormulaEngine::LookupTaxTable(const std::string& table,
                                                                   const std::string& valueExpression) {
  std::pair<std::string, std::string> taken;
  const common::TXmlElement other = data_ ? FindFirst(data_->Root(), "OtherOpt") : common::TXmlElement();
  if (!other) return taken;
  const common::TXmlElement tables = FindFirst(other, "TaxTable");
  const common::TXmlElement rows = tables ? FindFirst(tables, Trim(table)) : common::TXmlElement();
  if (!rows) throw plinth::ETax("税率表(%s)不存在", {table}, kLookupLocation);
  for (const common::TXmlElement& row : rows.Children()) {
    const std::string to = Attr(row, "to");
    if (to == "max") {
      taken = {Attr(row, "dec"), Attr(row, "rate")};
      continue;
    }
    const std::string bound = Trim(to);
    if (!IsNumberText(bound)) throw plinth::ETax("税率表(%s)的上限(%s)不是数字", {table, to}, kLookupLocation);
    // The row is chosen with the unrounded value: a monthly average of 3000.0008 lies in
    // the row above 3000, although it shows as 3000.00.
    const std::optional<double> value = EvalValue(valueExpression);
    if (!value) throw plinth::ETax("税率表(%s)的查找值为空", {table}, kLookupLocation);
    if (*value <= NumberTextValue(bound)) {
      taken = {Attr(row, "dec"), Attr(row, "rate")};
      break;
    }
  }
  return taken;
}

void TFormulaEngine::RunBody(std::string body) {
  // Only the first lookup in the body is expanded. Its value expression starts at the first "["
  // inside it, or else follows the comma: "@(tableA,[abcdef])@" looks up [abcdef] in tableA.
  const size_t open = body.find("@(");
  if (open != std::string::npos) {
    const size_t close = body.find(")@", open + 2);
    if (close == std::string::npos) throw plinth::ETax("公式中的税率表查找没有结束: %s", {body}, kRunLocation);
    const std::string inner = body.substr(open + 2, close - open - 2);
    const size_t comma = inner.find(',');
    if (comma == std::string::npos) throw plinth::ETax("公式中的税率表查找格式错误: %s", {inner}, kRunLocation);
    const size_t bracket = inner.find('[');
    const std::string value = bracket == std::string::npos ? inner.substr(comma + 1) : inner.substr(bracket);
    const auto [dec, rate] = LookupTaxTable(inner.substr(0, comma), value);
    // When no row applies, dec and rate are both empty, so the lookup and every "rate" become
    // empty text.
    body = ReplaceAll(body, "@(" + inner + ")@", Trim(dec));
    body = ReplaceAll(body, "rate", Trim(rate));
  }
  body = Trim(body);
  // An exception stops the run at that statement; fields written by earlier statements keep their
  // new texts.
  for (size_t end = body.find(';'); end != std::string::npos; end = body.find(';')) {
    std::string statement = Trim(std::string_view(body).substr(0, end));
    if (statement.find("iif") != std::string::npos) statement = ChooseBranch(statement);
    EvalStatement(statement);
    body = Trim(std::string_view(body).substr(end + 1));
  }
}

}  // namespace zazevu
