// The desktop's network through GIO: its default proxy resolver, which the web view asks too
// (the desktop's proxy settings, a PAC file, or the environment where the desktop sets
// nothing), and its network monitor.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/gtk_app.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero {

namespace gtk {

namespace {

struct PendingLookup {
  bool done = false;
  gchar** answer = nullptr;
  GError* error = nullptr;
};

void lookup_done_cb(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingLookup*>(data);
  pending->answer = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &pending->error);
  pending->done = true;
}

class GioProxyResolver final : public ProxyResolver {
 public:
  // Taken on the main thread, so that the resolver follows later changes of the desktop's
  // settings through the main loop rather than through a worker's context.
  GioProxyResolver() : resolver_(G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()))) {}
  ~GioProxyResolver() override { g_object_unref(resolver_); }

  // The lookup runs in a main context of this call's own, so it never waits on the main
  // loop, and a stop cancels it at once (a PAC file may take long to fetch).
  Result<std::vector<std::string>> lookup(std::string_view url, std::stop_token stop) override {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    PendingLookup pending;
    g_main_context_push_thread_default(context);
    {
      std::stop_callback cancel(stop, [cancellable] { g_cancellable_cancel(cancellable); });
      g_proxy_resolver_lookup_async(resolver_, std::string(url).c_str(), cancellable, lookup_done_cb, &pending);
      while (!pending.done) g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    g_main_context_unref(context);

    if (pending.answer == nullptr) return take_error(pending.error, "the proxy resolver gave no answer");
    std::vector<std::string> proxies;
    for (gchar** proxy = pending.answer; *proxy != nullptr; ++proxy) proxies.emplace_back(*proxy);
    g_strfreev(pending.answer);
    return proxies;
  }

 private:
  GProxyResolver* resolver_;
};

void network_changed_cb(GNetworkMonitor*, gboolean available, gpointer self) {
  static_cast<GtkDesktop*>(self)->network_changed(available != FALSE);
}

}  // namespace

void GtkDesktop::watch_network(std::function<void(bool available)> on_change) {
  on_network_change_ = std::move(on_change);
  if (network_monitor_ != nullptr) return;
  network_monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  g_signal_connect(network_monitor_, "network-changed", G_CALLBACK(network_changed_cb), this);
}

void GtkDesktop::network_changed(bool available) {
  if (on_network_change_) on_network_change_(available);
}

void GtkDesktop::stop_watching_network() {
  if (network_monitor_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(network_monitor_, this);
  g_object_unref(network_monitor_);
  network_monitor_ = nullptr;
}

}  // namespace gtk

std::shared_ptr<ProxyResolver> make_proxy_resolver() { return std::make_shared<gtk::GioProxyResolver>(); }

}  // namespace tamvero
