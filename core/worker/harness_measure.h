// The attempt harness as the executors and the worker call it.
#pragma once

#include "core/worker/box_executor.h"

namespace ks {

// `measure` of the attempt harness behind the MeasureFn signature.
MeasureFn harnessMeasure();

}  // namespace ks
