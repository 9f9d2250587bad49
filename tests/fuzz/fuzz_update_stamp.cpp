// The stamp of the last automatic update check: any file content reads as a time or as none, and
// a time the stamp can be written for comes back from the file unchanged.
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "core/update/update_gate.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  const auto& dir = ksfuzz::tempDir();
  ksfuzz::writeFile(dir / ks::kUpdateCheckFile, ksfuzz::text(data, size));
  const ks::UpdateCheckStamp stamp(dir);
  const auto t = stamp.read();
  if (!t) return 0;
  (void)ks::UpdateGate::due(t, ks::WallTime(microseconds(1798761600000000LL)));
  // The stamp text has four year digits: a zone can move a time out of 0000..9999.
  const auto first = sys_days(year{0} / 1 / 1), last = sys_days(year{10000} / 1 / 1);
  if (*t < first || *t >= last) return 0;
  stamp.write(*t);
  const auto back = stamp.read();
  if (!back || *back != *t) std::abort();
  return 0;
}
