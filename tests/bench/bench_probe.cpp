// How long one probe takes against a healthy local HTTPS server: a new client, a new
// connection and TLS handshake, and the response head; the trust store is shared, as in the
// shell. Reported as the median of repeated runs; the probe's only hard limit is its 5 s
// time-out.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <vector>

#include "../unit/net/probe_server.hpp"
#include "net/probe.hpp"

namespace {

using tamvero::net::testing::ProbeServer;

// The benchmark starts the host of servers itself, as ctest does for the unit tests, and stops
// it when it ends.
struct ServerHost {
  ServerHost() { std::system(command("start").c_str()); }
  ~ServerHost() { std::system(command("stop").c_str()); }
  static std::string command(const char* what) {
    return std::string("python3 " TAMVERO_SOURCE_DIR "/tests/unit/net/probe_server.py ") + what +
           " " TAMVERO_PROBE_SERVERS_DIR " >/dev/null";
  }
};

ProbeServer& server() {
  static ServerHost host;
  static ProbeServer instance;
  return instance;
}

// The probe a start makes is the first of its process, so it also pays for the TLS library's
// and libcurl's one-time set-up. Each iteration forks a child that has the libraries loaded
// but unused, as the shell has when it starts; the child probes once and sends back the CPU
// time its process spent in the probe (resolver thread included). Registered first: the
// benchmarks after it use the libraries in this process.
double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void BM_FirstProbeOfAProcess(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  const std::string url = server().url("/status/204");
  const std::string root = server().root_der();
  std::vector<double> cpu_ms;
  for (auto _ : state) {
    int channel[2];
    if (pipe(channel) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const double before = process_cpu_ms();
      const tamvero::net::TrustStore roots(root);
      const bool reachable = tamvero::net::portal_reachable(url, {}, roots);
      const double spent = process_cpu_ms() - before;
      const bool sent = write(channel[1], &spent, sizeof spent) == sizeof spent;
      _exit(reachable && sent ? 0 : 1);
    }
    close(channel[1]);
    double spent = 0;
    const bool received = child > 0 && read(channel[0], &spent, sizeof spent) == sizeof spent;
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !received) {
      state.SkipWithError("the child's probe failed");
      return;
    }
    cpu_ms.push_back(spent);
  }
  std::sort(cpu_ms.begin(), cpu_ms.end());
  state.counters["probe_cpu_ms_median"] = cpu_ms[cpu_ms.size() / 2];
  state.counters["probe_cpu_ms_max"] = cpu_ms.back();
}
BENCHMARK(BM_FirstProbeOfAProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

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
