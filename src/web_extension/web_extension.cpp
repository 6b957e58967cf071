// Runs inside WebKit's web process. It keeps notification requests to portal pages (below),
// and it presents the shell's user agent to the portal:
// WebKitSettings refuses a user agent whose product version holds a "/", and the portal's
// agent string ("LunabriShell/tamvero/desktop/<version>") does. So the header is set on
// every request here, and navigator.userAgent answers the same text in every frame.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "policy/permissions.hpp"

namespace {

std::string& user_agent() {
  static std::string text;
  return text;
}

// Only the portal's pages (https on the service domain or a subdomain of it) may ask for
// notifications: the same rule the shell applies to the permission request.
bool is_portal_frame(WebKitFrame* frame) {
  const gchar* uri = webkit_frame_get_uri(frame);
  return uri != nullptr && tamvero::page_kind(uri) == tamvero::PageKind::Portal;
}

gboolean send_request_cb(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    soup_message_headers_replace(headers, "User-Agent", user_agent().c_str());
  }
  return FALSE;  // never cancels the request
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* navigator = jsc_context_evaluate(context, "Navigator.prototype", -1);
  JSCValue* text = jsc_value_new_string(context, user_agent().c_str());
  // A getter on the prototype, like the engine's own, so the page sees an ordinary value.
  JSCValue* define = jsc_context_evaluate(
      context,
      "(function (proto, ua) {"
      "  const get = function () { return ua; };"
      "  Object.defineProperty(proto, 'userAgent', { get: get, configurable: true, enumerable: true });"
      "  const version = ua.replace(/^Mozilla\\//, '');"
      "  Object.defineProperty(proto, 'appVersion', { get: function () { return version; },"
      "                                               configurable: true, enumerable: true });"
      "})",
      -1);
  JSCValue* result = jsc_value_function_call(define, JSC_TYPE_VALUE, navigator, JSC_TYPE_VALUE, text,
                                             G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(define);
  g_object_unref(text);
  g_object_unref(navigator);

  // Notification permission belongs to the origin that asks, and the shell's permission
  // request carries no origin: so a document that is not a portal page (an outside frame of a
  // portal page, above all) is answered "denied" here, in its own frame, before it can ask.
  if (!is_portal_frame(frame)) {
    JSCValue* refuse = jsc_context_evaluate(
        context,
        "(function (N) {"
        "  if (typeof N !== 'function') return;"
        "  const denied = function (callback) {"
        "    if (typeof callback === 'function') callback('denied');"
        "    return Promise.resolve('denied');"
        "  };"
        "  Object.defineProperty(N, 'requestPermission', { value: denied, writable: false, configurable: false });"
        "  Object.defineProperty(N, 'permission', { get: function () { return 'denied'; }, configurable: false });"
        "})(window.Notification)",
        -1);
    g_object_unref(refuse);
  }
  g_object_unref(context);
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(send_request_cb), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  const gchar* text = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s)", &text);
  user_agent() = text ? text : "";
  if (user_agent().empty()) return;
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared_cb), nullptr);
}
