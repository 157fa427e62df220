// The amount fields' limit against the sample data's own formulas: with every amount at
// most 10 digits before the point and 2 after it, every result of every page is the exact
// result rounded half up to the fen; one digit more, and a page loses its fen.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "amount.h"
#include "datafile.h"
#include "fields.h"
#include "formula.h"
#include "testsupport.h"

namespace zazevu {
namespace {

using i128 = __int128;

// An exact fraction, always in lowest terms with a positive denominator.
struct TExact {
  i128 num = 0, den = 1;
  TExact(i128 n = 0, i128 d = 1) : num(n), den(d) {
    if (den < 0) num = -num, den = -den;
    i128 a = num < 0 ? -num : num, b = den;
    while (b != 0) a = std::exchange(b, a % b);
    if (a > 1) num /= a, den /= a;
  }
  friend TExact operator+(TExact a, TExact b) { return {a.num * b.den + b.num * a.den, a.den * b.den}; }
  friend TExact operator-(TExact a, TExact b) { return {a.num * b.den - b.num * a.den, a.den * b.den}; }
  friend TExact operator*(TExact a, TExact b) { return {a.num * b.num, a.den * b.den}; }
  friend TExact operator/(TExact a, TExact b) { return {a.num * b.den, a.den * b.num}; }
  friend bool operator<=(TExact a, TExact b) { return a.num * b.den <= b.num * a.den; }
};

TExact Cents(int64_t cents) { return {cents, 100}; }
// A decimal text of the data file ("0.45", "2520").
TExact Decimal(const std::string& text) {
  const size_t point = text.find('.');
  const std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  i128 den = 1;
  for (size_t i = point == std::string::npos ? text.size() : point + 1; i < text.size(); ++i) den *= 10;
  return {std::stoll(digits), den};
}

// Rounded half away from zero to whole cents.
int64_t RoundCents(TExact v) {
  const i128 n = v.num * 100, d = v.den;
  const i128 a = n < 0 ? -n : n;
  const i128 c = (2 * a + d) / (2 * d);
  return static_cast<int64_t>(n < 0 ? -c : c);
}

std::string CentsText(int64_t c) {
  const int64_t a = c < 0 ? -c : c;
  std::string s = std::to_string(a / 100) + "." + (a % 100 < 10 ? "0" : "") + std::to_string(a % 100);
  return c < 0 ? "-" + s : s;
}

// What the engine writes into a result field for that exact value: the value to the fen,
// "0" for a value below zero.
std::string Written(TExact v) {
  const int64_t c = RoundCents(v);
  return c < 0 ? "0" : CentsText(c);
}
// The value a later statement reads from that field.
TExact ReadBack(TExact v) { return Cents(std::max<int64_t>(0, RoundCents(v))); }

// A row of a rate table: up to `to` (none: the open row), the rate and the deduction.
struct TRow {
  std::optional<TExact> to;
  TExact rate, dec;
  std::string rateText, decText;
};

// The sample data file, its page formulas and its tables.
class SampleFormulas {
 public:
  SampleFormulas() : doc_(common::TXmlDocument::Parse(testsupport::ReadFile(SAMPLE_DATA_FILE))) {}

  const common::TXmlDocument& Doc() const { return doc_; }

  // The formula body of a page's variant (the one field that has one).
  std::string Formula(const std::string& page, size_t variant) const {
    const common::TXmlElement calc = FindFirst(FindFirst(doc_.Root(), page), "CalcCont");
    for (const common::TXmlElement& field : calc.Children().at(variant).Children()) {
      const std::string formula = Attr(field, "Calculate");
      if (!formula.empty()) return formula.substr(2);
    }
    return {};
  }

  // The names of the fields of a page's variant.
  std::vector<std::string> FieldNames(const std::string& page, size_t variant) const {
    std::vector<std::string> names;
    const common::TXmlElement calc = FindFirst(FindFirst(doc_.Root(), page), "CalcCont");
    for (const common::TXmlElement& field : calc.Children().at(variant).Children()) names.push_back(field.Name());
    return names;
  }

