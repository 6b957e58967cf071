// The shell's GtkApplication: carries the launcher's activation token from a second launch to
// the running shell, so that the window it brings forward may take the focus.
#include <cstdlib>

#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

// A desktop that starts a program on the user's behalf hands it a token that allows the
// program's window to take the focus: XDG_ACTIVATION_TOKEN on Wayland (xdg-activation),
// DESKTOP_STARTUP_ID on X11 (startup notification, whose id ends in "_TIME" and the time of
// the click). A window that presents itself without it stays behind, and the desktop shows a
// "ready" notice instead.
constexpr char ACTIVATION_TOKEN_KEY[] = "activation-token";
constexpr char STARTUP_ID_KEY[] = "desktop-startup-id";

struct ShellApplication {
  GtkApplication parent;
  GtkDesktop* desktop;
};

struct ShellApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(ShellApplication, shell_application, GTK_TYPE_APPLICATION)

void shell_application_init(ShellApplication* self) { self->desktop = nullptr; }

// In the launch that hands its command line over: GtkApplication already forwards
// DESKTOP_STARTUP_ID; the Wayland token goes with it under the name GLib uses for it.
void add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(shell_application_parent_class)->add_platform_data(app, builder);
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (token != nullptr && *token != '\0' && g_utf8_validate(token, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", ACTIVATION_TOKEN_KEY, g_variant_new_string(token));
  }
}

// In the running shell, around the handling of a forwarded command line or activation: the
// window brought forward during it presents with the launch's token.
void before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(shell_application_parent_class)->before_emit(app, platform_data);
  auto* self = reinterpret_cast<ShellApplication*>(app);
  const char* token = nullptr;
  if (!g_variant_lookup(platform_data, ACTIVATION_TOKEN_KEY, "&s", &token)) {
    g_variant_lookup(platform_data, STARTUP_ID_KEY, "&s", &token);
  }
  if (self->desktop != nullptr) {
    self->desktop->activation_token =
        token != nullptr && *token != '\0' ? std::optional<std::string>(token) : std::nullopt;
  }
}

void after_emit(GApplication* app, GVariant* platform_data) {
  auto* self = reinterpret_cast<ShellApplication*>(app);
  if (self->desktop != nullptr) self->desktop->activation_token.reset();
  G_APPLICATION_CLASS(shell_application_parent_class)->after_emit(app, platform_data);
}

void shell_application_class_init(ShellApplicationClass* klass) {
  GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
  app_class->add_platform_data = add_platform_data;
  app_class->before_emit = before_emit;
  app_class->after_emit = after_emit;
}

}  // namespace

GtkApplication* make_application(GtkDesktop& desktop, const char* id, GApplicationFlags flags) {
  auto* app = static_cast<ShellApplication*>(
      g_object_new(shell_application_get_type(), "application-id", id, "flags", flags, nullptr));
  app->desktop = &desktop;
  return GTK_APPLICATION(app);
}

}  // namespace tamvero::gtk
