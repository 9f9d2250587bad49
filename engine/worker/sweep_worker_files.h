// Removes what an earlier worker or parent left behind: exchange files, and the trace folders of a
// placement report whose process was killed before it could remove them.
#pragma once

#include <string>

namespace ks {

// Deletes each regular file directly in <data folder>/worker whose extension is exactly ".npz" and
// that was last modified more than an hour ago; returns how many. Files it cannot read or delete are
// passed over.
int sweepWorkerFiles(const std::string& dataDir);

// Removes, with everything in them, the folders "kestrum_prof_<digits>" directly in
// <data folder>/placement that were last modified more than an hour ago; returns how many. A live
// report's folder is younger than that. Symbolic links and folders it cannot read or remove are passed
// over.
int sweepProfileFolders(const std::string& dataDir);

}  // namespace ks
