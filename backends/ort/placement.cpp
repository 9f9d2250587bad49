// Operator placement report of a session.
#include "backends/common/ks_backend.h"

extern "C" char* ks_session_placement(void*) { return nullptr; }
