// The command handlers the dispatcher calls; each gives the exit code.
#pragma once

#include "cli/app/io.h"
#include "cli/args/arg_parser.h"
#include "cli/commands/run_measure.h"

namespace ks {

int devicesCommand(const ParsedArgs& options, Io& io);
int workloadsCommand(Io& io);
// `measure`: what measures the run (the run driver; tests hand in their own).
int runCommand(const ParsedArgs& options, Io& io, bool diagnose, const MeasureFunction& measure = driverMeasure);
int workerCommand(const ParsedArgs& options, Io& io);
int updateCommand(const ParsedArgs& options, Io& io);
int reportCommand(const ParsedArgs& options, Io& io);
int verifyCommand(Io& io);
int showCommand(const ParsedArgs& options, Io& io);
int shareCommand(const ParsedArgs& options, Io& io);
int uploadCommand(Io& io);
int signCheckCommand(const ParsedArgs& options, Io& io);

}  // namespace ks
