/*
 * Finds the rendering of an asset that suits a display ratio: imageAsset builds candidate paths in
 * rising order of ratio and asks decoded for each, which loads and decodes at the first request
 * and answers from a static cache afterwards. Entries are not removed, so a returned pointer stays
 * valid while the process runs.
 */
#include "app/home/asset_image.h"

#include <map>
#include <memory>
#include <optional>

#include "app/state/asset_bundle.h"

namespace ks::app {

namespace {

std::string variantPath(const std::string& path, int ratio) {
  if (ratio == 1) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + std::to_string(ratio) + ".0x/" + name;
}

// Decoded assets by bundle path; a path without a PNG is remembered as absent too.
const ksui::ImageAsset* decoded(const std::string& path) {
  static std::map<std::string, std::unique_ptr<ksui::ImageAsset>> cache;
  auto it = cache.find(path);
  if (it == cache.end()) {
    std::unique_ptr<ksui::ImageAsset> image;
    if (std::optional<std::string> bytes = loadAsset(path))
      if (auto png = ksui::ImageAsset::fromPng(*bytes)) image = std::make_unique<ksui::ImageAsset>(std::move(*png));
    it = cache.emplace(path, std::move(image)).first;
  }
  return it->second.get();
}

}  // namespace

const ksui::ImageAsset* imageAsset(const std::string& path, double deviceScale) {
  constexpr int kRatios[] = {1, 2, 3};
  const ksui::ImageAsset* largest = nullptr;
  for (int ratio : kRatios) {
    const ksui::ImageAsset* image = decoded(variantPath(path, ratio));
    if (!image) continue;
    // At a deviceScale of 1.25, ratio 1 is passed over and the 2.0x file is taken if it exists; at
    // 4 no ratio is enough, and the largest one found is returned.
    if (ratio >= deviceScale) return image;
    largest = image;
  }
  return largest;
}

}  // namespace ks::app
