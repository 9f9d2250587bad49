#include "cli/commands/run_measure.h"

#include <stdexcept>

#include "cli/commands/report_output.h"

namespace ks {

namespace {

MeasureFunction& measureSlot() {
  static MeasureFunction f = driverMeasure;
  return f;
}
ReportFunction& reportSlot() {
  static ReportFunction f = reportAfterRun;
  return f;
}

}  // namespace

void setMeasureFunction(MeasureFunction measure) { measureSlot() = std::move(measure); }
const MeasureFunction& measureFunction() { return measureSlot(); }
void setReportFunction(ReportFunction report) { reportSlot() = std::move(report); }
const ReportFunction& reportFunction() { return reportSlot(); }

}  // namespace ks
