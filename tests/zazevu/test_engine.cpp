// The formula engine against a page of plain fields and a small data document.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fields.h"
#include "formula.h"
#include "plinth/errors.h"

namespace zazevu {
namespace {

using zazevu_test::TCountedFields;

// The rate tables the lookups read. Table and attribute names are matched whatever their case,
// since the tests ask for "steps" and the second row spells TO, Rate and DEC. The rate and dec
// texts come back exactly as written, blanks included. MaxFirst puts its open row first, NoMax has
// no open row, and BadBound has a bound that is not a number.
const char* const kTables = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <Page1 img="a;b;c"/>
  <otheropt>
    <Common/><Policy/>
    <TAXTABLE>
      <Steps>
        <row to="100" rate="0.1" dec=" 0 "/>
        <row TO="200" Rate="0.2" DEC="10"/>
        <row to="max" rate=" 0.3 " dec="30"/>
      </Steps>
      <MaxFirst>
        <row to="max" rate="0.9" dec="99"/>
        <row to="100" rate="0.1" dec="0"/>
      </MaxFirst>
      <NoMax>
        <row to="100" rate="0.1" dec="0"/>
      </NoMax>
      <BadBound>
        <row to="abc" rate="0.1" dec="0"/>
      </BadBound>
    </TAXTABLE>
  </otheropt>
</root>)";

// Members are built in the order they are declared, so parser and fields already exist when engine
// takes them. data is built after engine, but SetData runs in the constructor body, once every
// member is built.
class Engine : public ::testing::Test {
 protected:
  Engine() : data(common::TXmlDocument::Parse(kTables)) { engine.SetData(&data); }
  TParser parser;
  // Stands in for the page: texts holds each field's text by name, and the tests read reads as a
  // count of how often each name was read.
  TCountedFields fields;
  TFormulaEngine engine{parser, fields};
  common::TXmlDocument data;
};

// Here 3-10 gives -7. EvalStatement returns "-7.00", but the field receives "0". Inside iif the
// comparison uses -7, so -7 < -5 holds and the first branch runs.
TEST_F(Engine, NegativeResultWritesZeroButKeepsItsSignElsewhere) {
  fields.texts = {{"aaaaaa", "3"}, {"bbbbbb", ""}};
  EXPECT_EQ(engine.EvalStatement("[bbbbbb]=[aaaaaa]-10"), "-7.00");
  EXPECT_EQ(fields.texts["bbbbbb"], "0");
  // In a condition the value stays negative.
  fields.texts["cccccc"] = "";
  engine.RunBody("iif([aaaaaa]-10<-5,[cccccc]=1,[cccccc]=2);");
  EXPECT_EQ(fields.texts["cccccc"], "1.00");
}

// A field of blanks counts as 0, so 0+0.5*2 = 1. The text "x" already in the target is replaced
// without being read as a number.
TEST_F(Engine, BlankFieldReadsZeroAndTextsGoInUnchanged) {
  fields.texts = {{"aaaaaa", "  "}, {"bbbbbb", "0.5"}, {"cccccc", "x"}};
  engine.RunBody("[cccccc]=[aaaaaa]+[bbbbbb]*2;");
  EXPECT_EQ(fields.texts["cccccc"], "1.00");
  EXPECT_EQ(engine.EvalStatement("[bbbbbb]"), "0.50");
}

TEST_F(Engine, StatementsRunInOrderAndSeeEarlierWrites) {
  fields.texts = {{"aaaaaa", "2"}, {"bbbbbb", ""}, {"cccccc", ""}};
  // Blanks and CR/LF around statements are ignored. bbbbbb becomes 2*3 = 6, and the next statement
  // reads that 6 and adds 1 to get 7.
  engine.RunBody(" \r\n [bbbbbb]=[aaaaaa]*3;\n  [cccccc]=[bbbbbb]+1; \n");
  EXPECT_EQ(fields.texts["bbbbbb"], "6.00");
  EXPECT_EQ(fields.texts["cccccc"], "7.00");
}

TEST_F(Engine, TextAfterTheLastSemicolonNeverRuns) {
  fields.texts = {{"aaaaaa", ""}, {"bbbbbb", ""}};
  // Only text ended by ';' counts as a statement, so the trailing "[bbbbbb]=2" never runs.
  engine.RunBody("[aaaaaa]=1;[bbbbbb]=2");
  EXPECT_EQ(fields.texts["aaaaaa"], "1.00");
  EXPECT_EQ(fields.texts["bbbbbb"], "");
  engine.RunBody("[bbbbbb]=5");
  EXPECT_EQ(fields.texts["bbbbbb"], "");
}

TEST_F(Engine, EmptyExpressionWritesZeroAndBlankStatementIsNothing) {
  fields.texts = {{"aaaaaa", "9"}};
  // "[aaaaaa]=" has an empty expression and writes 0.00 over the 9. The empty and blank statements
  // between the semicolons do nothing.
  engine.RunBody("[aaaaaa]=;;  ;");
  EXPECT_EQ(fields.texts["aaaaaa"], "0.00");
  EXPECT_FALSE(engine.EvalStatement("  ").has_value());
}

// Both '<' and the ≤ sign test less-or-equal, so 100<100 takes the first branch. With 0.001 both
// sides format to "0.00", so the test holds. In the chain, 25 fails <10 and <20, then passes <30,
// which gives 3.
TEST_F(Engine, ConditionsWithEitherSignTestLessOrEqual) {
  struct {
    const char* formula;
    const char* a;
    const char* expected;
  } cases[] = {
      {"iif([aaaaaa]<100,[bbbbbb]=1,[bbbbbb]=2);", "100", "1.00"},
      {"iif([aaaaaa]\u2264100,[bbbbbb]=1,[bbbbbb]=2);", "100", "1.00"},
      {"iif([aaaaaa]<100,[bbbbbb]=1,[bbbbbb]=2);", "100.01", "2.00"},
      {"iif([aaaaaa]\u2264100,[bbbbbb]=1,[bbbbbb]=2);", "99", "1.00"},
      // Conditions compare values already formatted to two decimals.
      {"iif([aaaaaa]<0.004,[bbbbbb]=1,[bbbbbb]=2);", "0.001", "1.00"},
      // A chain through the else-statement.
      {"iif([aaaaaa]<10,[bbbbbb]=1,iif([aaaaaa]<20,[bbbbbb]=2,iif([aaaaaa]<30,[bbbbbb]=3,[bbbbbb]=4)));", "25", "3.00"},
      {"iif([aaaaaa]<10,[bbbbbb]=1,iif([aaaaaa]<20,[bbbbbb]=2,iif([aaaaaa]<30,[bbbbbb]=3,[bbbbbb]=4)));", "31", "4.00"},
  };
  for (const auto& c : cases) {
    fields.texts = {{"aaaaaa", c.a}, {"bbbbbb", ""}};
    engine.RunBody(c.formula);
    EXPECT_EQ(fields.texts["bbbbbb"], c.expected) << c.formula << " with " << c.a;
  }
}

TEST_F(Engine, ChooseBranchLeavesOtherStatementsAlone) {
  EXPECT_EQ(engine.ChooseBranch("[aaaaaa]=1"), "[aaaaaa]=1");
  fields.texts = {{"aaaaaa", "1"}};
  // Only the chosen branch's text is returned. It is not run, so fields x and y need not exist.
  EXPECT_EQ(engine.ChooseBranch("iif([aaaaaa]<2,[x]=1,[y]=2)"), "[x]=1");
}

// The lookup takes the first row whose bound the value does not exceed. -5 and 100 take row 1,
// 100.01 and 200 take row 2, and 200.5 falls to the max row.
TEST_F(Engine, LookupTakesTheFirstRowWhoseBoundIsNotExceeded) {
  struct {
    const char* value;
    const char* dec;
    const char* rate;
  } cases[] = {{"-5", " 0 ", "0.1"}, {"100", " 0 ", "0.1"},    {"100.01", "10", "0.2"},
               {"200", "10", "0.2"}, {"200.5", "30", " 0.3 "}, {"1e9", "30", " 0.3 "}};
  for (const auto& c : cases) {
    fields.texts = {{"aaaaaa", c.value}};
    // The case label stays "1e9" for messages, while the field gets plain digits.
    if (std::string(c.value) == "1e9") fields.texts["aaaaaa"] = "1000000000";
    // The pair is (dec, rate), in that order.
    const auto [dec, rate] = engine.LookupTaxTable("steps", "[aaaaaa]");
    EXPECT_EQ(dec, c.dec) << c.value;
    EXPECT_EQ(rate, c.rate) << c.value;
  }
}

// The open row is used only when no bounded row fits. 50 skips it and takes the to=100 row, while
// 500 exceeds 100 and falls back to it.
TEST_F(Engine, MaxRowFirstDoesNotEndTheLookup) {
  fields.texts = {{"aaaaaa", "50"}};
  EXPECT_EQ(engine.LookupTaxTable("MaxFirst", "[aaaaaa]"), std::make_pair(std::string("0"), std::string("0.1")));
  fields.texts = {{"aaaaaa", "500"}};
  EXPECT_EQ(engine.LookupTaxTable("MaxFirst", "[aaaaaa]"), std::make_pair(std::string("99"), std::string("0.9")));
}

TEST_F(Engine, LookupReplacesItsTextAndEveryRateBeforeAnyStatementRuns) {
  fields.texts = {{"aaaaaa", "150"}, {"bbbbbb", ""}, {"cccccc", ""}};
  // The first statement changes aaaaaa, but the lookup was made with 150.
  engine.RunBody("[aaaaaa]=1000;[bbbbbb]=@(Steps,[aaaaaa])@;[cccccc]=[aaaaaa]*rate-@(Steps,[aaaaaa])@;");
  EXPECT_EQ(fields.texts["bbbbbb"], "10.00");
  EXPECT_EQ(fields.texts["cccccc"], "190.00");
}

TEST_F(Engine, NoRowAppliesReplacesByEmptyTexts) {
  fields.texts = {{"aaaaaa", "500"}, {"bbbbbb", ""}, {"cccccc", ""}};
  // 500 exceeds NoMax's only row, so @…@ and "rate" become empty, which leaves "1" and "2".
  engine.RunBody("[bbbbbb]=1@(NoMax,[aaaaaa])@;[cccccc]=2rate;");
  EXPECT_EQ(fields.texts["bbbbbb"], "1.00");
  EXPECT_EQ(fields.texts["cccccc"], "2.00");
}

TEST_F(Engine, WithoutOtherOptTheLookupIsEmpty) {
  common::TXmlDocument bare = common::TXmlDocument::Parse("<root><Page/></root>");
  engine.SetData(&bare);
  fields.texts = {{"aaaaaa", "5"}};
  // A document with no otheropt gives two empty texts rather than an error.
  EXPECT_EQ(engine.LookupTaxTable("Steps", "[aaaaaa]"), std::make_pair(std::string(), std::string()));
}

// Each error is a plinth::ETax whose text contains the fragment. A malformed reference such as
// [abc] gets a different message from a well-formed name that no field has, such as [zzzzzz].
TEST_F(Engine, MalformedFormulasStopWithClearErrors) {
  struct {
    const char* formula;
    const char* fragment;
  } cases[] = {
      {"[bbbbbb]=[abc]+1;", "字段引用无效"},
      {"[bbbbbb]=[aaaaaa+1;", "字段引用无效"},
      {"[bbbbbb]=[;", "字段引用无效"},
      {"[bbbbbb]=[zzzzzz]+1;", "字段(zzzzzz)不存在"},
      {"[zzzzzz]=1;", "字段(zzzzzz)不存在"},
      {"iif([aaaaaa],[bbbbbb]=1,[bbbbbb]=2);", "缺少比较符号"},
      {"iif([aaaaaa]<1);", "格式错误"},
      {"[bbbbbb]=@(Steps,[aaaaaa]);", "没有结束"},
      {"[bbbbbb]=@(Steps)@;", "格式错误"},
      {"[bbbbbb]=@(Missing,[aaaaaa])@;", "税率表(Missing)不存在"},
      {"[bbbbbb]=@(BadBound,[aaaaaa])@;", "不是数字"},
  };
  for (const auto& c : cases) {
    fields.texts = {{"aaaaaa", "1"}, {"bbbbbb", "keep"}};
    try {
      engine.RunBody(c.formula);
      ADD_FAILURE() << "no error for " << c.formula;
    } catch (const plinth::ETax& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.formula << ": " << e.what();
    }
    // A statement that fails writes nothing, so bbbbbb keeps its text.
    EXPECT_EQ(fields.texts["bbbbbb"], "keep") << c.formula;
  }
}

// A field text that is not a plain number goes to the evaluator, whose EParserError passes through
// unchanged. The [cccccc] inside it is never resolved.
TEST_F(Engine, FieldTextsAreNumbersOrFailWithTheEvaluatorsError) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1+[cccccc]", "Error parsing expression:\n1+[cccccc]"},
      {"2)*(3", "Error parsing expression:\n2)*(3"},
      {"个人", "Error parsing expression:\n个人"},
      {"1 2", "Expression has blanks"},
      {"SQRT(4)", "Error parsing expression:\nSQRT(4)"},
  };
  for (const auto& c : cases) {
    fields.texts = {{"aaaaaa", c.text}, {"bbbbbb", "keep"}, {"cccccc", "7"}};
    // The reads are cleared so that each case's count covers only that case.
    fields.reads.clear();
    try {
      engine.RunBody("[bbbbbb]=[aaaaaa]*2;");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EParserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(fields.texts["bbbbbb"], "keep");
    // The field's text was never read as formula text.
    EXPECT_EQ(fields.reads["cccccc"], 0) << c.text;
  }
}

