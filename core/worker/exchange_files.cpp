/*
 * Builds the paths of the tensor files in the exchange folder and decides whether a given path is
 * a raw-output file there. The pattern in rawOutputName must match what rawOutputFilePath
 * produces, or real outputs would be refused.
 */
#include "core/worker/exchange_files.h"

#include <system_error>

namespace ks {

namespace {

// An empty range is false, so "raw__1.npz" is rejected.
bool digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// raw_<digits>_<digits>.npz
bool rawOutputName(const std::string& name) {
  const std::string head = "raw_", tail = ".npz";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const size_t end = name.size() - tail.size();
  const size_t sep = name.find('_', head.size());
  // The first "_" after the head splits the two numbers; a further one fails the digit check, as
  // in "raw_1_2_3.npz".
  return sep != std::string::npos && sep < end && digits(name, head.size(), sep) && digits(name, sep + 1, end);
}

}  // namespace

std::filesystem::path exchangeFolder(const std::filesystem::path& dataDir) { return dataDir / "worker"; }

std::filesystem::path referenceFilePath(const std::filesystem::path& dataDir, int64_t pid, int64_t n) {
  return exchangeFolder(dataDir) / ("ref_" + std::to_string(pid) + "_" + std::to_string(n) + ".npz");
}

std::filesystem::path rawOutputFilePath(const std::filesystem::path& dataDir, int64_t pid, int64_t n) {
  return exchangeFolder(dataDir) / ("raw_" + std::to_string(pid) + "_" + std::to_string(n) + ".npz");
}

std::filesystem::path exchangeFile(const std::filesystem::path& dataDir, const std::string& named) {
  const std::filesystem::path p(named);
  return p.is_absolute() ? p : exchangeFolder(dataDir) / p;
}

bool isRawOutputFile(const std::filesystem::path& dataDir, const std::string& path) {
  const std::filesystem::path p(path);
  if (!rawOutputName(p.filename().string())) return false;
  std::error_code ec1, ec2;
  // Both sides are resolved through links and ".." before comparing, and the name must survive
  // that, so a link to a differently named file fails. A relative path resolves against the
  // working directory, not the exchange folder.
  const auto folder = std::filesystem::weakly_canonical(exchangeFolder(dataDir), ec1);
  const auto file = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec2), ec2);
  return !ec1 && !ec2 && file.filename() == p.filename() && folder.lexically_normal() == file.parent_path().lexically_normal();
}

}  // namespace ks
