/*
 * Decodes PNG files or in-memory bytes through Cairo and turns a failed decode into an empty
 * result.
 */
#include "ui/image_asset.h"

#include <cstring>

namespace ksui {

std::optional<ImageAsset> ImageAsset::load(const std::string& path) {
  SurfacePtr s(cairo_image_surface_create_from_png(path.c_str()));
  // Cairo reports failure through a surface in an error state, not a null pointer, so the status
  // decides.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return ImageAsset(std::move(s));
}

std::optional<ImageAsset> ImageAsset::fromPng(std::string_view bytes) {
  struct Reader { std::string_view rest; };
  Reader reader{bytes};
  auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
    auto* r = static_cast<Reader*>(closure);
    // Cairo wants exactly length bytes; truncated data fails here and ends as nullopt below.
    if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->rest.data(), length);
    r->rest.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
  };
  SurfacePtr s(cairo_image_surface_create_from_png_stream(read, &reader));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return ImageAsset(std::move(s));
}

}  // namespace ksui
