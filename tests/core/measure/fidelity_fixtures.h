// The fixtures of output fidelity and eval metrics (made by tests/fixtures/make_fidelity_fixtures.py)
// and the float64 arrays their tests write out by hand.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/json/json.h"
#include "core/tensor/nd_array.h"

namespace ks::test {

inline const std::filesystem::path kFidelityFixtures = std::filesystem::path(KS_SOURCE_DIR) / "tests/fixtures/fidelity";

// The oracle's figures, by fixture name.
inline Json expectedFidelityFixtures() {
  std::ifstream in(kFidelityFixtures / "expected.json");
  std::stringstream s;
  s << in.rdbuf();
  return Json::parse(s.str());
}

inline NDArray f64(NDArray::Shape shape, std::vector<double> v) {
  return NDArray(DType::float64, std::move(shape), v);
}

}  // namespace ks::test
