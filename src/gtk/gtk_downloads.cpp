// The web view's downloads on GTK: each download of a shell window handed to its window's
// download hook (where it goes, or whether it goes at all) and its end reported once.
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

constexpr char TRACKED_KEY[] = "tamvero-download";
// WebKitGTK 2.50 writes a download to its destination plus this suffix and moves it into place
// when it is complete.
constexpr char PARTIAL_SUFFIX[] = ".wkdownload";

// One download of a shell window, from its start to its one report.
struct TrackedDownload {
  DownloadHooks hooks;
  bool requested = false;  // the shell was asked where it goes
  bool reported = false;   // its end has been reported
};

std::string download_url(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return uri ? uri : "";
}

// The one report of a requested download. WebKit emits "failed" before "finished" for a
// failure and "finished" alone for a success; whichever comes first decides.
void report(WebKitDownload* download, TrackedDownload& tracked, bool success) {
  if (!tracked.requested || tracked.reported) return;
  tracked.reported = true;
  DownloadFinished finished{download_url(download), std::nullopt, success};
  if (const char* destination = webkit_download_get_destination(download)) finished.path = destination;
  tracked.hooks.on_finished(finished);
}

gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& tracked = *static_cast<TrackedDownload*>(data);
  // A download that was redirected away from the shell's own world is not saved.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* answered_by = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (answered_by && tracked.hooks.verdict(answered_by).action != NavigationAction::keep) {
    webkit_download_cancel(download);
    return TRUE;
  }
  tracked.requested = true;
  const char* default_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gchar* proposed = g_build_filename(default_folder ? default_folder : g_get_home_dir(),
                                     suggested_name ? suggested_name : "", nullptr);
  const DownloadDecision decision =
      tracked.hooks.on_requested(DownloadRequest{download_url(download), proposed, PARTIAL_SUFFIX});
  g_free(proposed);
  if (decision.allow) {
    // WebKit refuses to write over an existing file and then deletes that file; the only file
    // it may replace is the empty one the shell created to hold the name.
    webkit_download_set_allow_overwrite(download, decision.destination_reserved);
    webkit_download_set_destination(download, decision.destination.c_str());
  } else {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer data) {
  report(download, *static_cast<TrackedDownload*>(data), false);
}

void finished_cb(WebKitDownload* download, gpointer data) {
  report(download, *static_cast<TrackedDownload*>(data), true);
}

void delete_tracked_cb(gpointer data) { delete static_cast<TrackedDownload*>(data); }

}  // namespace

void GtkDesktop::track_download(WebKitDownload* download) {
  GtkShellWindow* window = window_for(webkit_download_get_web_view(download));
  const std::string url = download_url(download);
  // Downloads belong to a shell window's download hook; nothing else saves files.
  if (window == nullptr || !window->download_hooks()) {
    webkit_download_cancel(download);
    return;
  }
  // Every way into a download (a link, the context menu's download item, a script) passes the
  // navigation policy, as the address would if it were opened in the window, and the limit on
  // what a page hands to the browser.
  const NavigationVerdict verdict = window->download_hooks()->verdict(url);
  if (verdict.action != NavigationAction::keep) {
    webkit_download_cancel(download);
    if (verdict.action == NavigationAction::hand_to_browser) window->hand_over_download(verdict.browser_url);
    return;
  }
  auto* tracked = new TrackedDownload{*window->download_hooks()};
  g_object_set_data_full(G_OBJECT(download), TRACKED_KEY, tracked, delete_tracked_cb);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), tracked);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), tracked);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), tracked);
}

}  // namespace tamvero::gtk
