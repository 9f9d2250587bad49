// The command handlers the dispatcher calls; each gives the exit code.
#pragma once

#include "cli/app/io.h"
#include "cli/args/arg_parser.h"

namespace ks {

int devicesCommand(const ParsedArgs& options, Io& io);
int workloadsCommand(Io& io);
int runCommand(const ParsedArgs& options, Io& io, bool diagnose);
int workerCommand(const ParsedArgs& options, Io& io);
int updateCommand(const ParsedArgs& options, Io& io);
int reportCommand(const ParsedArgs& options, Io& io);
int verifyCommand(Io& io);
int showCommand(const ParsedArgs& options, Io& io);
int shareCommand(const ParsedArgs& options, Io& io);
int uploadCommand(Io& io);
int signCheckCommand(const ParsedArgs& options, Io& io);

}  // namespace ks
