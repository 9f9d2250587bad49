/*
 * Finds a variant's files on disk and derives the legacy naming from format, precision and
 * quantisation.
 */
#include "core/model/variant.h"

#include <system_error>

namespace ks {

std::optional<std::filesystem::path> Variant::dataPath() const {
  if (format != "onnx") return std::nullopt;
  std::filesystem::path data = path;
  // Appends to the file name without a separator: "m.onnx" becomes "m.onnx.data".
  data += ".data";
  // A declared digest settles it without looking at the disk, so the path returned may not exist.
  if (dataSha256) return data;
  std::error_code ec;
  if (std::filesystem::exists(data, ec)) return data;
  return std::nullopt;
}

bool Variant::exists() const {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

LegacyFormat legacyFormat(const std::string& format, const std::string& precision,
                          const std::optional<std::string>& quant) {
  if (precision == "fp32" || precision == "fp16") return {precision, precision, precision, "none"};
  // For example, a "coreml" variant with quant "w8" and a precision other than fp32 or fp16 gets
  // fp16 activations and int8 weights.
  if (quant && *quant == "w8") return {"w8", format == "coreml" ? "fp16" : "fp32", "int8", "none"};
  return {"a8w8", "int8", "int8", "float"};
}

}  // namespace ks
