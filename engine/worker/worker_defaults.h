// What the worker program measures with: the attempt harness and the box measurement.
#pragma once

#include "core/worker/box_executor.h"

namespace ks {

MeasureFn defaultWorkerMeasure();
// Empty while this build has no box measurement: box jobs then end with an error.
BoxMeasureFn defaultWorkerBoxMeasure();

}  // namespace ks