  // The row of a table chosen by an exact value.
  TRow Row(const std::string& table, TExact value) const {
    const common::TXmlElement rows = FindFirst(FindFirst(FindFirst(doc_.Root(), "OtherOpt"), "TaxTable"), table);
    for (const common::TXmlElement& row : rows.Children()) {
      const std::string to = Attr(row, "to");
      TRow r{to == "max" ? std::nullopt : std::optional(Decimal(to)), Decimal(Attr(row, "rate")),
             Decimal(Attr(row, "dec")), Attr(row, "rate"), Attr(row, "dec")};
      if (!r.to || value <= *r.to) return r;
    }
    throw std::runtime_error("no row");
  }

 private:
  common::TXmlDocument doc_;
};

using zazevu_test::TFields;

// One page: its inputs (name -> cents) and the results the exact arithmetic gives.
struct TPage {
  const char* name;
  const char* key;
  size_t variant;
  std::vector<const char*> amounts;          // the amount fields a person fills in
  std::map<std::string, std::string> fixed;  // other fields: a month count, a chosen rate
  std::function<std::map<std::string, std::string>(const SampleFormulas&, std::map<std::string, TExact>&)> exact;
};

std::vector<TPage> Pages() {
  using In = std::map<std::string, TExact>;
  using Out = std::map<std::string, std::string>;
  return {
      {"wages",
       "Gongzi",
       0,
       {"ljsrje", "ljmssr", "ljzxkc", "ljfjkc", "ljqtkc", "ljjmse", "yjynse"},
       {{"yfshu0", "7"}},
       [](const SampleFormulas& data, In& in) {
         const TExact taxable =
             in["ljsrje"] - in["ljmssr"] - TExact(7 * 5000) - in["ljzxkc"] - in["ljfjkc"] - in["ljqtkc"];
         const TRow row = data.Row("GS_YEAR", taxable);
         const TExact due = ReadBack(taxable) * row.rate - row.dec;
         return Out{{"ynssde", Written(taxable)},
                    {"ljynse", Written(due)},
                    {"bqyjse", Written(ReadBack(due) - in["ljjmse"] - in["yjynse"])}};
       }},
      {"annual bonus",
       "Jiangjin",
       0,
       {"qnjjze"},
       {},
       [](const SampleFormulas& data, In& in) {
         const TExact bonus = in["qnjjze"];
         const TRow row = data.Row("GS_MONTH", bonus / TExact(12));
         const TExact tax = bonus * row.rate - row.dec;
         // The monthly average, rounded up to the fen.
         const TExact cents = bonus * TExact(100) / TExact(12);
         const i128 up = (cents.num + cents.den - 1) / cents.den;
         return Out{{"pjyese", CentsText(static_cast<int64_t>(up))},
                    {"jjynse", Written(tax)},
                    {"shjjje", Written(bonus - ReadBack(tax))}};
       }},
      {"labour",
       "Laowu",
       0,
       {"lwsrje"},
       {},
       [](const SampleFormulas& data, In& in) {
         const TExact pay = in["lwsrje"];
         const TExact taxable = pay <= TExact(4000) ? pay - TExact(800) : pay * TExact(8, 10);
         const TRow row = data.Row("LWBC_YJ", pay * TExact(8, 10));
         return Out{{"ynssde", Written(taxable)}, {"yjynse", Written(ReadBack(taxable) * row.rate - row.dec)}};
       }},
      {"business income",
       "Jingying",
       0,
       {"srzeje", "cbfyje", "mbksje", "jcfyje", "zxkcje"},
       {},
       [](const SampleFormulas& data, In& in) {
         const TExact taxable = in["srzeje"] - in["cbfyje"] - in["mbksje"] - in["jcfyje"] - in["zxkcje"];
         const TRow row = data.Row("JYSD_YEAR", taxable);
         return Out{{"ynssde", Written(taxable)}, {"ynsese", Written(ReadBack(taxable) * row.rate - row.dec)}};
       }},
      {"VAT, general taxpayer at 9%",
       "Zengzhi",
       0,
       {"xsejee", "jxseje"},
       {{"sysl00", "9"}},
       [](const SampleFormulas&, In& in) {
         const TExact output = in["xsejee"] * TExact(9, 100);
         return Out{{"xxseje", Written(output)}, {"ynseje", Written(ReadBack(output) - in["jxseje"])}};
       }},
      {"VAT, small-scale taxpayer at 3%",
       "Zengzhi",
       1,
       {"hsxse0"},
       {{"zsl000", "3"}},
       [](const SampleFormulas&, In& in) {
         const TExact net = in["hsxse0"] / TExact(103, 100);
         return Out{{"bhsxse", Written(net)}, {"ynseje", Written(ReadBack(net) * TExact(3, 100))}};
       }},
      {"VAT, small-scale taxpayer at 1%",
       "Zengzhi",
       1,
       {"hsxse0"},
       {{"zsl000", "1"}},
       [](const SampleFormulas&, In& in) {
         const TExact net = in["hsxse0"] / TExact(101, 100);
         return Out{{"bhsxse", Written(net)}, {"ynseje", Written(ReadBack(net) * TExact(1, 100))}};
       }},
      {"surcharges",
       "Fujia",
       0,
       {"sjzzse", "sjxfse"},
       {{"cjssl0", "7"}},
       [](const SampleFormulas&, In& in) {
         const TExact base = in["sjzzse"] + in["sjxfse"];
         const TExact city = base * TExact(7, 100), education = base * TExact(3, 100), local = base * TExact(2, 100);
         return Out{{"cjsjee", Written(city)},
                    {"jyfjje", Written(education)},
                    {"dfjyfj", Written(local)},
                    {"hjjeee", Written(ReadBack(city) + ReadBack(education) + ReadBack(local))}};
       }},
      {"stamp duty on a loan",
       "Yinhua",
       1,
       {"jsyj00"},
       {{"slqfb0", "0.05"}},
       [](const SampleFormulas&, In& in) {
         return Out{{"yhsje0", Written(in["jsyj00"] * TExact(5, 100000))}};
       }},
      {"stamp duty on books",
       "Yinhua",
       13,
       {"jsyj00"},
       {{"slqfb0", "0.25"}},
       [](const SampleFormulas&, In& in) {
         return Out{{"yhsje0", Written(in["jsyj00"] * TExact(25, 100000))}};
       }},
      {"stamp duty on a sale",
       "Yinhua",
       0,
       {"jsyj00"},
       {{"slqfb0", "0.3"}},
       [](const SampleFormulas&, In& in) {
         return Out{{"yhsje0", Written(in["jsyj00"] * TExact(3, 10000))}};
       }},
  };
}

// Runs the page's formula on the amounts (in cents) and compares every result the exact
// arithmetic names; returns the first difference ("" when none).
std::string Difference(const SampleFormulas& data, const TPage& page, const std::vector<int64_t>& cents) {
  TParser parser;
  TFields fields;
  TFormulaEngine engine(parser, fields);
  engine.SetData(&data.Doc());
  std::map<std::string, TExact> in;
  for (const std::string& name : data.FieldNames(page.key, page.variant)) fields.texts[name] = "";
  for (size_t i = 0; i < page.amounts.size(); ++i) {
    fields.texts[page.amounts[i]] = CentsText(cents[i]);
    in[page.amounts[i]] = Cents(cents[i]);
  }
  for (const auto& [name, text] : page.fixed) fields.texts[name] = text;
  engine.RunBody(data.Formula(page.key, page.variant));
  for (const auto& [name, expected] : page.exact(data, in)) {
    const std::string got = fields.texts[name];
    if (got != expected) {
      std::string inputs;
      for (size_t i = 0; i < page.amounts.size(); ++i) inputs += " " + CentsText(cents[i]);
      return std::string(page.name) + ":" + inputs + ": " + name + " is " + got + ", exactly " + expected;
    }
  }
  return {};
}

constexpr int64_t kLargestCents = 999999999999;  // 9999999999.99, the largest amount

// Amounts near the largest, anywhere below it, and small ones, in cents.
std::vector<int64_t> SomeAmounts(std::mt19937_64& random, size_t count, int64_t largest) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < count; ++i) {
    switch (random() % 3) {
      case 0: out.push_back(largest - static_cast<int64_t>(random() % 100000)); break;
      case 1: out.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(largest + 1))); break;
      default: out.push_back(static_cast<int64_t>(random() % 10000000)); break;
    }
  }
  return out;
}

