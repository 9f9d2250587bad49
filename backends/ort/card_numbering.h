// Makes identical cards (same PCI ids) distinct and stable: numbered in location order.
#pragma once

#include "backends/ort/target_def.h"

#include <string>
#include <vector>

namespace ks_ort {

// Numbers the list in place; keeps its order and its length.
void number_cards(std::vector<TargetDef>& targets);

// Text form: "key\trole\tep\tdevice_id\tlocation\tname" lines in, "key\tdevice_id\tname\n" lines out.
std::string number_cards_text(const char* text);

}  // namespace ks_ort
