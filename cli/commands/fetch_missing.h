// The download dialogue of a slim build: what is missing, the question, the download with its progress
// line, and the outcome.
#pragma once

#include <cstdint>

#include "cli/app/io.h"
#include "core/components/component_store.h"
#include "core/components/fetch_failure.h"
#include "core/components/missing_set.h"

namespace ks {

// Exit code: 0 downloaded, 1 a failure, 2 declined or not asked (no terminal, no `yes`), 130 Ctrl-C.
// `held` is the store lock when the caller holds it already.
int fetchMissing(Io& io, const ComponentStore& store, const MissingSet& missing, bool yes, const StoreLock* held);

// Whole percent done, rounded down; 100 for a total of 0.
int downloadPercent(int64_t done, int64_t total);

}  // namespace ks
