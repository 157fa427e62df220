// Statements per second of the calculator's formula engine on the withholding formula of
// the sample data (target: at least 500,000 statements a second), next to the bare
// evaluator on the same arithmetic.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "fields.h"
#include "formula.h"

namespace {

using zazevu_test::TFields;

// A page with the sample's wages fields filled in.
std::map<std::string, std::string> WagesPage() {
  return {{"yfshu0", "3"}, {"ljsrje", "90000"}, {"ljmssr", ""}, {"ljzxkc", "13500"}, {"ljfjkc", "6000"},
          {"ljqtkc", ""},  {"ynssde", ""},      {"shuilv", ""}, {"sskcsu", ""},      {"ljynse", ""},
          {"ljjmse", ""},  {"yjynse", "1180"},  {"bqyjse", ""}};
}

const char* const kTables = R"(<root><OtherOpt><TaxTable><GS_YEAR>
  <row to="36000" rate="0.03" dec="0"/><row to="144000" rate="0.1" dec="2520"/>
  <row to="300000" rate="0.2" dec="16920"/><row to="420000" rate="0.25" dec="31920"/>
  <row to="660000" rate="0.3" dec="52920"/><row to="960000" rate="0.35" dec="85920"/>
  <row to="max" rate="0.45" dec="181920"/></GS_YEAR></TaxTable></OtherOpt></root>)";

// The sample's cumulative withholding formula, five statements and one lookup.
const char* const kWithholding =
    "[ynssde]=[ljsrje]-[ljmssr]-[yfshu0]*5000-[ljzxkc]-[ljfjkc]-[ljqtkc];[shuilv]=rate*100;"
    "[sskcsu]=@(GS_YEAR,[ljsrje]-[ljmssr]-[yfshu0]*5000-[ljzxkc]-[ljfjkc]-[ljqtkc])@;"
    "[ljynse]=[ynssde]*rate-[sskcsu];[bqyjse]=[ljynse]-[ljjmse]-[yjynse];";

void BM_WithholdingStatement(benchmark::State& state) {
  zazevu::TParser parser;
  TFields fields(WagesPage());
  zazevu::TFormulaEngine engine(parser, fields);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        engine.EvalStatement("[ynssde]=[ljsrje]-[ljmssr]-[yfshu0]*5000-[ljzxkc]-[ljfjkc]-[ljqtkc]"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WithholdingStatement);

void BM_WithholdingFormula(benchmark::State& state) {
  zazevu::TParser parser;
  TFields fields(WagesPage());
  zazevu::TFormulaEngine engine(parser, fields);
  const common::TXmlDocument data = common::TXmlDocument::Parse(kTables);
  engine.SetData(&data);
  for (auto _ : state) engine.RunBody(kWithholding);
  if (fields.texts["bqyjse"] != "1850.00") state.SkipWithError("wrong result");
  // Five statements a run, plus the lookup's evaluations of its value.
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_WithholdingFormula);

void BM_Evaluator(benchmark::State& state) {
  zazevu::TParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Evaluate("90000-0-3*5000-13500-6000-0"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evaluator);

}  // namespace

BENCHMARK_MAIN();
