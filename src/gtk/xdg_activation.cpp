// Hands a launcher's activation token to the Wayland compositor through xdg-activation. GTK
// 3.24.38 gives such a token only to GNOME's own gtk_shell protocol; KDE, Sway and the other
// compositors that implement xdg-activation would otherwise never see it. Remove this once the
// GTK 3 of the supported distributions activates with the token itself (3.24.4x does).
#include <gdk/gdkwayland.h>

#include <cstring>

#include "gtk/gtk_internal.hpp"
#include "xdg-activation-v1-client-protocol.h"

namespace tamvero::gtk {

namespace {

void registry_global_cb(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t /*version*/) {
  auto* activation = static_cast<xdg_activation_v1**>(data);
  if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    *activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}

void registry_global_remove_cb(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

constexpr wl_registry_listener REGISTRY_LISTENER = {registry_global_cb, registry_global_remove_cb};

// The compositor's xdg-activation global, or null where it offers none (weston 10). Looked up
// once, on a queue of our own so that GDK's events are neither read nor dispatched here.
xdg_activation_v1* find_activation(wl_display* display) {
  xdg_activation_v1* activation = nullptr;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &activation);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  // The global sends no events; it leaves the private queue before that goes.
  if (activation) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(activation), nullptr);
  wl_event_queue_destroy(queue);
  return activation;
}

}  // namespace

bool activate_on_wayland(GtkWindow* window, const std::string& token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display) || surface == nullptr) return false;
  // Main thread only, like every GDK call; the one display lives as long as the process.
  static wl_display* looked_up = nullptr;
  static xdg_activation_v1* activation = nullptr;
  wl_display* wayland = gdk_wayland_display_get_wl_display(display);
  if (looked_up != wayland) {
    looked_up = wayland;
    activation = find_activation(wayland);
  }
  if (activation == nullptr) return false;
  xdg_activation_v1_activate(activation, token.c_str(), gdk_wayland_window_get_wl_surface(surface));
  wl_display_flush(wayland);
  return true;
}

}  // namespace tamvero::gtk
