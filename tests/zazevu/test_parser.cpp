// The calculator's expression evaluator and its result format.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "parser.h"

namespace zazevu {
namespace {

struct ValueCase {
  const char* expression;
  double value;
};

class EvaluatorValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EvaluatorValues, ComputesTheValue) {
  TParser parser;
  const ValueCase& c = GetParam();
  EXPECT_NEAR(parser.Evaluate(c.expression), c.value, 1e-9) << c.expression;
}

// ^ groups to the right, so 2^3^2 = 2^9 = 512, and unary minus binds looser than ^. Names touch
// operators without blanks, so PIDIV1 is PI DIV 1 = 3. The variables A to T all read 0, and so
// does the empty expression. PH rounds to two decimals, away from zero on a half.
INSTANTIATE_TEST_SUITE_P(
    Grammar, EvaluatorValues,
    ::testing::Values(
        // precedence and grouping
        ValueCase{"1+2*3", 7}, ValueCase{"(1+2)*3", 9}, ValueCase{"10-4-3", 3}, ValueCase{"100/10/5", 2},
        ValueCase{"2^3^2", 512}, ValueCase{"2*3^2", 18}, ValueCase{"((((7))))", 7}, ValueCase{"1.5+.5", 2},
        ValueCase{"5.", 5},
        // unary minus: binds looser than ^, may follow an operator
        ValueCase{"-2^2", -4}, ValueCase{"(-2)^2", 4}, ValueCase{"5--3", 8}, ValueCase{"2*-3", -6}, ValueCase{"--4", 4},
        ValueCase{"-(1+2)", -3}, ValueCase{"2^-1", 0.5},
        // DIV and MOD truncate both operands; quotient toward zero, remainder signed like the left
        ValueCase{"7DIV2", 3}, ValueCase{"-7DIV2", -3}, ValueCase{"7DIV-2", -3}, ValueCase{"7.9DIV2.9", 3},
        ValueCase{"7MOD3", 1}, ValueCase{"-7MOD3", -1}, ValueCase{"7MOD-3", 1}, ValueCase{"1+7div2*2", 7},
        ValueCase{"10mod4", 2},
        // functions of one argument
        ValueCase{"ABS(-3.5)", 3.5}, ValueCase{"SQRT(16)", 4}, ValueCase{"EXP(0)", 1}, ValueCase{"LN(1)", 0},
        ValueCase{"SIN(0)", 0}, ValueCase{"COS(0)", 1}, ValueCase{"TAN(0)", 0}, ValueCase{"SINH(0)", 0},
        ValueCase{"COSH(0)", 1}, ValueCase{"ARCTAN(1)*4", 3.14159265358979}, ValueCase{"HEAV(0)", 1},
        ValueCase{"HEAV(-0.1)", 0}, ValueCase{"SIGN(-8)", -1}, ValueCase{"SIGN(0)", 0}, ValueCase{"SIGN(3)", 1},
        ValueCase{"ZERO(0)", 0}, ValueCase{"ZERO(-2)", 1}, ValueCase{"PH(37.035)", 37.04},
        ValueCase{"PH(1234.5*0.03)", 37.04}, ValueCase{"PH(-2.675)", -2.68}, ValueCase{"RND(0)", 0},
        // functions of two arguments, the constant and the variables
        ValueCase{"MAX(3,-4)", 3}, ValueCase{"MIN(3,-4)", -4}, ValueCase{"MAX(1+1,MIN(5,9))", 5},
        ValueCase{"PI", 3.14159265358979}, ValueCase{"A+B+C+D+E+X+Y+T", 0}, ValueCase{"2*X+1", 1},
        ValueCase{"PIDIV1", 3}, ValueCase{"EDIV2", 0},
        // names in any case, blanks at the ends, the empty expression
        ValueCase{"abs(-1)+Sqrt(4)+pi*0", 3}, ValueCase{"  1+1\t", 2}, ValueCase{"", 0}, ValueCase{"   ", 0}));

// RND(10.9) draws from 0 up to, but not including, the whole part 10.
TEST(Evaluator, RndGivesAFractionOfTheWholePart) {
  TParser parser;
  for (int i = 0; i < 50; ++i) {
    const double v = parser.Evaluate("RND(10.9)");
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 10);
  }
}

struct ErrorCase {
  std::string expression;
  std::string message;
};

class EvaluatorErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EvaluatorErrors, RaisesWithItsText) {
  TParser parser;
  const ErrorCase& c = GetParam();
  // The message must equal the expected text exactly, not just contain it.
  try {
    parser.Evaluate(c.expression);
    ADD_FAILURE() << "no error for " << c.expression;
  } catch (const EParserError& e) {
    EXPECT_EQ(std::string(e.what()), c.message) << c.expression;
  }
}

// Builds levels pairs of brackets around 1, so Nested(2) is "((1))".
std::string Nested(int levels) {
  return std::string(static_cast<size_t>(levels), '(') + "1" + std::string(static_cast<size_t>(levels), ')');
}
// Builds count '+' operators, so Operations(2) is "1+1+1" and evaluates to count+1.
std::string Operations(int count) {
  std::string s = "1";
  for (int i = 0; i < count; ++i) s += "+1";
  return s;
}
// A parse error carries this text, a newline, and the text from where parsing failed: "1+*2" gives
// "*2". When the expression ends too early, as with "1+" or "SQRT", the whole expression is
// carried.
const std::string kParse = std::string(SExprParse) + "\n";

