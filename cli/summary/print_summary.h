// The console summary of one result record: headline, engine tables, notes, run time, legend.
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

// Every line ends with a line feed. Never fails on a missing or odd part of the record.
std::string printSummary(const Json& record);

}  // namespace ks
