#include "cli/app/startup.h"

#include "engine/native/native_helpers.h"

namespace ks {

void installProgramSeams() { installNativeHelperSources(); }

void afterCommand(const std::vector<std::string>&) {}

}  // namespace ks
