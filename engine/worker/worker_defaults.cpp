/*
 * Takes the job measurement from the harness and leaves the box measurement empty.
 */
#include "engine/worker/worker_defaults.h"

#include "core/worker/harness_measure.h"

namespace ks {

MeasureFn defaultWorkerMeasure() { return harnessMeasure(); }

BoxMeasureFn defaultWorkerBoxMeasure() { return {}; }

}  // namespace ks
