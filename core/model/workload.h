// One workload of a pack: a real network or a synthetic peak test, with its variants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/variant.h"
#include "core/tensor/npz.h"

namespace ks {

struct EvalSet;  // built by core/eval from the workload's EvalSpec

struct EvalSpec {
  std::filesystem::path inputs;
  std::filesystem::path reference;
  int64_t n = 0;                          // number of evaluation samples
  std::optional<JsonObject> preprocess;   // read when the evaluation set is built
  JsonObject sha256;                      // text values under "inputs" and "reference"; may be empty
};

// A file a step needs, with the digest the manifest declares for it.
struct PackFile {
  std::filesystem::path path;
  std::optional<std::string> sha256;
  bool operator==(const PackFile&) const = default;
};

JsonObject defaultGate();  // {"min_snr_db": 12.0, "require_top1": false}

class Workload {
 public:
  std::string id;
  std::string name;
  std::optional<double> flops;
  std::filesystem::path inputsPath;
  std::optional<std::filesystem::path> referencePath;
  std::string outputKind = "dense";
  JsonObject gate = defaultGate();
  bool scored = true;
  std::optional<int64_t> tokensPerInference;
  std::vector<Variant> variants;
  std::optional<JsonObject> gateStrict;
  std::optional<EvalSpec> eval;
  std::optional<std::string> inputsSha256;
  std::optional<std::string> referenceSha256;
  std::string kind = "network";  // "peak" marks a synthetic peak test
  std::optional<std::vector<int64_t>> shape;
  std::string tier = "standard";  // "large" marks the large-batch peak

  bool isPeak() const { return kind == "peak"; }
  bool isLarge() const { return tier == "large"; }

  // Variants of that format that may run, in manifest order.
  std::vector<Variant> variantsFor(const std::string& format) const;
  // Whether any variant of any format may run.
  bool anyVariantMayRun() const;
  // Model file, external data, inputs, reference, evaluation files: what a step of this variant needs.
  std::vector<PackFile> files(const Variant& variant) const;

  // The input tensors, read on first use and kept; a missing or bad file throws and nothing is kept.
  // The map is shared with every caller, who treats it as read-only.
  std::shared_ptr<const NDArrayMap> inputs() const;
  // The reference tensors, or null without a reference file; a missing file is looked for again next time.
  std::shared_ptr<const NDArrayMap> reference() const;

  std::string toString() const { return "Workload(" + id + ")"; }

  // Drops the kept inputs, reference and evaluation set; the next use reads them again. A worker
  // does this after each job, so that it holds the tensors of one workload, not of the whole pack.
  void releaseTensors() const;

  // The evaluation set's slot; core/eval fills it on first use and keeps it here.
  std::shared_ptr<const EvalSet>& evalSetCache() const { return evalSet_; }

 private:
  mutable std::shared_ptr<const NDArrayMap> inputs_;
  mutable std::shared_ptr<const NDArrayMap> reference_;
  mutable std::shared_ptr<const EvalSet> evalSet_;
};

}  // namespace ks
