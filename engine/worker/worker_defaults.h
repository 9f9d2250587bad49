// What the worker program measures with: the attempt harness and the box measurement.
#pragma once

#include "core/worker/box_executor.h"

namespace ks {

MeasureFn defaultWorkerMeasure();
BoxMeasureFn defaultWorkerBoxMeasure();

}  // namespace ks
