/*
 * Decides which workloads and variants belong in a platform's bundle, using a table of formats and
 * precisions per platform. The table is parsed from JSON text in the program or supplied by the
 * caller. slimPolicy joins the workload test and the variant test into one callable, and the
 * variant test ends with the validation rule in shipsVariant. A platform, format or precision that
 * the table does not list is refused.
 */
#include "core/components/bundle_policy.h"

#include <algorithm>

namespace ks {
namespace {

// BundleTable::fromJson reads "platforms" and "large_peak" from this text; "about" and
// "extensions" do not reach the parsed table.
constexpr const char* kBundleTable = R"({
  "about": "What each platform's bundle ships from the workload pack: formats and precisions per platform, and the platforms that ship the large-batch peak.",
  "platforms": {
    "macos": {"coreml": ["fp16", "a8w8", "w8", "w4", "lut4"], "mlx": ["fp16", "bf16", "w8", "w4"]},
    "windows-x64": {"onnx": ["fp32", "tf32", "fp16", "a8w8", "w8", "w4", "xint8", "bfp16"],
                    "cublaslt": ["fp16", "bf16", "tf32", "fp8", "a8w8"]},
    "windows-arm64": {"onnx": ["fp32", "tf32", "fp16", "a8w8", "a16w8", "w8", "w4"]},
    "linux-x64": {"onnx": ["fp32", "tf32", "fp16", "a8w8", "w8", "w4"],
                  "cublaslt": ["fp16", "bf16", "tf32", "fp8", "a8w8"]},
    "linux-arm64": {"onnx": ["fp32", "tf32", "fp16", "a8w8", "a16w8", "w8", "w4"]},
    "ios": {"coreml": ["fp16", "a8w8", "w8", "w4", "lut4"], "mlx": ["fp16", "w8"]},
    "android-arm64": {"onnx": ["fp32", "fp16", "a8w8", "a16w8", "w8", "w4"], "tflite": ["fp16", "a8w8"]}
  },
  "large_peak": ["windows-x64", "windows-arm64", "linux-x64", "linux-arm64"],
  "extensions": {"coreml": ".mlpackage", "mlx": ".mlxfn", "onnx": ".onnx", "tflite": ".tflite"}
})";

}  // namespace

// Lenient by design of its checks: a part of the wrong type is skipped instead of raising an
// error, which leaves that platform or format with fewer entries and so ships less.
BundleTable BundleTable::fromJson(const Json& table) {
  BundleTable out;
  if (const Json* platforms = table.find("platforms"); platforms && platforms->isObject()) {
    for (const auto& [platform, formats] : platforms->asObject()) {
      // Creates the entry before the type check, so a platform with a malformed value is present
      // but has no formats. The variant test refuses it just like an unknown platform.
      auto& byFormat = out.platformFormats[platform];
      if (!formats.isObject()) continue;
      for (const auto& [format, precisions] : formats.asObject()) {
        auto& list = byFormat[format];
        if (!precisions.isArray()) continue;
        for (const Json& p : precisions.asArray())
          if (p.isString()) list.push_back(p.asString());
      }
    }
  }
  if (const Json* large = table.find("large_peak"); large && large->isArray())
    for (const Json& p : large->asArray())
      if (p.isString()) out.largePeakPlatforms.insert(p.asString());
  return out;
}

const BundleTable& builtinBundleTable() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together. The returned reference stays valid until the program's static objects are destroyed.
  static const BundleTable table = BundleTable::fromJson(Json::parse(kBundleTable));
  return table;
}

bool bundleHasWorkload(const Json& workload, const std::string& platform, const BundleTable& table) {
  const Json* download = workload.find("download");
  // A missing "download" passes, as does the exact string "bundled"; another string or a value of
  // another type keeps the workload out.
  if (download && !(download->isString() && download->asString() == "bundled")) return false;
  const Json* tier = workload.find("tier");
  // With the built-in table a "large" workload passes for "linux-x64" but not for "macos". Other
  // tiers pass here even for an unknown platform, which the variant test then refuses.
  if (tier && tier->isString() && tier->asString() == "large") return table.largePeakPlatforms.count(platform) > 0;
  return true;
}

bool bundleHasVariant(const Json& variant, const std::string& platform, const BundleTable& table) {
  const Json* format = variant.find("format");
  const Json* precision = variant.find("precision");
  // Both keys are required as strings, since there is nothing to look up without them.
  if (!format || !format->isString() || !precision || !precision->isString()) return false;
  auto p = table.platformFormats.find(platform);
  if (p == table.platformFormats.end()) return false;
  auto f = p->second.find(format->asString());
  if (f == p->second.end()) return false;
  // The precision must be listed under the same format: in the built-in table "windows-x64" has
  // "fp8" for "cublaslt", so "onnx" with "fp8" is refused there.
  if (std::find(f->second.begin(), f->second.end(), precision->asString()) == f->second.end()) return false;
  return shipsVariant(variant);
}

bool shipsVariant(const Json& variant) {
  const Json* validated = variant.find("validated");
  // Just an explicit boolean false holds a variant back. A missing "validated" or one of another
  // type ships.
  if (validated && validated->isBool() && !validated->asBool()) {
    const Json* reportOnly = variant.find("report_only");
    return reportOnly && reportOnly->isBool() && reportOnly->asBool();
  }
  return true;
}

LoadPolicy slimPolicy(const std::string& platform, const BundleTable& table) {
  // Platform and table are captured by value, so the policy may outlive both arguments.
  return [platform, table](const Json& workload, const Json& variant) {
    return bundleHasWorkload(workload, platform, table) && bundleHasVariant(variant, platform, table);
  };
}

}  // namespace ks
