/*
 * Evaluates arithmetic expressions and formats results as two-decimal money text.
 * TParser::Evaluate trims the text, rejects inner blanks and unbalanced or too-deep brackets, then
 * hands the rest to a TParserRun. TParserRun is a recursive descent, from Expr to Term, Unary,
 * Power and Primary, that computes each value as it reads it. TParserRun takes RND's random
 * numbers from its owner's generator. IsNumberText and NumberTextValue recognise and read number
 * literals. FormatResult rounds through the value's decimal digits, and RoundMoney reads that text
 * back.
 */
#include "parser.h"
#include "plinth/ascii.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zazevu {

namespace {

// Every control byte and the space count as blanks; the unsigned cast keeps bytes above 127 out.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return plinth::AsciiUpper(c); }

// pos must not exceed text.size(). Only the text side is upper-cased, so word must be given in
// upper case.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Upper(text[pos + i]) != word[i]) return false;
  return true;
}

// A NaN becomes the invalid-operation error and an infinity the overflow error, so no non-finite
// value travels on.
double Checked(double v) {
  if (std::isnan(v)) throw EMathError(SMathInvalidOp);
  if (std::isinf(v)) throw EMathError(SMathOverflow);
  return v;
}

enum class Fn { Abs, Sqrt, Exp, Ln, Sin, Cos, Tan, Sinh, Cosh, Arctan, Heav, Sign, Zero, Rnd, Ph, Max, Min };

// args is how many comma-separated arguments Call reads, 1 or 2.
struct FnName {
  std::string_view name;
  Fn fn;
  int args;
};

// Longer names first, so that the longest name that fits is taken.
constexpr std::array<FnName, 17> kFunctions{{
    {"ARCTAN", Fn::Arctan, 1},
    {"SQRT", Fn::Sqrt, 1},
    {"SINH", Fn::Sinh, 1},
    {"COSH", Fn::Cosh, 1},
    {"HEAV", Fn::Heav, 1},
    {"SIGN", Fn::Sign, 1},
    {"ZERO", Fn::Zero, 1},
    {"ABS", Fn::Abs, 1},
    {"EXP", Fn::Exp, 1},
    {"SIN", Fn::Sin, 1},
    {"COS", Fn::Cos, 1},
    {"TAN", Fn::Tan, 1},
    {"RND", Fn::Rnd, 1},
    {"MAX", Fn::Max, 2},
    {"MIN", Fn::Min, 2},
    {"LN", Fn::Ln, 1},
    {"PH", Fn::Ph, 1},
}};

// Each is one letter long, so Name steps over a matched variable by one position.
constexpr std::array<std::string_view, 8> kVariables{"A", "B", "C", "D", "E", "X", "Y", "T"};

}  // namespace

// One evaluation: a recursive descent over the text that computes as it goes.
class TParserRun {
 public:
  // Keeps a view of the text, so the text must outlive the run.
  TParserRun(TParser& owner, std::string_view text) : owner_(owner), s_(text) {}

  // The whole text must be consumed; "2)" or "1.2.3" stop early and fail.
  double Run() {
    int ops = 0;
    const double v = Expr(ops);
    if (pos_ != s_.size()) Fail();
    return v;
  }