TEST_F(Engine, EarlierWritesStayWhenALaterStatementFails) {
  fields.texts = {{"aaaaaa", "0"}, {"bbbbbb", ""}, {"cccccc", ""}};
  // Statements run one at a time. The 1/0 throws after bbbbbb=5 has been written, and the third
  // statement never runs.
  EXPECT_THROW(engine.RunBody("[bbbbbb]=5;[cccccc]=1/[aaaaaa];[bbbbbb]=6;"), EMathError);
  EXPECT_EQ(fields.texts["bbbbbb"], "5.00");
  EXPECT_EQ(fields.texts["cccccc"], "");
}

TEST_F(Engine, MoneyResultsRoundHalfUp) {
  fields.texts = {{"aaaaaa", "1234.5"}, {"bbbbbb", ""}};
  engine.RunBody("[bbbbbb]=[aaaaaa]*0.03;");
  // Here 1234.5*0.03 is 37.035 in decimal, which rounds half up to 37.04.
  EXPECT_EQ(fields.texts["bbbbbb"], "37.04");
}

TEST(ReplaceAllText, ReplacesEveryOccurrenceOnce) {
  // Every occurrence is replaced, even inside a word ("accurate"). Inserted text is not searched
  // again, so "aaa" becomes six a's, and an empty pattern changes nothing.
  EXPECT_EQ(ReplaceAll("rate*rate+accurate", "rate", "0.1"), "0.1*0.1+accu0.1");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace zazevu
