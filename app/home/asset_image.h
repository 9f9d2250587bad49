// Image assets of the app bundle, picked for the display's pixel ratio.
#pragma once

#include <string>

#include "ui/image_asset.h"

namespace ks::app {

// The asset at path ("assets/images/static.png") in the variant made for the device pixel ratio: the
// ratio folders beside it ("assets/images/2.0x/static.png", "3.0x") hold larger renderings; the smallest
// ratio that is at least the display's is taken, else the largest there is, else the file itself. Decoded
// once and kept for the process; nullptr when the bundle has none of them or the bytes are no PNG.
const ksui::ImageAsset* imageAsset(const std::string& path, double deviceScale);

}  // namespace ks::app