 private:
  // The message carries the text from the failing position on, or the whole text once the position
  // is at the end.
  [[noreturn]] void Fail() const {
    throw EParserError(std::string(SExprParse) + "\n" + std::string(s_.substr(pos_ < s_.size() ? pos_ : 0)));
  }
  // ops counts operators at one bracket level only; Group and Call start their own counters.
  void Count(int& ops) const {
    if (++ops > kMaxOperations) throw EParserError(SExprComplex);
  }
  bool At(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // Left to right, so "8-3-2" is (8-3)-2 = 3.
  double Expr(int& ops) {
    double v = Term(ops);
    while (At('+') || At('-')) {
      const char op = s_[pos_++];
      Count(ops);
      const double r = Term(ops);
      v = Checked(op == '+' ? v + r : v - r);
    }
    return v;
  }

  double Term(int& ops) {
    double v = Unary(ops);
    for (;;) {
      if (At('*') || At('/')) {
        const char op = s_[pos_++];
        Count(ops);
        const double r = Unary(ops);
        if (op == '*') {
          v = Checked(v * r);
        } else {
          // 0/0 is an invalid operation, any other x/0 a division by zero.
          if (r == 0) throw EMathError(v == 0 ? SMathInvalidOp : SMathZeroDivide);
          v = Checked(v / r);
        }
      } else if (StartsWithNoCase(s_, pos_, "DIV") || StartsWithNoCase(s_, pos_, "MOD")) {
        const bool div = Upper(s_[pos_]) == 'D';
        pos_ += 3;
        Count(ops);
        const double r = Unary(ops);
        v = WholeOp(v, r, div);
      } else {
        return v;
      }
    }
  }

  // Truncates both operands first: -7.9 DIV 2 is -7/2 = -3, and -7 MOD 2 is -1. kLimit keeps the
  // casts inside the int64_t range.
  static double WholeOp(double l, double r, bool div) {
    const double a = std::trunc(l), b = std::trunc(r);
    constexpr double kLimit = 9.2e18;
    if (std::fabs(a) >= kLimit || std::fabs(b) >= kLimit) throw EMathError(SMathOverflow);
    const auto x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
    if (y == 0) throw EMathError(SMathDivByZero);
    if (y == -1) return div ? static_cast<double>(-x) : 0.0;
    return static_cast<double>(div ? x / y : x % y);
  }

  // Each minus sign counts as an operation, so "--3" is 3 and costs two.
  double Unary(int& ops) {
    if (At('-')) {
      ++pos_;
      Count(ops);
      return -Unary(ops);
    }
    return Power(ops);
  }

  // The base is a Primary and the exponent a Unary, so "2^3^2" is 2^9 = 512, "-2^2" is -4 and
  // "2^-1" is 0.5.
  double Power(int& ops) {
    const double base = Primary(ops);
    if (!At('^')) return base;
    ++pos_;
    Count(ops);
    const double exponent = Unary(ops);
    if (base == 0 && exponent < 0) throw EMathError(SMathZeroDivide);
    if (base < 0 && exponent != std::trunc(exponent)) throw EMathError(SMathInvalidOp);
    return Checked(std::pow(base, exponent));
  }

  // The bracket's contents get a fresh operation counter; the outer level counts nothing for it.
  double Group() {
    if (!At('(')) Fail();
    ++pos_;
    int inner = 0;
    const double v = Expr(inner);
    if (!At(')')) Fail();
    ++pos_;
    return v;
  }

  double Primary(int& ops) {
    if (pos_ >= s_.size()) Fail();
    const char c = s_[pos_];
    if (IsDigit(c) || c == '.') return Number();
    if (c == '(') return Group();
    if (IsLetter(c)) return Name(ops);
    Fail();
  }

  // Reads digits with at most one point; a second point ends the number. A lone "." has no digit
  // and fails at its start.
  double Number() {
    const size_t start = pos_;
    bool dot = false, digit = false;
    while (pos_ < s_.size() && (IsDigit(s_[pos_]) || (s_[pos_] == '.' && !dot))) {
      if (s_[pos_] == '.')
        dot = true;
      else
        digit = true;
      ++pos_;
    }
    if (!digit) {
      pos_ = start;
      Fail();
    }
    return Checked(NumberTextValue(s_.substr(start, pos_ - start)));
  }

  double Name(int&) {
    // A function needs its "(" right after the name; a constant or variable must not be
    // followed by more letters, unless they begin DIV or MOD.
    for (const FnName& f : kFunctions) {
      // The table lists longer names first, so "SINH(1)" takes SINH. "SIN(1)" fails SINH's test
      // and falls to SIN.
      if (StartsWithNoCase(s_, pos_, f.name) && pos_ + f.name.size() < s_.size() && s_[pos_ + f.name.size()] == '(') {
        pos_ += f.name.size();
        return Call(f);
      }
    }
    // A name fits when no letter follows it, or when DIV or MOD follows it. So "XDIV2" reads X,
    // and "XY" fails.
    auto fits = [&](std::string_view name) {
      if (!StartsWithNoCase(s_, pos_, name)) return false;
      const size_t end = pos_ + name.size();
      if (end >= s_.size() || !IsLetter(s_[end])) return true;
      return StartsWithNoCase(s_, end, "DIV") || StartsWithNoCase(s_, end, "MOD");
    };
    if (fits("PI")) {
      pos_ += 2;
      return 3.14159265358979323846;
    }
    for (std::string_view v : kVariables) {
      if (fits(v)) {
        pos_ += 1;
        return 0.0;
      }
    }
    Fail();
  }

  // Each argument gets its own counter, like a bracketed group.
  double Call(const FnName& f) {
    ++pos_;  // "("
    int inner = 0;
    const double x = Expr(inner);
    double y = 0;
    if (f.args == 2) {
      if (!At(',')) Fail();
      ++pos_;
      int second = 0;
      y = Expr(second);
    }
    if (!At(')')) Fail();
    ++pos_;
    switch (f.fn) {
      case Fn::Abs: return std::fabs(x);
      case Fn::Sqrt:
        if (x < 0) throw EMathError(SMathInvalidOp);
        return std::sqrt(x);
      case Fn::Exp: return Checked(std::exp(x));
      case Fn::Ln:
        if (x <= 0) throw EMathError(SMathInvalidOp);
        return std::log(x);
      case Fn::Sin: return Checked(std::sin(x));
      case Fn::Cos: return Checked(std::cos(x));
      case Fn::Tan: return Checked(std::tan(x));
      case Fn::Sinh: return Checked(std::sinh(x));
      case Fn::Cosh: return Checked(std::cosh(x));
      case Fn::Arctan: return std::atan(x);
      case Fn::Heav: return x >= 0 ? 1.0 : 0.0;
      case Fn::Sign: return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
      case Fn::Zero: return x == 0 ? 0.0 : 1.0;
      case Fn::Rnd: {
        std::uniform_real_distribution<double> fraction(0.0, 1.0);
        // The result is a uniform fraction in [0,1) times trunc(x). The generator belongs to the
        // TParser, so the sequence runs on across evaluations.
        return fraction(owner_.random_) * std::trunc(x);
      }
      // Rounds by formatting and reading back, so PH(37.035) is 37.04.
      case Fn::Ph: return RoundMoney(x);
      case Fn::Max: return x > y ? x : y;
      case Fn::Min: return x < y ? x : y;
    }
    throw EParserError(SExprInternal);
  }

  TParser& owner_;
  std::string_view s_;
  size_t pos_ = 0;
};

// Seeded once per parser from std::random_device.
TParser::TParser() : random_(std::random_device{}()) {}

double TParser::Evaluate(std::string_view expression) {
  size_t b = 0, e = expression.size();
  while (b < e && IsBlank(expression[b])) ++b;
  while (e > b && IsBlank(expression[e - 1])) --e;
  const std::string_view s = expression.substr(b, e - b);
  if (s.empty()) return 0.0;
  // The blank check runs first, so "1 +(" reports blanks rather than brackets.
  int depth = 0, deepest = 0;
  for (char c : s) {
    if (IsBlank(c)) throw EParserError(SExprBlanks);
  }
  // A ")" before its "(" fails at once, and an unclosed "(" fails after the scan. deepest records
  // the greatest depth reached.
  for (char c : s) {
    if (c == '(') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ')') {
      if (--depth < 0) throw EParserError(SExprBrackets);
    }
  }
  if (depth != 0) throw EParserError(SExprBrackets);
  if (deepest > kMaxNesting) throw EParserError(SExprNesting);
  return Checked(TParserRun(*this, s).Run());
}

