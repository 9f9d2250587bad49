/*
 * Selects the variants that may run, loads tensors on demand and lists the files a variant depends
 * on. inputs() and reference() read their file on first use and hand out the same shared copy
 * until releaseTensors() drops it.
 */
#include "core/model/workload.h"

#include <system_error>

namespace ks {

JsonObject defaultGate() { return JsonObject{{"min_snr_db", Json(12.0)}, {"require_top1", Json(false)}}; }

std::vector<Variant> Workload::variantsFor(const std::string& format) const {
  std::vector<Variant> out;
  for (const Variant& v : variants)
    if (v.format == format && v.mayRun()) out.push_back(v);
  return out;
}

bool Workload::anyVariantMayRun() const {
  for (const Variant& v : variants)
    if (v.mayRun()) return true;
  return false;
}

std::shared_ptr<const NDArrayMap> Workload::inputs() const {
  if (!inputs_) inputs_ = std::make_shared<const NDArrayMap>(readNpz(inputsPath));
  return inputs_;
}

std::shared_ptr<const NDArrayMap> Workload::reference() const {
  // Without a regular file at the path the result stays null, and the next call checks again.
  if (!reference_ && referencePath) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*referencePath, ec))
      reference_ = std::make_shared<const NDArrayMap>(readNpz(*referencePath));
  }
  return reference_;
}

// Callers that still hold a shared pointer keep their tensors alive; the next inputs() call reads
// the file again.
void Workload::releaseTensors() const {
  inputs_.reset();
  reference_.reset();
  evalSet_.reset();
}

std::vector<PackFile> Workload::files(const Variant& variant) const {
  std::vector<PackFile> out;
  out.push_back({variant.path, variant.sha256});
  if (auto data = variant.dataPath()) out.push_back({*data, variant.dataSha256});
  out.push_back({inputsPath, inputsSha256});
  if (referencePath) out.push_back({*referencePath, referenceSha256});
  if (eval) {
    // A digest that is missing or not a text becomes absent, but the file is still listed.
    auto digest = [&](const char* key) -> std::optional<std::string> {
      const Json* v = eval->sha256.find(key);
      if (v && v->isString()) return v->asString();
      return std::nullopt;
    };
    out.push_back({eval->inputs, digest("inputs")});
    out.push_back({eval->reference, digest("reference")});
  }
  return out;
}

}  // namespace ks
