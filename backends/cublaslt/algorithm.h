// Path and algorithm choice by measurement, with a cache file per workload, GPU and library versions.
#pragma once

#include <string>
#include <vector>

#include "backends/common/ksjson.h"
#include "backends/cublaslt/session.h"

namespace ks_lt {

// The candidate paths of a precision, in the order they are tried.
const std::vector<Path>& paths_for(int32_t precision_code);

// (Re)creates the session's four layouts and one descriptor per layer for the path.
void build_path(Session& s, const Path& p);

// The heuristic's successful proposals (at most four) for the current path; empty when it fails.
std::vector<KsLtHeuristicResult> offered(Session& s, cublasLtMatmulPreference_t preference);

// The algorithm's configuration id, -1 when the query fails.
int32_t algo_id_of(const KsLtAlgo& algo);

// Picks the path and algorithm, puts the weights on the device and releases the host copy.
void choose_algorithm(Session& s, const ksjson::Value& variant, const ksjson::Value& options);

}  // namespace ks_lt
