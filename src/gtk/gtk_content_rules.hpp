// The engine's store of compiled content rules (the navigation rules of every window), kept in
// the cache folder under a name that carries the rules' digest.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tamvero::gtk {

// Gets the filter (either may be null) and the error that left it out, and owns both.
using ContentRulesReady = std::function<void(WebKitUserContentFilter* filter, GError* error)>;

// Main thread: hands `ready` the compiled form of `rules`, from the store in `folder`, or
// compiled now (off the main thread, by the engine) where the store does not hold them yet.
// Compiling takes tens of milliseconds, so an unchanged set is only read back, and a changed one
// compiled once, after which the sets of earlier builds go. Where the store cannot take them (a
// full or read-only cache), they are compiled in a private temporary folder instead.
void load_content_rules(const std::string& folder, const std::string& rules, ContentRulesReady ready);

}  // namespace tamvero::gtk
