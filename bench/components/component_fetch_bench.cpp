// Fetches every object of the built-in component table from a component endpoint into a fresh data
// folder, as a slim build's download does, and prints the wall time and this process's peak memory.
//   component_fetch_bench <base URL> <fresh data folder> [<largest object count>]
// With a count, only that many of the largest objects are fetched (memory must not follow their size).
// Compare with bench/components/run_fetch_bench.sh, which also times curl | gunzip | sha256sum.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/components/component_fetcher.h"
#include "core/components/slim_build.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: component_fetch_bench <base URL> <fresh data folder> [<largest object count>]\n";
    return 2;
  }
  ks::ComponentStore store(argv[2], ks::ComponentTable::compiled());
  std::vector<ks::Component> rows;
  for (const auto& [sha, c] : store.table().components) rows.push_back(c);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.gzSize > b.gzSize; });
  if (argc > 3) rows.resize(std::min<size_t>(rows.size(), std::stoul(argv[3])));
  ks::MissingSet set;
  for (const auto& c : rows) set.files.push_back({store.root() / "bench" / c.sha, c});
  const auto start = std::chrono::steady_clock::now();
  try {
    ks::ComponentFetcher(store, argv[1]).fetch(set, {});
  } catch (const std::exception& e) {
    std::cerr << "component_fetch_bench: " << e.what() << "\n";
    return 1;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::cout << rows.size() << " objects, " << ks::formatBytes(set.downloadBytes()) << " compressed, "
            << ks::formatBytes(set.unpackedBytes()) << " unpacked: " << s << " s, peak memory " << ru.ru_maxrss / 1024
            << " MiB\n";
  return 0;
}
