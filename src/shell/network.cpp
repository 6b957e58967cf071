#include "shell/network.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/log.hpp"
#include "net/proxy.hpp"

namespace tamvero {

Result<std::string> desktop_proxy(ProxyResolver& resolver, std::string_view url, std::stop_token stop) {
  Result<std::vector<std::string>> answers = resolver.lookup(url, stop);
  if (stop.stop_requested()) return make_error("stopped");
  Result<std::string> proxy = answers ? net::choose_proxy(*answers) : Result<std::string>(answers.error());
  if (!proxy) log_line("proxy: masaüstünün vekil sunucu ayarı kullanılamıyor: " + proxy.error().message);
  return proxy;
}

RetryClock steady_retry_clock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration duration, std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, duration, [] { return false; });
          }};
}

namespace {

// Main thread only, like the monitor's reports.
struct BackOnline {
  BackOnline(MainThread& main_thread, Windows& windows, PortalProbe probe, RetryClock clock)
      : main_thread(main_thread), windows(windows), probe(std::move(probe)), clock(std::move(clock)) {}

  MainThread& main_thread;
  Windows& windows;
  PortalProbe probe;
  RetryClock clock;
  bool available = false;
  std::optional<std::chrono::steady_clock::time_point> last_attempt;
  bool deferred = false;

  bool offline_page_shown() {
    Window* window = windows.find_window(MAIN_WINDOW_LABEL);
    return window != nullptr && window->uri() == OFFLINE_PAGE;
  }

  void attempt() {
    last_attempt = clock.now();
    // The answer is for a page that asked; here nobody did, and the page stays as it is.
    retry_portal(main_thread, windows, MAIN_WINDOW_LABEL, probe, [](Result<void>) {});
  }
};

void network_changed(const std::shared_ptr<BackOnline>& state, bool available) {
  state->available = available;
  if (!available || state->deferred || !state->offline_page_shown()) return;
  const auto now = state->clock.now();
  if (!state->last_attempt || now - *state->last_attempt >= NETWORK_RETRY_QUIET) {
    state->attempt();
    return;
  }
  state->deferred = true;
  const auto remaining = *state->last_attempt + NETWORK_RETRY_QUIET - now;
  // The worker keeps the hop by reference: the desktop drains its workers before it goes.
  MainThread& main_thread = state->main_thread;
  main_thread.run_in_background([&main_thread, state, remaining, stop = main_thread.stop_token()] {
    state->clock.wait(remaining, stop);
    if (stop.stop_requested()) return;
    main_thread.post_to_main([state] {
      state->deferred = false;
      if (state->available && state->offline_page_shown()) state->attempt();
    });
  });
}

}  // namespace

void retry_when_network_returns(MainThread& main_thread, Windows& windows, NetworkMonitor& monitor, PortalProbe probe,
                                RetryClock clock) {
  auto state = std::make_shared<BackOnline>(main_thread, windows, std::move(probe), std::move(clock));
  monitor.watch_network([state](bool available) { network_changed(state, available); });
}

}  // namespace tamvero
