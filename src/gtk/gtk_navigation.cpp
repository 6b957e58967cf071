// The web view's navigation glue: every navigation, answer and failed load judged by the
// window's navigation hook, kept, handed to the system browser or dropped; and the content
// rules that stop a refused top-level document before its request leaves, put in place before
// the first page loads.
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "gtk/gtk_content_rules.hpp"
#include "gtk/gtk_internal.hpp"
#include "policy/unshowable_response.hpp"

namespace tamvero::gtk {

namespace {

// WebKitGTK 2.50 fails a load that a content rule blocked with this policy error code, which
// its error enumeration does not name.
constexpr int CONTENT_RULES_BLOCKED = 104;

std::string nullable(const char* text) { return text ? text : ""; }

}  // namespace

// The rules are compiled by the engine off the main thread; until they are in place no page
// is loaded, so that not even the first one escapes them.
void GtkShellWindow::install_content_rules(const std::string& rules, std::shared_ptr<EarlyContentRules> early) {
  ContentRulesReady ready = [window = std::weak_ptr<GtkShellWindow*>(alive_)](WebKitUserContentFilter* filter,
                                                                             GError* error) {
    if (auto alive = window.lock()) {
      (*alive)->content_rules_ready(filter, error);
      return;
    }
    if (filter) webkit_user_content_filter_unref(filter);
    if (error) g_error_free(error);
  };
  // The start waits for the early answer before any window exists; a window's rules that
  // differ from those are loaded for it.
  if (early && early->answered() && early->rules() == rules) {
    early->take(ready);
  } else {
    load_content_rules(desktop_.content_filter_directory(), rules, std::move(ready));
  }
}

// Takes the filter and the error (either may be null).
void GtkShellWindow::content_rules_ready(WebKitUserContentFilter* filter, GError* error) {
  if (filter) {
    webkit_user_content_manager_add_filter(content_, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    // The window still works: decide_policy_cb cancels every refused address before its
    // request is made.
    content_rules_missing_ = true;
    log_line(std::string("pencere: gezinme kuralları kurulamadı: ") + (error ? error->message : "?"));
  }
  if (error) g_error_free(error);
  content_rules_ready_ = true;
  if (web_view_ && pending_url_) webkit_web_view_load_uri(web_view_, pending_url_->c_str());
  pending_url_.reset();
}

void GtkShellWindow::hand_over(const std::string& url, bool user_gesture) {
  if (!may_hand_over_ || may_hand_over_(user_gesture)) desktop_.open_url(url);
}

NavigationVerdict GtkShellWindow::verdict_for(const char* uri) const {
  // Without an address or a hook nothing is kept: the window never shows what it cannot judge.
  return uri && on_navigation_ ? on_navigation_(uri) : NavigationVerdict{};
}

// The request of a redirect carries the fetch metadata of the load it continues, and with
// them the document it is for: the engine's navigation hook does not say which frame navigates.
bool GtkShellWindow::top_level_redirect(WebKitNavigationAction* action) const {
  if (!is_top_level_redirect_) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const char* uri = webkit_uri_request_get_uri(request);
  return is_top_level_redirect_(destination ? std::optional<std::string_view>(destination) : std::nullopt,
                                uri ? uri : "");
}

gboolean GtkShellWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const NavigationVerdict verdict = window->verdict_for(uri);
      const bool redirect = webkit_navigation_action_is_redirect(action);
      // A redirect goes on with the gesture of the load it belongs to.
      if (!redirect) window->navigation_gesture_ = webkit_navigation_action_is_user_gesture(action);
      if (verdict.action == NavigationAction::keep) {
        webkit_policy_decision_use(decision);
      } else if (verdict.action == NavigationAction::hand_to_browser && window->content_rules_missing_) {
        // Without the content rules nothing would stop the request of a refused top-level
        // document: every refused address is cancelled here, a frame's too. A frame's
        // redirect is the frame's choice, never handed over in the window's name.
        webkit_policy_decision_ignore(decision);
        if (!redirect || window->top_level_redirect(action)) {
          window->hand_over(verdict.browser_url, window->navigation_gesture_);
        }
      } else if (verdict.action == NavigationAction::hand_to_browser) {
        // WebKitGTK 2.50 asks here for frame navigations too and does not say which frame
        // is navigating (webkit_navigation_action_is_for_main_frame is only proposed
        // upstream), and an outside page framed by the portal must load in place. So a
        // refused web address goes on here, and the content rules stop it before its request
        // leaves when it is the top-level document's; load_failed_cb then hands it to the
        // browser. A blocked redirect fails under the address it came from, so the target of
        // the top-level document's is remembered here; a frame's goes on in its frame.
        if (redirect && window->top_level_redirect(action)) {
          window->refused_redirects_.push_back(verdict.browser_url);
        }
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A refused top-level answer only arrives here when the content rules could not be put
      // in place: it is stopped before it commits, so the window stays on the page it showed.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const NavigationVerdict verdict = window->verdict_for(uri);
      if (verdict.action == NavigationAction::keep) {
        // A document the view cannot show (application/octet-stream, say) would be dropped
        // without a word; it is saved as a download instead.
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        if (window->download_hooks_ &&
            saves_as_download(webkit_uri_response_get_status_code(answer),
                              webkit_response_policy_decision_is_mime_type_supported(response))) {
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        return FALSE;
      }
      if (verdict.action != NavigationAction::hand_to_browser) return FALSE;
      webkit_policy_decision_ignore(decision);
      window->hand_over(verdict.browser_url, window->navigation_gesture_);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The shell never opens a second window. A request for one, from the page or from any
      // of its frames (a payment or challenge frame's blank link, named target or form), is
      // judged like a navigation: the main window loads what it keeps, the browser gets the
      // other web addresses, and the rest is dropped.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = nullable(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      const NavigationVerdict verdict = window->verdict_for(uri.c_str());
      if (verdict.action == NavigationAction::keep) {
        (void)window->navigate(uri);  // cannot fail: the view is the one asking
      } else if (verdict.action == NavigationAction::hand_to_browser) {
        window->hand_over(verdict.browser_url, webkit_navigation_action_is_user_gesture(action));
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void GtkShellWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new top-level load: a redirect remembered for an earlier one no longer applies.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShellWindow*>(self)->refused_redirects_.clear();
}

// A refused top-level address fails here before any request leaves (the content rules block
// it), or before its answer arrives (an unknown host, a bad certificate): it is handed to the
// browser, and the engine's error page stays away.
gboolean GtkShellWindow::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const std::vector<std::string> redirects = std::exchange(window->refused_redirects_, {});
  const bool blocked = g_error_matches(error, WEBKIT_POLICY_ERROR, CONTENT_RULES_BLOCKED);
  const NavigationVerdict verdict = window->verdict_for(failing_uri);
  if (verdict.action == NavigationAction::hand_to_browser) {
    // A load stopped at its answer (decide_policy_cb) has been handed over already.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      window->hand_over(verdict.browser_url, window->navigation_gesture_);
    }
    return TRUE;
  }
  // A kept address that redirected to a refused one: the browser gets the redirect's target.
  // The top-level document is blocked at its first refused redirect, so there is one; were
  // there more, which one blocked the load would be a guess, and none is handed over.
  const bool kept = verdict.action == NavigationAction::keep;
  if (blocked && kept && redirects.size() == 1) window->hand_over(redirects.front(), window->navigation_gesture_);
  // Whatever the rules blocked, the window stays on the page it showed, without an error page.
  return blocked || !kept;
}

}  // namespace tamvero::gtk
