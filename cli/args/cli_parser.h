// The argument table of kestrum-cli.
#pragma once

#include "cli/args/arg_parser.h"

namespace ks {

ArgParser buildParser();

}  // namespace ks
