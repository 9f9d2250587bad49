#include "ui/image_asset.h"

namespace ksui {

std::optional<ImageAsset> ImageAsset::load(const std::string& path) {
  SurfacePtr s(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return ImageAsset(std::move(s));
}

}  // namespace ksui
