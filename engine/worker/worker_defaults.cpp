#include "engine/worker/worker_defaults.h"

#include "core/driver/box_measure.h"
#include "core/worker/harness_measure.h"

namespace ks {

MeasureFn defaultWorkerMeasure() { return harnessMeasure(); }

BoxMeasureFn defaultWorkerBoxMeasure() { return defaultBoxMeasure; }

}  // namespace ks
