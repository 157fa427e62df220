// Host requests from a script: a Lua loop that sets and reads a key of the host's key/value
// store (request 10 through plugin_invoke), against the same loop calling an empty C function
// with the same table, and against a C function doing only the Lua side every request needs
// (reading the request table, pushing an answer table of the request's fields, the request
// number and the answer's value). Prints calls per second and the ratios.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QCoreApplication>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "plinth/plugin.h"
#include "tax_lua.h"
#include "uiplugin.h"

namespace {

constexpr int kLoop = 1000;  // script iterations per benchmark iteration; two requests each

const char* kScript = R"lua(
function host_requests(n)
  for i = 1, n do
    plugin_invoke({plugin = "uip", req_id = 10, method = "set", namespace = "bench", key = "k", value = "v"})
    local r = plugin_invoke({plugin = "uip", req_id = 10, method = "get", namespace = "bench", key = "k"})
  end
end
function answer_only(n)
  for i = 1, n do
    bench_answer({plugin = "uip", req_id = 10, method = "set", namespace = "bench", key = "k", value = "v"})
    local r = bench_answer({plugin = "uip", req_id = 10, method = "get", namespace = "bench", key = "k"})
  end
end
function empty_calls(n)
  for i = 1, n do
    bench_noop({plugin = "uip", req_id = 10, method = "set", namespace = "bench", key = "k", value = "v"})
    local r = bench_noop({plugin = "uip", req_id = 10, method = "get", namespace = "bench", key = "k"})
  end
end
)lua";

int Noop(lua_State*) { return 0; }

// The Lua side of a request with no document and no host behind it: the fields are read out
// of the table into reused buffers and come back, with "@ReqCMD" and a "value", in a new table.
int AnswerOnly(lua_State* L) {
  struct TField {
    std::string name, text;
    double number = 0;
    bool isText = false;
  };
  static std::vector<TField> fields(16);
  size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0 && count < fields.size()) {
    size_t length = 0;
    const char* key = lua_tolstring(L, -2, &length);
    TField& f = fields[count++];
    f.name.assign(key, length);
    f.isText = lua_type(L, -1) == LUA_TSTRING;
    if (f.isText) {
      const char* text = lua_tolstring(L, -1, &length);
      f.text.assign(text, length);
    } else {
      f.number = lua_tonumber(L, -1);
    }
    lua_pop(L, 1);
  }
  static const std::string reqCmd = "@ReqCMD", value = "value", answer = "v";
  lua_settop(L, 0);
  lua_createtable(L, 0, static_cast<int>(count + 2));
  for (size_t i = 0; i < count; ++i) {
    lua_pushlstring(L, fields[i].name.data(), fields[i].name.size());
    if (fields[i].isText)
      lua_pushlstring(L, fields[i].text.data(), fields[i].text.size());
    else
      lua_pushnumber(L, fields[i].number);
    lua_rawset(L, -3);
  }
  lua_pushlstring(L, reqCmd.data(), reqCmd.size());
  lua_pushnumber(L, 10);
  lua_rawset(L, -3);
  lua_pushlstring(L, value.data(), value.size());
  lua_pushlstring(L, answer.data(), answer.size());
  lua_rawset(L, -3);
  return 1;
}

lua_State* Prepare() {
  static bool ready = false;
  desk::TTaxLua& lua = desk::TaxLua();
  lua_State* L = lua.State();
  if (!ready) {
    lua_register(L, "bench_noop", Noop);
    lua_register(L, "bench_answer", AnswerOnly);
    if (luaL_dostring(L, kScript) != 0) {
      std::fprintf(stderr, "script: %s\n", lua_tostring(L, -1));
      std::exit(1);
    }
    ready = true;
  }
  return L;
}

void RunLoop(benchmark::State& state, const char* function) {
  lua_State* L = Prepare();
  for (auto _ : state) {
    lua_getglobal(L, function);
    lua_pushnumber(L, kLoop);
    if (lua_pcall(L, 1, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLoop * 2);
}

void BM_HostRequest(benchmark::State& state) { RunLoop(state, "host_requests"); }
void BM_EmptyCFunction(benchmark::State& state) { RunLoop(state, "empty_calls"); }
void BM_AnswerTableOnly(benchmark::State& state) { RunLoop(state, "answer_only"); }

BENCHMARK(BM_HostRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyCFunction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnswerTableOnly)->Unit(benchmark::kMicrosecond);

// Keeps the calls per second of every run for the summary.
class TSummary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) perSecond[r.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> perSecond;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  desk::TUIPlugin host;
  plinth::Orvik().HostPlugin = &host;

  benchmark::Initialize(&argc, argv);
  TSummary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);

  const double requests = summary.perSecond["BM_HostRequest"];
  const double empty = summary.perSecond["BM_EmptyCFunction"];
  const double answerOnly = summary.perSecond["BM_AnswerTableOnly"];
  if (requests > 0 && empty > 0 && answerOnly > 0) {
    std::printf("\nhost requests per second:            %12.0f\n", requests);
    std::printf("empty C calls per second:            %12.0f\n", empty);
    std::printf("answer-table-only calls per second:  %12.0f\n", answerOnly);
    std::printf("ratio (empty call / request):        %12.2f\n", empty / requests);
    std::printf("ratio (answer table only / request): %12.2f\n", answerOnly / requests);
    std::printf("target of 1,000,000 requests per second on one core: %s\n", requests >= 1e6 ? "met" : "NOT met");
  }
  desk::FreeTaxLua();
  plinth::Orvik().HostPlugin = nullptr;
  plinth::Orvik_Free();
  benchmark::Shutdown();
  return 0;
}
