// The desktop's network through GIO: its network monitor. (The desktop's proxy resolver is
// asked by tamvero-net, src/net_helper, which makes the shell's own requests.)
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/gtk_app.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero {

namespace gtk {

namespace {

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

}  // namespace tamvero
