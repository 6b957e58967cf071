// GLib's errors as the shell's error values.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::gtk {

// The error's text, or `fallback` when there is none; frees the error.
inline Error take_error(GError* error, std::string_view fallback) {
  Error taken{error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback)};
  g_clear_error(&error);
  return taken;
}

}  // namespace tamvero::gtk
