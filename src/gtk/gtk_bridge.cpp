// The command bridge's marshalling: a page's message from WebKit's script-message handler to
// the shell's bridge handler, and its answer back to the page as a value or an error.
#include <memory>

#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

// A bridge reply that may be given from any thread; WebKit's reply object is touched on the
// main thread only.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const Result<std::string>& result) {
    if (result) {
      JSCValue* value = jsc_value_new_from_json(context, result->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
  }
};

}  // namespace

gboolean GtkShellWindow::bridge_message_cb(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  GtkDesktop* desktop = &window->desktop_;
  // The last holder of the reply may be a worker (retry): WebKit's objects are released on
  // the main thread all the same.
  std::shared_ptr<PendingReply> pending(
      new PendingReply(reply, jsc_value_get_context(value)),
      [desktop](PendingReply* p) { desktop->main_thread.post_to_main([p] { delete p; }); });
  auto answer = [desktop, pending](Result<std::string> result) {
    // Replies may come from a worker; WebKit's reply is answered and released on the main thread.
    desktop->main_thread.post_to_main([pending, result = std::move(result)] { pending->answer(result); });
  };
  if (!jsc_value_is_string(value) || window->web_view_ == nullptr || !desktop->on_bridge_call) {
    answer(make_error("malformed bridge message"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  BridgeCall call{window->label_, text, answer};
  g_free(text);
  desktop->on_bridge_call(desktop->roles(), std::move(call));
  return TRUE;
}

}  // namespace tamvero::gtk