// Blanks or tabs inside an expression fail, though blanks at the ends pass. Nested(21) exceeds the
// bracket depth, and 51 operators exceed the complexity limit, with or without outer brackets.
INSTANTIATE_TEST_SUITE_P(Texts, EvaluatorErrors,
                         ::testing::Values(ErrorCase{"1 +2", SExprBlanks}, ErrorCase{"1+\t2", SExprBlanks},
                                           ErrorCase{"(1+2", SExprBrackets}, ErrorCase{"1+2)", SExprBrackets},
                                           ErrorCase{")1(", SExprBrackets}, ErrorCase{Nested(21), SExprNesting},
                                           ErrorCase{"(" + Operations(51) + ")", SExprComplex},
                                           ErrorCase{Operations(51), SExprComplex}, ErrorCase{"1+*2", kParse + "*2"},
                                           ErrorCase{"FOO(1)", kParse + "FOO(1)"}, ErrorCase{"2+abc", kParse + "abc"},
                                           ErrorCase{"1..2", kParse + ".2"}, ErrorCase{"MAX(1)", kParse + ")"},
                                           ErrorCase{"ABS(1,2)", kParse + ",2)"}, ErrorCase{"1,2", kParse + ",2"},
                                           ErrorCase{"()", kParse + ")"}, ErrorCase{"1+", kParse + "1+"},
                                           ErrorCase{"[abcdef]", kParse + "[abcdef]"},
                                           ErrorCase{"SQRT", kParse + "SQRT"}, ErrorCase{"-", kParse + "-"}));

TEST(Evaluator, LimitsAllowTheirLastStep) {
  TParser parser;
  EXPECT_EQ(parser.Evaluate(Nested(20)), 1);
  EXPECT_EQ(parser.Evaluate(Operations(50)), 51);
  // The limit counts per bracket level.
  EXPECT_EQ(parser.Evaluate(Operations(40) + "+(" + Operations(40) + ")"), 82);
}

struct FaultCase {
  const char* expression;
  const char* message;
};

class EvaluatorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EvaluatorFaults, RaiseArithmeticErrors) {
  TParser parser;
  const FaultCase& c = GetParam();
  try {
    const double v = parser.Evaluate(c.expression);
    ADD_FAILURE() << c.expression << " gave " << v;
  } catch (const EMathError& e) {
    // The messages are compared with strcmp, so the exact message constant must match.
    EXPECT_STREQ(e.what(), c.message) << c.expression;
  }
}

// 1/0 and 0/0 give different messages. 0.5 truncates to 0, so MOD 0.5 is a division by zero. A
// 20-digit operand of DIV overflows when truncated.
INSTANTIATE_TEST_SUITE_P(Faults, EvaluatorFaults,
                         ::testing::Values(FaultCase{"1/0", SMathZeroDivide}, FaultCase{"1/(2-2)", SMathZeroDivide},
                                           FaultCase{"0/0", SMathInvalidOp}, FaultCase{"5DIV0", SMathDivByZero},
                                           FaultCase{"5MOD0.5", SMathDivByZero}, FaultCase{"SQRT(-1)", SMathInvalidOp},
                                           FaultCase{"LN(0)", SMathInvalidOp}, FaultCase{"LN(-3)", SMathInvalidOp},
                                           FaultCase{"EXP(1000)", SMathOverflow}, FaultCase{"10^400", SMathOverflow},
                                           FaultCase{"0^-1", SMathZeroDivide}, FaultCase{"(-8)^0.5", SMathInvalidOp},
                                           FaultCase{"99999999999999999999DIV1", SMathOverflow},
                                           FaultCase{"COSH(1000)", SMathOverflow}));

TEST(Evaluator, NeverReturnsANonFiniteValue) {
  TParser parser;
  std::string big = "9";
  // The 401-digit literal is past the range of double, so it cannot become a finite number.
  for (int i = 0; i < 400; ++i) big += "9";
  EXPECT_THROW(parser.Evaluate(big), EMathError);
  EXPECT_THROW(parser.Evaluate("10^308*10"), EMathError);
}

// Rounding is half up on the decimal value, so 2.675 and 1.005 round up even though their doubles
// lie just below the half. Negative halves round away from zero. A result that rounds to zero
// prints with no minus sign. NaN and infinity throw.
TEST(ResultFormat, TwoDecimalsRoundedHalfUpOnTheDecimalValue) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1234.5, "1234.50"},
      {-3, "-3.00"},
      {0, "0.00"},
      {1234.5 * 0.03, "37.04"},
      {0.005, "0.01"},
      {2.675, "2.68"},
      {1.005, "1.01"},
      {-2.675, "-2.68"},
      {-0.001, "0.00"},
      {-0.0, "0.00"},
      {999.995, "1000.00"},
      {0.125, "0.13"},
      {0.1 + 0.2, "0.30"},
      {103000 / 1.03, "100000.00"},
      {1e20, "100000000000000000000.00"},
      {123456789.123, "123456789.12"},
      {0.0049, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatResult(c.value), c.text) << c.value;
  EXPECT_THROW(FormatResult(std::nan("")), EMathError);
  EXPECT_THROW(FormatResult(INFINITY), EMathError);
}

TEST(NumberText, AcceptsOnlyPlainNumbers) {
  // A plain number is an optional leading minus and digits with at most one point, with at least
  // one digit somewhere. Blanks, exponents, '+' and hex are all refused.
  for (const char* yes : {"0", "12", "-3", "0.5", "5.", ".5", "-0.25"}) EXPECT_TRUE(IsNumberText(yes)) << yes;
  for (const char* no : {"", "-", ".", "1.2.3", " 5", "5 ", "1e5", "+5", "1+2", "[abcdef]", "个人", "0x10"})
    EXPECT_FALSE(IsNumberText(no)) << no;
  EXPECT_EQ(NumberTextValue("-0.25"), -0.25);
  EXPECT_EQ(NumberTextValue("5."), 5);
}

}  // namespace
}  // namespace zazevu
