// An image asset: a PNG decoded once into a Cairo surface that Image nodes paint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/handles.h"

namespace ksui {

class ImageAsset {
 public:
  // The decoded image, or nullopt when the file is missing or not a PNG.
  static std::optional<ImageAsset> load(const std::string& path);
  // The same from the bytes of a PNG (an asset compiled into the program).
  static std::optional<ImageAsset> fromPng(std::string_view bytes);
  cairo_surface_t* surface() const { return surface_.get(); }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }

 private:
  explicit ImageAsset(SurfacePtr s) : surface_(std::move(s)) {}
  SurfacePtr surface_;
};

}  // namespace ksui
