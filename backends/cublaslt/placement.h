// Where a session's work runs: the accelerated share measured over two chains, and the path's facts.
#pragma once

#include <string>

#include "backends/cublaslt/session.h"

namespace ks_lt {

std::string placement_json(Session& s);

// The io description of a session.
std::string io_spec_json(const Session& s);

}  // namespace ks_lt
