// The console summary of one result record: headline, engine tables, notes, run time, legend.
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

// Every line ends with a line feed. Never fails on a missing or odd part of the record. The record's
// texts are printed escaped (terminalText), so a record cannot drive the terminal.
std::string printSummary(const Json& record);

}  // namespace ks
