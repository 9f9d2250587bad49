// The worker's measuring thread: loads the pack, registers the backends, then measures each job and
// box job that the message thread forwards. All native backend calls happen on this thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/worker/worker_channel.h"
#include "engine/worker/worker_config.h"

namespace ks {

// Posts Inbox once it can take jobs, or Fatal when the pack or the backends fail; Fatal with
// "measuring isolate failed: ..." on an uncaught failure, Exited when it ends. `stopFlag` is the
// message thread's 32-bit flag (0 run, 1 stop); this thread only reads it.
void measuringMain(std::shared_ptr<WorkerChannel> channel, WorkerConfig config, int32_t* stopFlag);

}  // namespace ks