// Amounts (in cents) whose quotient by d/100 comes closest to half a fen, for an odd d
// prime to 200: 200x = d(2m+1) ± 1.
std::vector<int64_t> NearestToHalfAFen(int64_t d, int64_t largest, size_t count) {
  std::vector<int64_t> out;
  for (const int sign : {1, -1}) {
    // x = sign / 200 (mod d)
    int64_t inverse = 1;
    while ((200 * inverse) % d != 1) ++inverse;
    const int64_t residue = ((sign * inverse) % d + d) % d;
    int64_t x = largest - ((largest - residue) % d);
    for (size_t i = 0; i < count && x > 0; ++i, x -= d) out.push_back(x);
  }
  return out;
}

TEST(AmountLimit, TheLargestAmountTheFieldsTakeIsNineBillionAndSoOnToTheFen) {
  const TAmountInsert largest = InsertAmount("", 0, 0, "9999999999.99", TAmountWay::kPasted);
  EXPECT_EQ(largest.Verdict, TAmountInsert::kAccepted);
  EXPECT_EQ(CentsText(kLargestCents), largest.Text.toStdString());
  EXPECT_EQ(InsertAmount("9999999999.99", 0, 0, "1", TAmountWay::kTyped).Verdict, TAmountInsert::kTooLong);
}

