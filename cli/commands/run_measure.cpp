#include "cli/commands/run_measure.h"

#include <stdexcept>


namespace ks {

}  // namespace ks
