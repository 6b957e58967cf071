// Decoding the shell's embedded PNG files with GdkPixbuf.
#pragma once

#include "roles/image.hpp"

namespace tamvero::gtk {

class GtkPngDecoder final : public ImageDecoder {
 public:
  Result<Image> decode_png(std::string_view bytes) override;
};

}  // namespace tamvero::gtk
