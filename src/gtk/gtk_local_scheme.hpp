// The local asset scheme (shell://localhost) that serves the embedded offline page.
#pragma once

#include <webkit2/webkit2.h>

namespace tamvero::gtk {

// Registers the scheme on the web context, as secure, before any view of it loads a page.
void register_local_scheme(WebKitWebContext* context);

}  // namespace tamvero::gtk