TEST(AmountLimit, EveryResultOfEveryPageIsExactToTheFenUpToTheLimit) {
  const SampleFormulas data;
  std::mt19937_64 random(20240401);
  int runs = 0;
  for (const TPage& page : Pages()) {
    SCOPED_TRACE(page.name);
    std::vector<std::vector<int64_t>> cases;
    cases.push_back(std::vector<int64_t>(page.amounts.size(), kLargestCents));
    for (int i = 0; i < 3000; ++i) cases.push_back(SomeAmounts(random, page.amounts.size(), kLargestCents));
    if (page.amounts.size() == 1) {
      for (const int64_t d : {103, 101})
        for (const int64_t x : NearestToHalfAFen(d, kLargestCents, 300)) cases.push_back({x});
      // Every remainder of a twelfth.
      for (int64_t x = kLargestCents; x > kLargestCents - 240; --x) cases.push_back({x});
    }
    int wrong = 0;
    for (const auto& cents : cases) {
      const std::string difference = Difference(data, page, cents);
      ++runs;
      if (!difference.empty() && ++wrong <= 3) ADD_FAILURE() << difference;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_GT(runs, 30000);
}

// The limit is the largest that holds: with an 11th digit, the small-scale taxpayer's
// division already loses its fen (99999999993.88 / 1.03 gives 97087378634.84, exactly
// 97087378634.8349...).
TEST(AmountLimit, OneDigitMoreLosesTheFen) {
  const SampleFormulas data;
  const TPage vat = Pages()[5];
  ASSERT_EQ(std::string(vat.key), "Zengzhi");
  EXPECT_EQ(Difference(data, vat, {9999999999388}),
            "VAT, small-scale taxpayer at 3%: 99999999993.88: bhsxse is 97087378634.84, exactly 97087378634.83");
  int wrong = 0;
  for (const int64_t x : NearestToHalfAFen(103, kLargestCents * 10 + 9, 300))
    wrong += !Difference(data, vat, {x}).empty();
  EXPECT_GT(wrong, 0);
}

}  // namespace
}  // namespace zazevu
