// The opener on GIO: an address goes to the desktop's default handler for it.
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

void launch_done_cb(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  // No default browser, or it refused: the navigation is cancelled all the same.
  g_app_info_launch_default_for_uri_finish(result, nullptr);
}

}  // namespace

void GtkDesktop::open_url(std::string_view url) {
  const std::string text(url);
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(text.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
                                          launch_done_cb, nullptr);
  g_object_unref(context);
}

}  // namespace tamvero::gtk
