// Decoding the shell's embedded PNG files (the tray's glyphs) with GdkPixbuf.
#include "gtk/gtk_png.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gtk/gerror.hpp"

namespace tamvero::gtk {

// Decodes through a loader fixed to the PNG format, gives the result an alpha channel, and copies
// it row by row into image.rgba as tightly packed RGBA with no row padding.
Result<Image> GtkPngDecoder::decode_png(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (loader == nullptr) return make_error("no PNG loader");
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    g_object_unref(loader);
    return take_error(error, "PNG decoding failed");
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) {
    g_object_unref(loader);
    return make_error("PNG decoding gave no image");
  }
  // gdk_pixbuf_add_alpha returns a new four-channel pixbuf, so every row read below is RGBA. The
  // decoded pixbuf belongs to the loader, which is why only this new one is unreferenced at the
  // end.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.reserve(size_t(image.width) * size_t(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    // The rowstride may be larger than width*4. With width 3, each row copies 12 bytes from its
    // start and skips whatever padding follows.
    const guchar* row = pixels + size_t(y) * size_t(stride);
    image.rgba.insert(image.rgba.end(), row, row + size_t(image.width) * 4);
  }
  g_object_unref(pixbuf);
  return image;
}

}  // namespace tamvero::gtk
