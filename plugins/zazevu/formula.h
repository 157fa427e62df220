// The formula engine of the calculator: runs a field's formula against the texts of the
// page's field controls and the data file's tax tables.
//
// A formula body holds statements ended by ";" (text after the last ";" never runs):
//   [target]=expression     evaluate, write the result into the field "target"
//   expression              evaluate only
//   iif(left≤right,then,else)   also with "<", which tests left ≤ right as well
// "[name]" with exactly six characters reads a field (a blank field reads 0). One lookup
// "@(table,value)@" may stand in the body: it is replaced by the chosen row's "dec", and
// every "rate" in the body by the row's "rate", before any statement runs.
//
// Faults stop the formula at the failing statement with an exception: the evaluator's
// (EParserError, EMathError) or the engine's plinth::ETax for a formula that does not
// fit the format (a "[" opening no reference, a field that does not exist, a conditional
// without sign or comma, a lookup that is not closed or names no table).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/xmldoc.h"
#include "parser.h"

namespace zazevu {

// The field controls of the page shown, by exact name.
class IFieldAccess {
 public:
  virtual ~IFieldAccess() = default;
  // The current text of the field, or nothing when no control bears that name.
  virtual std::optional<std::string> ReadField(const std::string& name) = 0;
  // Sets the field's text; false when no control bears that name.
  virtual bool WriteField(const std::string& name, const std::string& text) = 0;
};

class TFormulaEngine {
 public:
  TFormulaEngine(TParser& parser, IFieldAccess& fields) : parser_(parser), fields_(fields) {}

  // The data document whose tax tables lookups read (may be null: no tables).
  void SetData(const common::TXmlDocument* data) { data_ = data; }

  // Runs a formula body (the formula without its two-character kind prefix).
  void RunBody(std::string body);
  // Evaluates one statement and writes its target; the result text ("%.2f", sign kept),
  // nothing for a blank statement.
  std::optional<std::string> EvalStatement(std::string_view statement);
  // The same, giving the value before rounding: comparisons and table lookups use it.
  std::optional<double> EvalValue(std::string_view statement);
  // Resolves a conditional statement to the statement it chooses; any other statement
  // comes back unchanged.
  std::string ChooseBranch(std::string statement);
  // The lookup: (dec, rate) of the chosen row, both empty when no row applies.
  std::pair<std::string, std::string> LookupTaxTable(const std::string& table, const std::string& valueExpression);

 private:
  double StatementValue(std::string_view statement);
  TParser& parser_;
  IFieldAccess& fields_;
  const common::TXmlDocument* data_ = nullptr;
};

// Replaces every occurrence of from by to (exact, left to right, no rescanning).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace zazevu
