// Host requests from a script: a Lua loop that sets and reads a key of the host's key/value
// store (request 10 through plugin_invoke), against the same loop calling an empty C function
// with the same table. Prints requests per second and the ratio of the two.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QCoreApplication>
#include <cstdio>
#include <map>
#include <string>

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
function empty_calls(n)
  for i = 1, n do
    bench_noop({plugin = "uip", req_id = 10, method = "set", namespace = "bench", key = "k", value = "v"})
    local r = bench_noop({plugin = "uip", req_id = 10, method = "get", namespace = "bench", key = "k"})
  end
end
)lua";

int Noop(lua_State*) { return 0; }

lua_State* Prepare() {
  static bool ready = false;
  desk::TTaxLua& lua = desk::TaxLua();
  lua_State* L = lua.State();
  if (!ready) {
    lua_register(L, "bench_noop", Noop);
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

BENCHMARK(BM_HostRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyCFunction)->Unit(benchmark::kMicrosecond);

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
  if (requests > 0 && empty > 0) {
    std::printf("\nhost requests per second:      %12.0f\n", requests);
    std::printf("empty C calls per second:      %12.0f\n", empty);
    std::printf("ratio (empty call / request):  %12.2f\n", empty / requests);
    std::printf("target of 1,000,000 requests per second on one core: %s\n", requests >= 1e6 ? "met" : "NOT met");
  }
  desk::FreeTaxLua();
  plinth::Orvik().HostPlugin = nullptr;
  plinth::Orvik_Free();
  benchmark::Shutdown();
  return 0;
}
