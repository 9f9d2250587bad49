// The download dialogue of a slim build: what is missing, the question, the download with its progress
// line, and the outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/app/io.h"
#include "core/components/component_store.h"
#include "core/http/fetch_failure.h"
#include "core/components/missing_set.h"

namespace ks {

// Exit code: 0 downloaded, 1 a failure, 2 declined or not asked (no terminal, no `yes`), 130 Ctrl-C.
// `held` is the store lock when the caller holds it already.
int fetchMissing(Io& io, const ComponentStore& store, const MissingSet& missing, bool yes, const StoreLock* held);

// The dialogue's first half: the unlisted paths, the size line and the question. -1 when the download
// may start, else the exit code.
int askToFetch(Io& io, const MissingSet& missing, bool yes);
// The second half: the download with its progress line and the outcome, under `held` when given.
int downloadMissing(Io& io, const ComponentStore& store, const MissingSet& missing, const StoreLock* held);

// Takes the store lock into `lock`. 0 when taken; else 1, with the busy text when another process
// holds it, or the path and the system's reason when the lock file cannot be used.
int lockStoreOrSay(Io& io, const ComponentStore& store, std::optional<StoreLock>& lock);

// Whole percent done, rounded down; 100 for a total of 0.
int downloadPercent(int64_t done, int64_t total);

}  // namespace ks
