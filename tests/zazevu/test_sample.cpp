// The sample data file: published worked examples of each tax, computed through the real
// window with the real formulas and rate tables.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <utility>
#include <vector>

#include "fixture.h"

namespace zazevu_test {
namespace {

struct Example {
  const char* what;
  const char* page;      // page key
  int variant;           // drop-down position of the page's key drop-down (-1: none)
  const char* keyField;  // the key drop-down
  std::vector<std::pair<const char*, const char*>> inputs;
  const char* button;    // field whose button runs the formula
  std::vector<std::pair<const char*, const char*>> results;
};

const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = {
      // Cumulative withholding on wages: the tax authority's examples of 2018.
      {"wages 10000 a month, month 1", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "10000"}, {"ljzxkc", "1500"}, {"ljfjkc", "3000"}},
       "bqyjse", {{"ynssde", "500.00"}, {"shuilv", "3.00"}, {"sskcsu", "0.00"}, {"bqyjse", "15.00"}}},
      {"wages 10000 a month, month 2", "Gongzi", -1, "",
       {{"yfshu0", "2"}, {"ljsrje", "20000"}, {"ljzxkc", "3000"}, {"ljfjkc", "6000"}, {"yjynse", "15"}},
       "bqyjse", {{"ynssde", "1000.00"}, {"ljynse", "30.00"}, {"bqyjse", "15.00"}}},
      {"wages 30000 a month, month 1", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "30000"}, {"ljzxkc", "4500"}, {"ljfjkc", "2000"}},
       "bqyjse", {{"ynssde", "18500.00"}, {"bqyjse", "555.00"}}},
      {"wages 30000 a month, month 2", "Gongzi", -1, "",
       {{"yfshu0", "2"}, {"ljsrje", "60000"}, {"ljzxkc", "9000"}, {"ljfjkc", "4000"}, {"yjynse", "555"}},
       "bqyjse", {{"ynssde", "37000.00"}, {"shuilv", "10.00"}, {"sskcsu", "2520.00"}, {"bqyjse", "625.00"}}},
      {"wages 30000 a month, month 3", "Gongzi", -1, "",
       {{"yfshu0", "3"}, {"ljsrje", "90000"}, {"ljzxkc", "13500"}, {"ljfjkc", "6000"}, {"yjynse", "1180"}},
       "bqyjse", {{"ynssde", "55500.00"}, {"ljynse", "3030.00"}, {"bqyjse", "1850.00"}}},
      {"wages below the deduction", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "4000"}},
       "bqyjse", {{"ynssde", "0"}, {"bqyjse", "0.00"}}},
      // Annual bonus taxed on its own with the monthly table.
      {"bonus 36000", "Jiangjin", -1, "", {{"qnjjze", "36000"}},
       "jjynse", {{"pjyese", "3000.00"}, {"shuilv", "3.00"}, {"jjynse", "1080.00"}, {"shjjje", "34920.00"}}},
      {"bonus 36001", "Jiangjin", -1, "", {{"qnjjze", "36001"}},
       "jjynse", {{"shuilv", "10.00"}, {"sskcsu", "210.00"}, {"jjynse", "3390.10"}}},
      {"bonus 60000", "Jiangjin", -1, "", {{"qnjjze", "60000"}}, "jjynse", {{"jjynse", "5790.00"}}},
      // Labour remuneration prepayment.
      {"labour 2000", "Laowu", -1, "", {{"lwsrje", "2000"}},
       "yjynse", {{"ynssde", "1200.00"}, {"shuilv", "20.00"}, {"yjynse", "240.00"}}},
      {"labour 4000", "Laowu", -1, "", {{"lwsrje", "4000"}}, "yjynse", {{"ynssde", "3200.00"}, {"yjynse", "640.00"}}},
      {"labour 40000", "Laowu", -1, "", {{"lwsrje", "40000"}},
       "yjynse", {{"ynssde", "32000.00"}, {"shuilv", "30.00"}, {"sskcsu", "2000.00"}, {"yjynse", "7600.00"}}},
      {"labour 100000", "Laowu", -1, "", {{"lwsrje", "100000"}}, "yjynse", {{"shuilv", "40.00"}, {"yjynse", "25000.00"}}},
      {"labour 500", "Laowu", -1, "", {{"lwsrje", "500"}}, "yjynse", {{"ynssde", "0"}, {"yjynse", "0.00"}}},
      // Business income, annual 5-level table.
      {"business income 100000 taxable", "Jingying", -1, "",
       {{"srzeje", "500000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "100000.00"}, {"shuilv", "20.00"}, {"sskcsu", "10500.00"}, {"ynsese", "9500.00"}}},
      {"business income 600000 taxable", "Jingying", -1, "",
       {{"srzeje", "1000000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "600000.00"}, {"ynsese", "144500.00"}}},
      // VAT: general taxpayer and small-scale taxpayer.
      {"VAT general 13%", "Zengzhi", -1, "", {{"xsejee", "100000"}, {"jxseje", "8000"}},
       "ynseje", {{"xxseje", "13000.00"}, {"ynseje", "5000.00"}}},
      {"VAT general 6%", "Zengzhi", -1, "", {{"xsejee", "100000"}, {"sysl00", "6"}},
       "ynseje", {{"xxseje", "6000.00"}, {"ynseje", "6000.00"}}},
      {"VAT small-scale 3%", "Zengzhi", 1, "nsrlx0", {{"hsxse0", "103000"}, {"zsl000", "3"}},
       "ynseje", {{"bhsxse", "100000.00"}, {"ynseje", "3000.00"}}},
      {"VAT small-scale 1%", "Zengzhi", 1, "nsrlx0", {{"hsxse0", "101000"}},
       "ynseje", {{"bhsxse", "100000.00"}, {"ynseje", "1000.00"}}},
      // Surcharges.
      {"surcharges in a city", "Fujia", -1, "", {{"sjzzse", "100000"}},
       "hjjeee", {{"cjsjee", "7000.00"}, {"jyfjje", "3000.00"}, {"dfjyfj", "2000.00"}, {"hjjeee", "12000.00"}}},
      {"surcharges in a town", "Fujia", -1, "", {{"sjzzse", "80000"}, {"sjxfse", "20000"}, {"cjssl0", "5"}},
       "hjjeee", {{"cjsjee", "5000.00"}, {"hjjeee", "10000.00"}}},
      {"surcharges rounded half up", "Fujia", -1, "", {{"sjzzse", "1234.5"}, {"cjssl0", "1"}},
       "hjjeee", {{"cjsjee", "12.35"}, {"jyfjje", "37.04"}, {"dfjyfj", "24.69"}, {"hjjeee", "74.08"}}},
      // Stamp duty by kind of contract.
      {"stamp duty sales contract", "Yinhua", -1, "", {{"jsyj00", "1000000"}},
       "yhsje0", {{"slqfb0", "0.3"}, {"yhsje0", "300.00"}}},
      {"stamp duty loan contract", "Yinhua", 1, "htlx00", {{"jsyj00", "2000000"}}, "yhsje0", {{"yhsje0", "100.00"}}},
      {"stamp duty lease contract", "Yinhua", 3, "htlx00", {{"jsyj00", "120000"}}, "yhsje0", {{"yhsje0", "120.00"}}},
      {"stamp duty transfer deed", "Yinhua", 8, "htlx00", {{"jsyj00", "3000000"}}, "yhsje0", {{"yhsje0", "1500.00"}}},
      {"stamp duty account books", "Yinhua", 9, "htlx00", {{"jsyj00", "5000000"}}, "yhsje0", {{"yhsje0", "1250.00"}}},
  };
  return examples;
}

TEST(SampleData, WorkedExamplesThroughTheWindow) {
  TCalculator calc;
  calc.Show();
  for (const Example& e : Examples()) {
    SCOPED_TRACE(e.what);
    calc.ClickPage(e.page);
    if (e.variant >= 0) calc.Choose(e.keyField, e.variant);
    else if (!QString(e.keyField).isEmpty()) calc.Choose(e.keyField, 0);
    for (const auto& [field, text] : e.inputs) calc.Set(field, text);
    const std::vector<TShownDialog> shown = calc.Click(e.button);
    for (const TShownDialog& d : shown) ADD_FAILURE() << d.Title.toStdString() << ": " << d.Text.toStdString();
    for (const auto& [field, text] : e.results) EXPECT_EQ(calc.Text(field).toStdString(), text) << field;
    // Back to a fresh form for the next example.
    calc.ClickPage(e.page == QString("Gongzi") ? "Jiangjin" : "Gongzi");
  }
}

TEST(SampleData, EveryPageHasItsPicturesAndTheListsAreFilled) {
  TCalculator calc;
  QWidget* w = calc.Show();
  for (const char* key : {"Gongzi", "Jiangjin", "Laowu", "Jingying", "Zengzhi", "Fujia", "Yinhua"}) {
    auto* picture = w->findChild<QLabel*>(QString("img") + key);
    ASSERT_NE(picture, nullptr) << key;
    EXPECT_FALSE(picture->pixmap().isNull()) << key;
  }
  QWidget* lists = w->findChild<QWidget*>("pnCom");
  for (const char* link : {"q001", "q006", "l001", "l006"}) EXPECT_NE(lists->findChild<QLabel*>(link), nullptr) << link;
  EXPECT_TRUE(calc.Dialogs.empty());
}

}  // namespace
}  // namespace zazevu_test
