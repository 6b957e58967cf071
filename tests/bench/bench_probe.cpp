// How long one probe takes against a healthy local HTTPS server: a new client, a new
// connection and TLS handshake, and the response head; the trust store is shared, as in the
// shell. Reported as the median of repeated runs; the probe's only hard limit is its 5 s
// time-out.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../unit/net/probe_server.hpp"
#include "net/probe.hpp"

namespace {

using tamvero::net::testing::ProbeServer;

ProbeServer& server() {
  static ProbeServer instance;
  return instance;
}

void BM_ProbeHealthyPortal(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  const std::string url = server().url("/status/204");
  static const tamvero::net::TrustStore roots(server().root_der());
  for (auto _ : state) {
    if (!tamvero::net::portal_reachable(url, {}, roots)) {
      state.SkipWithError("probe said no");
      return;
    }
  }
}
BENCHMARK(BM_ProbeHealthyPortal)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(20);

// The shipped probe, built-in roots only, against a portal named by TAMVERO_BENCH_PORTAL_URL
// (for the demo portal of a demo build: its root is among the built-in ones there).
void BM_ProbeNamedPortal(benchmark::State& state) {
  const char* url = std::getenv("TAMVERO_BENCH_PORTAL_URL");
  if (url == nullptr || *url == '\0') {
    state.SkipWithError("TAMVERO_BENCH_PORTAL_URL is not set");
    return;
  }
  for (auto _ : state) {
    if (!tamvero::net::portal_reachable(url)) {
      state.SkipWithError("probe said no");
      return;
    }
  }
}
BENCHMARK(BM_ProbeNamedPortal)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(20);

// The share of a probe spent building its client; the roots are parsed only when a chain
// asks for them, so this is libcurl's handle and options.
void BM_MakeProbeClient(benchmark::State& state) {
  for (auto _ : state) {
    auto client = tamvero::net::make_probe_client();
    benchmark::DoNotOptimize(client);
  }
}
BENCHMARK(BM_MakeProbeClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace
