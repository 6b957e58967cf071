// The shell's windows: each one a web view with its hooks, created and found by label. The
// window's options carry the navigation policy's verdicts, so the role lives beside the logic
// rather than in src/roles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "policy/navigation_policy.hpp"
#include "roles/download_hook.hpp"

namespace tamvero {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the first page
  int width = 0;    // inner size at first run, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string user_agent;
  // Injected at document start into the top-level document only, never into frames.
  std::string start_script;
  // The engine's content-rule list (JSON), applied to every load before its request is sent;
  // the first page waits until it is in place. Empty for none.
  std::string content_rules;
  // Main thread, before every top-level navigation (the first page included) and for every
  // request of a page, or of any of its frames, to open a new window. Must return at once.
  std::function<NavigationVerdict(std::string_view url)> on_navigation;
  // Main thread, at a server redirect: whether it is the top-level document's, from the
  // redirected request's fetch destination ("Sec-Fetch-Dest", nullopt without one) and its
  // target. Only the top-level document's refused redirects go to the system browser. Unset:
  // none is taken for the top-level document's.
  std::function<bool(std::optional<std::string_view> fetch_destination, std::string_view target)>
      is_top_level_redirect;
  // Main thread, before a refused address goes to the system browser: whether it may, given
  // whether the user's own gesture asked for it. Unset: always.
  std::function<bool(bool user_gesture)> may_hand_over;
  // Main thread: may the page at this address show desktop notifications?
  std::function<bool(std::string_view page_url)> allow_notifications;
  // Main thread: the web view's download hook. Every download of the window asks here where it
  // goes (or is denied) before any byte is written, and then reports once how it ended.
  // Without them the window saves nothing.
  std::function<DownloadDecision(const DownloadRequest&)> on_download_requested;
  std::function<void(const DownloadFinished&)> on_download_finished;
};

class Window {
 public:
  virtual ~Window() = default;
  // Every method: main thread only.
  virtual const std::string& label() const = 0;
  virtual Result<void> navigate(std::string_view url) = 0;
  // The address of the page shown or being loaded; empty before the first one.
  virtual std::string uri() const = 0;
  // Asks the web view to run the script; fails when the request cannot be made. The
  // script's own result and errors are not reported.
  virtual Result<void> evaluate_script(std::string_view source) = 0;
  // Shows the window, un-minimises it and gives it the focus.
  virtual void show() = 0;
  // The launcher counter of the application; nullopt removes it. Succeeds without effect
  // where nothing shows a counter.
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Main thread.
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  // Main thread: the open window with this label, for use within the current call.
  virtual Window* find_window(std::string_view label) = 0;
  // Main thread: a handle for work that outlives the current call; once the window is
  // closed, lock() gives nullptr or a window whose operations fail with "the window is
  // closed". Empty when no such window is open.
  virtual std::weak_ptr<Window> window_handle(std::string_view label) = 0;
};

}  // namespace tamvero
