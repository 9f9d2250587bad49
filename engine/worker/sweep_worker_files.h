// Removes exchange files that an earlier worker or parent left behind.
#pragma once

#include <string>

namespace ks {

// Deletes each regular file directly in <data folder>/worker whose extension is exactly ".npz" and
// that was last modified more than an hour ago; returns how many. Files it cannot read or delete are
// passed over.
int sweepWorkerFiles(const std::string& dataDir);

}  // namespace ks
