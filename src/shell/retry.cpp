#include "shell/retry.hpp"

#include <memory>
#include <string>

#include "core/config.hpp"

namespace tamvero {

void retry_portal(MainThread& main_thread, Windows& windows, std::string_view window_label, PortalProbe probe,
                  std::function<void(Result<void>)> done) {
  std::weak_ptr<Window> window = windows.window_handle(window_label);
  if (window.expired()) {
    done(make_error("no calling window"));
    return;
  }
  // The worker keeps the hop by reference: the desktop never goes while a worker runs (it
  // drains them, or ends the process without being destroyed). The probe takes the stop.
  main_thread.run_in_background([&main_thread, window, probe = std::move(probe), done = std::move(done),
                                 stop = main_thread.stop_token()]() mutable {
    if (!probe(stop)) {
      done(make_error(std::string(PORTAL_UNREACHABLE)));
      return;
    }
    // One way: the navigation and the answer happen on the main thread; the worker is done.
    main_thread.post_to_main([window, done = std::move(done)] {
      std::shared_ptr<Window> target = window.lock();
      done(target ? target->navigate(PORTAL_DASHBOARD_URL) : Result<void>(make_error("no calling window")));
    });
  });
}

}  // namespace tamvero
