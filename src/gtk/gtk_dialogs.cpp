// The shell's own message dialogs, as GTK message dialogs without a parent window.
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

void GtkDesktop::show_message(const std::string& title, const std::string& message,
                              const std::string& button) {
  // Dialogs are GTK objects: build them on the main thread, never wait for the answer.
  main_thread.post_to_main([this, title, message, button] {
#if TAMVERO_TEST_HOOKS_ENABLED
    shown_dialogs.emplace_back(title, message);
#endif
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
  });
}

}  // namespace tamvero::gtk
