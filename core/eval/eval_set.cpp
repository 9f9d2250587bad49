/*
 * Reads the input and reference archives and cuts the inputs into n maps, one per sample. Checks
 * and image preprocessing run once on whole arrays and land in a second map; evalSample then
 * slices that map, with the model's own inputs as templates for shape and element type. The
 * evalSet overloads put the workload's cache in front, so the templates that count are those of
 * the call that filled it.
 */
#include "core/eval/eval_set.h"

#include <stdexcept>
#include <string>

#include "core/eval/preprocess_images.h"

namespace ks {
namespace fs = std::filesystem;

NDArray evalSample(const NDArray& array, const NDArray* modelInput, int64_t i) {
  if (modelInput == nullptr) return array.slice(i, i + 1).copy();
  // An array (10, 3) against a model input (3) has one axis more, so indexing drops it; against
  // (1, 3) the ranks agree and rows [i, i+1) keep a leading 1.
  NDArray part = array.ndim() == modelInput->ndim() + 1 ? array[i] : array.slice(i, i + 1);
  if (part.size() == modelInput->size()) part = part.reshape(modelInput->shape());
  if (part.dtype() != modelInput->dtype()) return part.astype(modelInput->dtype());
  return part.copy();
}

EvalSet buildEvalSet(const fs::path& inputsFile, const fs::path& referenceFile, int64_t n,
                     const std::optional<JsonObject>& preprocess, const NDArrayMap* modelInputs) {
  EvalSet set;
  set.inputs = readNpz(inputsFile);
  set.reference = readNpz(referenceFile);
  // A negative n would turn into a huge size in the reserve below.
  if (n < 0) throw std::invalid_argument(inputsFile.string() + ": the evaluation set has n = " + std::to_string(n));

  NDArrayMap prepared;
  for (const auto& [name, array] : set.inputs) {
    const std::string where = inputsFile.string() + ": evaluation input '" + name + "'";
    if (array.ndim() == 0) throw std::invalid_argument(where + " has no sample axis");
    // Samples beyond n are accepted and ignored.
    if (array.shape()[0] < n)
      throw std::invalid_argument(where + " holds " + std::to_string(array.shape()[0]) + " samples, n is " +
                                  std::to_string(n));
    if (preprocess && array.dtype() == DType::uint8 && array.ndim() == 4) {
      try {
        prepared.set(name, preprocessImages(array, *preprocess));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(where + ": " + e.what());
      }
    } else {
      prepared.set(name, array);
    }
  }

  set.samples.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    NDArrayMap sample;
    for (const auto& [name, array] : prepared) {
      // An input the model does not list gets a null template, so its rows stay as stored.
      const NDArray* model = modelInputs != nullptr ? modelInputs->find(name) : nullptr;
      try {
        sample.set(name, evalSample(array, model, i));
      } catch (const std::exception& e) {
        throw std::invalid_argument(inputsFile.string() + ": evaluation input '" + name + "' sample " +
                                    std::to_string(i) + ": " + e.what());
      }
    }
    set.samples.push_back(std::move(sample));
  }
  return set;
}

std::shared_ptr<const EvalSet> evalSet(const Workload& workload, const NDArrayMap* modelInputs) {
  if (!workload.eval) return nullptr;
  std::shared_ptr<const EvalSet>& kept = workload.evalSetCache();
  if (!kept) {
    const EvalSpec& spec = *workload.eval;
    // If the build throws, this assignment does not happen and the cache stays empty.
    kept = std::make_shared<const EvalSet>(
        buildEvalSet(spec.inputs, spec.reference, spec.n, spec.preprocess, modelInputs));
  }
  return kept;
}

std::shared_ptr<const EvalSet> evalSet(const Workload& workload) {
  if (!workload.eval) return nullptr;
  // Looking at the cache first avoids asking for the workload's inputs when the set exists.
  if (workload.evalSetCache()) return workload.evalSetCache();
  std::shared_ptr<const NDArrayMap> inputs = workload.inputs();
  return evalSet(workload, inputs.get());
}

}  // namespace ks
