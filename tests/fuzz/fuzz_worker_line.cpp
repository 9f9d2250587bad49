// The worker line: a line decodes to a message or to nothing, and a decoded message travels again
// unchanged (as clean() leaves it): decode(encode(m)) == m.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/results/json_safe.h"
#include "core/worker/worker_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string fault;
  const auto m = ks::decodeWorkerLine(line, &fault);
  if (!m) return 0;
  if (!fault.empty()) std::abort();
  const ks::Json sent = ks::clean(ks::Json(*m));
  const std::string again = ks::encodeWorkerLine(ks::Json(*m));  // every decoded text is UTF-8
  if (!ks::isStrictUtf8(again)) std::abort();
  const auto back = ks::decodeWorkerLine(again);
  if (!back || !(ks::Json(*back) == sent)) std::abort();
  return 0;
}
