// The pieces of discovery JSON that every backend library writes alike.
#pragma once

#include <string>
#include <vector>

#include "backends/common/ksjson.h"

namespace ksc {

// The members a target opens with, in the host's order: key, role, name, vendor, precisions.
void write_target_head(ksjson::Writer& w, const std::string& key, const std::string& role, const std::string& name,
                       const std::string& vendor, const std::vector<std::string>& precisions);

// The member "device": the card's kind, model and id.
void write_device(ksjson::Writer& w, const std::string& kind, const std::string& model, const std::string& id);

// {"reason": why}, the answer of a library that cannot measure here.
std::string reason_json(const std::string& why);

}  // namespace ksc
