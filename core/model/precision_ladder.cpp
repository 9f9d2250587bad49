/*
 * Parses an embedded JSON table once into maps of backend key, role and precision labels, then
 * uses it to narrow the variants of scored networks. onLadder asks ladderLabels, which tries the
 * finer backend/provider key before the plain backend key. A missing entry or a filter that
 * matches nothing gives back the input list, so the ladder never turns a non-empty list into an
 * empty one.
 */
#include "core/model/precision_ladder.h"

#include <algorithm>

#include "core/json/json.h"

namespace ks {
namespace {

constexpr const char* kLadder = R"({
  "about": "Precisions that matter per backend and role; a backend/provider key refines its backend.",
  "version": 1,
  "ladders": {
    "coreml": {"cpu": ["fp16", "a8w8"], "gpu": ["fp16", "a8w8"], "npu": ["fp16", "a8w8"]},
    "mlx": {"gpu": ["fp16"]},
    "onnxruntime": {"cpu": ["fp32", "a8w8"], "gpu": ["fp16"], "npu": ["fp16", "a8w8"]},
    "onnxruntime/CoreMLExecutionProvider": {"gpu": ["fp16"], "npu": ["fp16"]},
    "onnxruntime/QNNExecutionProvider": {"npu": ["a8w8", "a16w8"]},
    "litert": {"cpu": ["fp32", "a8w8"], "gpu": ["fp16"], "npu": ["a8w8"]}
  }
})";

PrecisionLadder parseLadder() {
  PrecisionLadder out;
  Json doc = Json::parse(kLadder);
  for (const auto& [key, roles] : doc.at("ladders").asObject())
    for (const auto& [role, labels] : roles.asObject())
      for (const Json& l : labels.asArray()) out[key][role].push_back(l.asString());
  return out;
}

std::optional<std::vector<std::string>> lookup(const std::string& key, const std::string& role) {
  const PrecisionLadder& ladder = precisionLadder();
  auto k = ladder.find(key);
  if (k == ladder.end()) return std::nullopt;
  auto r = k->second.find(role);
  if (r == k->second.end()) return std::nullopt;
  return r->second;
}

}  // namespace

const PrecisionLadder& precisionLadder() {
  // Initialised on the first call, and thread-safe by the language; if parsing throws, the next
  // call tries again.
  static const PrecisionLadder ladder = parseLadder();
  return ladder;
}

std::optional<std::vector<std::string>> ladderLabels(const std::string& backend, const Target& target) {
  // The fallback works per role: "onnxruntime" with QNNExecutionProvider gives a8w8 and a16w8 for
  // npu, but for gpu that key has no entry, so the plain backend's fp16 applies.
  if (auto ep = target.ep())
    if (auto labels = lookup(backend + "/" + *ep, target.role)) return labels;
  return lookup(backend, target.role);
}

std::vector<Variant> onLadder(const Workload& workload, const std::string& backend, const Target& target,
                              const std::vector<Variant>& variants) {
  if (workload.isPeak() || !workload.scored) return variants;
  auto labels = ladderLabels(backend, target);
  if (!labels) return variants;
  std::vector<Variant> kept;
  for (const Variant& v : variants)
    if (std::find(labels->begin(), labels->end(), v.precision) != labels->end()) kept.push_back(v);
  return kept.empty() ? variants : kept;
}

}  // namespace ks
