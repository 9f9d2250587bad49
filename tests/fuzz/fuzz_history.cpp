// The run history: any file reads as rows or as damaged, and appending a row keeps every usable row
// in the new file (a file that loses something on reading is first kept aside, byte for byte).
// Rows are compared only for UTF-8 files: the writer, which writes ASCII, reads a stray byte as a
// character of its own, and such a file is not JSON text to begin with.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/results/history.h"
#include "core/worker/worker_protocol.h"
#include "core/results/record.h"
#include "tests/fuzz/fuzz_temp.h"

namespace fs = std::filesystem;

namespace {

std::string dumped(const ks::JsonArray& rows) { return ks::Json(rows).dump(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = ksfuzz::tempDir();
  ksfuzz::emptyDir(dir);
  ksfuzz::writeFile(dir / ks::kHistoryFileName, ksfuzz::text(data, size));
  const ks::HistoryFile old = ks::readHistoryFile(dir);
  if (old.state == ks::HistoryFile::State::Missing) std::abort();
  if (old.state == ks::HistoryFile::State::Damaged && (!old.rows.empty() || old.fault.empty())) std::abort();
  for (const ks::Json& row : old.rows)
    if (!row.isObject()) std::abort();

  const ks::Json row = ks::Json::object({{"id", "r"}, {"score", 1.5}, {"npu", nullptr}});
  ks::SaveOptions options;
  options.now = ks::WallTime(std::chrono::microseconds(1798761600000000LL));
  options.log = [](const std::string&) {};
  const ks::JsonArray written = ks::appendHistory(row, dir, options);
  ks::JsonArray want = old.rows;
  want.push_back(row);
  if (want.size() > ks::kHistoryLimit) want.erase(want.begin(), want.end() - ks::kHistoryLimit);
  const bool utf8 = ks::isStrictUtf8(ksfuzz::text(data, size));
  if (written.size() != want.size() || (utf8 && dumped(written) != dumped(want))) std::abort();
  const ks::HistoryFile now = ks::readHistoryFile(dir);
  if (now.state != ks::HistoryFile::State::Good || now.leftOut != 0 || now.rows.size() != want.size() ||
      (utf8 && dumped(now.rows) != dumped(want)))
    std::abort();

  const bool lossy = old.state == ks::HistoryFile::State::Damaged || old.leftOut > 0;
  std::string aside;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(std::string(ks::kHistoryFileName) + ".bad-")) aside = ksfuzz::readFile(e.path());
  }
  if (lossy != !aside.empty() && !(lossy && size == 0)) std::abort();
  if (lossy && aside != ksfuzz::text(data, size)) std::abort();
  return 0;
}
