// A workload's evaluation set: real samples fed one input set at a time, to check fidelity over
// real data and to rotate real inputs through the timed loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/json/json.h"
#include "core/model/workload.h"
#include "core/tensor/nd_array.h"
#include "core/tensor/npz.h"

namespace ks {

struct EvalSet {
  NDArrayMap inputs;               // the evaluation inputs file as read
  NDArrayMap reference;            // the evaluation reference file as read
  std::vector<NDArrayMap> samples; // n input sets, each shaped and typed like the model's inputs
};

// Sample i of an evaluation array, as a standalone array. With a model input: index i (when the
// array has one axis more) or rows [i, i+1), reshaped to the model input's shape when the counts
// agree and converted to its element type. Without one: rows [i, i+1) as stored.
NDArray evalSample(const NDArray& array, const NDArray* modelInput, int64_t i);

// Reads both files, preprocesses the 4-d uint8 inputs when `preprocess` is given, and cuts n
// samples. `modelInputs` (may be null) are the workload's own inputs. Errors name the file.
EvalSet buildEvalSet(const std::filesystem::path& inputsFile, const std::filesystem::path& referenceFile,
                     int64_t n, const std::optional<JsonObject>& preprocess, const NDArrayMap* modelInputs);

// The workload's evaluation set, built on first use and kept by the workload; null when the
// workload has none. `modelInputs` are the workload's own inputs (may be null). A failure keeps
// nothing, so a later call tries again.
std::shared_ptr<const EvalSet> evalSet(const Workload& workload, const NDArrayMap* modelInputs);
// The same with the workload's own inputs (read and kept by the workload).
std::shared_ptr<const EvalSet> evalSet(const Workload& workload);

}  // namespace ks
