// Render time of renderHtml: the full fixture records, then the 200-entry record cut to 25, 50, 100
// and 200 entries to show how the time grows. Goal: under 10 ms for 200 entries, linear in entries.
// Usage: report_render_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/files/whole_file.h"
#include "report/page.h"

namespace {

ks::Json fixture(const std::string& name) {
  return ks::Json::parse(ks::readTextFile(std::string(KS_SOURCE_DIR) + "/tests/fixtures/report/" + name));
}

// Median milliseconds of one render over `repeats` renders.
double medianMs(const ks::Json& record, int repeats, size_t& bytes) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = ks::report::renderHtml(record).size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  size_t bytes = 0;
  for (const char* name : {"roles.json", "units.json", "cards.json", "diagnostics.json", "hostile.json"}) {
    const double ms = medianMs(fixture(name), repeats, bytes);
    std::printf("%-18s %8.3f ms  %7zu bytes\n", name, ms, bytes);
  }
  const ks::Json big = fixture("entries200.json");
  for (size_t n : {25, 50, 100, 200}) {
    ks::Json cut = big;
    ks::JsonArray& entries = cut["entries"].asArray();
    entries.resize(std::min(n, entries.size()));
    const double ms = medianMs(cut, repeats, bytes);
    std::printf("entries %-10zu %8.3f ms  %7zu bytes  %6.1f us/entry\n", n, ms, bytes, ms * 1000 / n);
  }
  return 0;
}
