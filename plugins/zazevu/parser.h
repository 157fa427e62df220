// The calculator's arithmetic expression evaluator (the form's Parser1).
//
// Syntax: numbers with "." as decimal separator; unary minus; parentheses; the operators
// + - * / ^ DIV MOD with the usual precedence (^ binds tighter than unary minus and groups
// to the right; DIV and MOD work on both operands truncated to whole numbers, the quotient
// truncated toward zero and the remainder taking the sign of the left operand); the
// functions ABS SQRT EXP LN SIN COS TAN SINH COSH ARCTAN HEAV SIGN ZERO RND PH of one
// argument and MAX MIN of two (separated by ","); the constant PI; the variables
// A B C D E X Y T, which read 0. Names are matched in any letter case. An expression
// holds no blank (blanks at its ends are dropped); an empty expression is 0.
//
// PH(x) is x rounded to two decimals, halves away from zero, on its decimal value
// (PH(37.035) is 37.04): the rounding of money amounts to the fen.
//
// Limits: at most 20 levels of nested brackets, at most 50 operations inside one bracket
// level (binary operators and unary minus signs).
//
// Faults are exceptions: EParserError with the texts below for malformed expressions,
// EMathError for arithmetic faults (division by zero, DIV or MOD by zero, SQRT of a
// negative number, LN of zero or less, overflow); a non-finite value is never returned.
#pragma once

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zazevu {

class EParserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* SExprBlanks = "Expression has blanks";
inline constexpr const char* SExprBrackets = "Missing brackets in expression";
inline constexpr const char* SExprParse = "Error parsing expression:";
inline constexpr const char* SExprNesting = "Expression contains too many nestings";
inline constexpr const char* SExprComplex = "Expression is too complex";
inline constexpr const char* SExprInternal = "TParser internal error";

inline constexpr const char* SMathZeroDivide = "Floating point division by zero";
inline constexpr const char* SMathDivByZero = "Division by zero";
inline constexpr const char* SMathInvalidOp = "Invalid floating point operation";
inline constexpr const char* SMathOverflow = "Floating point overflow";

inline constexpr int kMaxNesting = 20;
inline constexpr int kMaxOperations = 50;

class TParser {
 public:
  TParser();
  // Evaluates the expression; raises EParserError or EMathError.
  double Evaluate(std::string_view expression);

 private:
  std::mt19937 random_;
  friend class TParserRun;
};

// True when the text is one number the evaluator reads as such: an optional "-", digits
// with at most one "." (a leading or trailing "." allowed), at least one digit.
bool IsNumberText(std::string_view text);
// The value of a text for which IsNumberText holds.
double NumberTextValue(std::string_view text);

// A value as text with two decimals and "." as separator, rounded half away from zero on
// its decimal value (to 15 significant digits first, so that 37.035 computed as
// 37.03499999... still gives 37.04). A zero result carries no sign. Raises EMathError for
// a non-finite value.
std::string FormatResult(double value);
// PH: the value rounded like FormatResult.
double RoundMoney(double value);

}  // namespace zazevu
