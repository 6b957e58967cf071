// The GTK/WebKitGTK implementation of the desktop, for the composition root. This header
// includes no GTK header so that run() stays toolkit-free.
#pragma once

#include <memory>

#include "platform/desktop.hpp"

namespace tamvero {

std::unique_ptr<AppBuilder> make_gtk_app_builder();

}  // namespace tamvero
