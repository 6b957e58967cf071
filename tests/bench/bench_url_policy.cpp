// Parse + is_allowed_url over a few thousand addresses of the kinds the window meets: portal
// pages, links out to common sites, payment and challenge pages, international names, IP
// addresses and odd forms. Reports the time per address.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "url/url.hpp"
#include "policy/navigation_policy.hpp"

namespace {

std::vector<std::string> realistic_addresses(std::size_t count) {
  const std::string service(tamvero::SERVICE_DOMAINS[0]);
  const std::string maker(tamvero::SERVICE_DOMAINS[1]);
  const std::vector<std::string> hosts = {
      "app." + service, service, "www." + service, "destek." + service, "cdn." + maker, maker,
      std::string(tamvero::IN_WINDOW_HOSTS[0]), std::string(tamvero::IN_WINDOW_HOSTS[1]),
      "www.google.com", "accounts.google.com", "github.com", "www.youtube.com", "tr.wikipedia.org",
      "www.e-devlet.gov.tr", "turkiye.gov.tr", "www.hepsiburada.com", "www.trendyol.com",
      "docs.microsoft.com", "login.microsoftonline.com", "wa.me", "t.co", "bit.ly",
      "APP." + service, "xn--bcher-kva.example", "bücher.example", "türkçe.örnek.com.tr",
      "192.168.1.20", "[2001:db8::1]", "localhost", std::string(tamvero::LOCAL_ASSET_HTTP_HOST)};
  const std::vector<std::string> paths = {
      "/", "/dashboard", "/faturalar/2024/11", "/api/v1/kullanicilar/42?expand=roller",
      "/search?q=fatura+%C3%B6deme&sort=desc", "/odeme/3d-secure/donus", "/cdn-cgi/challenge-platform/h/b",
      "/watch?v=dQw4w9WgXcQ&t=42s", "/wiki/T%C3%BCrkiye", "/a/b/../c/./d", "/ürünler/çanta",
      "/login?next=%2Fdashboard&utm_source=mail&utm_medium=link&utm_campaign=kasim",
      "/docs/index.html#kurulum", "/static/app.3f9c1e.js", "/profile/settings?tab=guvenlik#sifre"};
  const std::vector<std::string> schemes = {"https://", "https://", "https://", "http://", "HTTPS://"};
  std::vector<std::string> out;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return std::size_t((seed >> 8) % n);
  };
  for (std::size_t i = 0; i < count; ++i) {
    switch (next(20)) {
      case 0: out.push_back(std::string(tamvero::OFFLINE_PAGE)); break;
      case 1: out.push_back("mailto:destek@" + service + "?subject=Fatura"); break;
      case 2: out.push_back("https://" + hosts[next(hosts.size())] + ":8443" + paths[next(paths.size())]); break;
      default: out.push_back(schemes[next(schemes.size())] + hosts[next(hosts.size())] + paths[next(paths.size())]);
    }
  }
  return out;
}

bool is_ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void run(benchmark::State& state, const std::vector<std::string>& addresses) {
  std::size_t allowed = 0;
  for (auto _ : state) {
    for (const auto& address : addresses) {
      auto url = tamvero::parse_url(address);
      allowed += url.ok() && tamvero::is_allowed_url(*url);
    }
  }
  benchmark::DoNotOptimize(allowed);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(addresses.size()));
  // CPU time per address, printed with its unit (ns, us).
  state.counters["per_address"] = benchmark::Counter(
      double(state.iterations()) * double(addresses.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

// The whole mix, international names included (about one address in sixteen).
void BM_ParseAndIsAllowed(benchmark::State& state) { run(state, realistic_addresses(4000)); }
BENCHMARK(BM_ParseAndIsAllowed)->Unit(benchmark::kMillisecond);

// The same mix without the international names, which go through ICU.
void BM_ParseAndIsAllowedAsciiOnly(benchmark::State& state) {
  std::vector<std::string> ascii;
  for (auto& address : realistic_addresses(4000)) {
    if (is_ascii(address)) ascii.push_back(std::move(address));
  }
  run(state, ascii);
}
BENCHMARK(BM_ParseAndIsAllowedAsciiOnly)->Unit(benchmark::kMillisecond);

}  // namespace
