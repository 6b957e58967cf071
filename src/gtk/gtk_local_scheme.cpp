// The local asset scheme: the embedded offline page on shell://localhost.
#include "gtk/gtk_local_scheme.hpp"

#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/embedded.hpp"

namespace tamvero::gtk {

namespace {

// Serves the embedded pages on shell://localhost. Anything else on the scheme is not found.
void local_asset_cb(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(LOCAL_ASSET_SCHEME) + "://" + std::string(LOCAL_ASSET_HOST) + "/";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri.rfind(prefix, 0) == 0 && path != nullptr && std::string_view(path) == "/offline.html") {
    std::string_view page = embedded::offline_page();
    // With a null destroy function, the memory stream reads the embedded page bytes in place and
    // neither copies nor frees them.
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), gssize(page.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(page.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request now holds the response, and the response holds the stream, so our references are
    // dropped here.
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  // Every request on the scheme that is not the offline page finishes with G_IO_ERROR_NOT_FOUND.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(LOCAL_ASSET_SCHEME).c_str(), local_asset_cb, nullptr,
                                         nullptr);
  // WebKit then treats pages from the scheme as secure content rather than as an insecure origin.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(LOCAL_ASSET_SCHEME).c_str());
}

}  // namespace tamvero::gtk
