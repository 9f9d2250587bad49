// The .npz files that carry tensors between a parent and its worker, in <data folder>/worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ks {

std::filesystem::path exchangeFolder(const std::filesystem::path& dataDir);
// ref_<pid>_<n>.npz: written by the parent for a job's reference tensors.
std::filesystem::path referenceFilePath(const std::filesystem::path& dataDir, int64_t pid, int64_t n);
// raw_<pid>_<n>.npz: written by the worker for a job's raw outputs.
std::filesystem::path rawOutputFilePath(const std::filesystem::path& dataDir, int64_t pid, int64_t n);

// A file named on the worker line: a bare name (what both sides send, so that a data folder whose path
// is not UTF-8 never has to travel) lies in the exchange folder; an absolute path stands as it is.
std::filesystem::path exchangeFile(const std::filesystem::path& dataDir, const std::string& named);

// Whether a path that a worker names is one of its raw-output files: "raw_<digits>_<digits>.npz"
// directly inside the exchange folder. The parent reads and deletes nothing else.
bool isRawOutputFile(const std::filesystem::path& dataDir, const std::string& path);

}  // namespace ks