// "-" and "." alone are rejected, while "-.5" and "5." are accepted.
bool IsNumberText(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  bool dot = false, digit = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i]))
      digit = true;
    else if (text[i] == '.' && !dot)
      dot = true;
    else
      return false;
  }
  return digit;
}

double NumberTextValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  double v = 0;
  // Fast path, used when the text starts and ends with a digit; from_chars must read it whole.
  if (!text.empty() && IsDigit(text.front()) && IsDigit(text.back())) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return negative ? -v : v;
  }
  // from_chars wants a digit before the point; "5." and ".5" are numbers here too.
  std::string t(text);
  // ".5" becomes "0.5" and "5." becomes "5".
  if (!t.empty() && t.front() == '.') t.insert(t.begin(), '0');
  if (!t.empty() && t.back() == '.') t.pop_back();
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) throw EMathError(SMathOverflow);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw EParserError(std::string(SExprParse) + "\n" + std::string(text));
  return negative ? -v : v;
}

std::string FormatResult(double value) {
  Checked(value);
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  // d.dddddddddddddde±XX: 15 significant digits.
  char buf[64];
  // Precision 14 gives 15 significant digits. For 37.035 that is "3.70350000000000e+01", digits
  // "370350000000000", exponent 1.
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (IsDigit(c)) digits += c;
  int exponent = 0;
  std::string_view ex = sci.substr(ePos + 1);
  if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exponent);

  // The digits of value x 100, rounded half up on the next digit.
  const int keep = exponent + 1 + 2;
  std::string n;
  // Below 0.001 (exponent -4 or less), nothing survives and the result is 0.
  if (keep < 0) {
    n = "0";
  } else if (keep == 0) {
    // With exponent -3 the cut falls before the first digit: 0.005 gives "1", that is 0.01, and
    // 0.004 gives "0".
    n = digits[0] >= '5' ? "1" : "0";
  } else if (keep >= static_cast<int>(digits.size())) {
    n = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
  } else {
    n = digits.substr(0, static_cast<size_t>(keep));
    // A carry can run past the front. 9.995 keeps "999" and becomes "000" with a '1' inserted,
    // that is 1000, giving "10.00".
    if (digits[static_cast<size_t>(keep)] >= '5') {
      int i = static_cast<int>(n.size()) - 1;
      for (; i >= 0; --i) {
        if (n[static_cast<size_t>(i)] == '9') {
          n[static_cast<size_t>(i)] = '0';
        } else {
          ++n[static_cast<size_t>(i)];
          break;
        }
      }
      if (i < 0) n.insert(n.begin(), '1');
    }
  }
  // Strips leading zeros; an all-zero string becomes "0" so it can be told apart for the sign.
  const size_t nz = n.find_first_not_of('0');
  n = nz == std::string::npos ? "0" : n.substr(nz);
  const bool zero = n == "0";
  // Padding to three digits puts a digit before the point: "4" becomes "004", giving "0.04".
  if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
  n.insert(n.size() - 2, 1, '.');
  return (negative && !zero ? "-" : "") + n;
}

double RoundMoney(double value) { return NumberTextValue(FormatResult(value)); }

}  // namespace zazevu
