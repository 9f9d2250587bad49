// Compares the statistics with NumPy 1.24 / Python 3.11 bit for bit. The expected figures come from
//   /usr/bin/python3 tests/fixtures/make_stats_fixtures.py
// which writes tests/fixtures/stats/*.txt; the inputs of np_stats.txt are regenerated here from the
// same splitmix64 stream, so keep makeValues() in step with make_values() in the script.
// The inputs never tie 0.0 with -0.0: which of the two np.min or np.partition returns follows NumPy's
// SIMD lanes and so the CPU, not a rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/py_json.h"
#include "core/stats/latency_stats.h"
#include "core/stats/np_stats.h"
#include "core/stats/py_round.h"

namespace {

// The state advances by a fixed step and the result is mixed from it. The arithmetic is unsigned
// and wraps at 64 bits, which the stream relies on.
struct Gen {
  uint64_t s;
  uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits are scaled by 2^-53, since 9007199254740992 is 2^53. That fits a double
  // exactly, so the result lies in [0, 1) with no rounding.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Copying the bytes avoids reading one type through a pointer to another, which the language does
// not allow.
double fromBits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}
uint64_t toBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}
// Takes the bit pattern in hex, not a decimal number: 3ff0000000000000 gives 1.0. This way no
// digit is lost in the fixture text.
double hexDouble(const std::string& hex) { return fromBits(std::stoull(hex, nullptr, 16)); }

// Same bits, or both NaN (NaN payloads are not part of any figure we write).
bool sameDouble(double a, double b) { return toBits(a) == toBits(b) || (std::isnan(a) && std::isnan(b)); }

const char* const kKinds[] = {"random", "sorted", "tied", "extreme", "nonfinite"};
constexpr double kTied[] = {0.5, 1.25, 1.25, 3.0, 7.75, 7.75, 7.75, 2.0};

std::vector<double> makeValues(int kind, uint64_t n) {
  // The seed joins kind and length, so each pair has a stream of its own: kind 2 with n = 5 starts
  // from 2000006 + 5 = 2000011.
  Gen g{static_cast<uint64_t>(kind) * 1000003u + n};
  const double inf = std::numeric_limits<double>::infinity();
  const double extreme[] = {1e300, -1e300, 5e-324, -0.0, 2.5e-308, 1e-300, 1.7976931348623157e308, 0.0,
                            1e16,  -1e16,  1.0,    -1.0, 0.1, 3.0e-7, 0.0,    0.0};
  std::vector<double> out;
  for (uint64_t i = 0; i < n; ++i) {
    // Drawn for each value, even for the random and sorted kinds, which use only the draw after
    // it. Leaving it out there would shift the stream away from the fixture.
    uint64_t r = g.next();
    std::string_view k = kKinds[kind];
    if (k == "random" || k == "sorted") {
      out.push_back(g.unit() * 10.0);
    } else if (k == "tied") {
      out.push_back(kTied[r % 8]);
    } else if (k == "extreme") {
      uint64_t c = r % 16;
      // Slots 7, 14 and 15 of the table are never read; those cases make a value from a further
      // draw instead.
      if (c == 7) {
        uint64_t u = g.next();
        // An exponent of all ones means infinity or NaN. Clearing bit 62 turns 0x7FF into 0x3FF,
        // which leaves a finite number.
        if (((u >> 52) & 0x7FF) == 0x7FF) u &= ~(uint64_t{1} << 62);
        out.push_back(fromBits(u));
      } else if (c == 14 || c == 15) {
        out.push_back(g.unit() - 0.5);
      } else {
        out.push_back(extreme[c]);
      }
    } else {
      uint64_t c = r % 64;
      // Infinity, minus infinity and NaN each take one residue of 64. Only the ordinary case makes
      // a second draw.
      out.push_back(c == 0 ? inf : c == 1 ? -inf : c == 2 ? std::numeric_limits<double>::quiet_NaN() : g.unit());
    }
  }
  // Only this kind is sorted, and it holds no NaN, which would break the ordering std::sort needs.
  if (std::string_view(kKinds[kind]) == "sorted") std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> readLines(const std::string& name) {
  std::ifstream in(std::string(KS_SOURCE_DIR) + "/tests/fixtures/stats/" + name);
  // Does not stop the test by itself; the callers check the number of lines and stop on an empty
  // list.
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// Repeated separators give no empty words, so field positions do not depend on the spacing.
std::vector<std::string> split(const std::string& s, char sep = ' ') {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string w; std::getline(ss, w, sep);)
    if (!w.empty()) out.push_back(w);
  return out;
}

TEST(NpStatsOracle, EveryFigureMatchesNumPyBitForBit) {
  const auto lines = readLines("np_stats.txt");
  ASSERT_EQ(lines.size(), 5u * 1004u);
  const char* names[] = {"sum", "mean", "std", "min", "median", "p95", "p99", "p(q)"};
  size_t mismatches = 0;
  size_t compared = 0;
  for (const std::string& line : lines) {
    const auto bar = line.find(" | ");
    const auto head = split(line.substr(0, bar));
    const auto hist = split(line.substr(bar + 3));
    // The twelve fields are the kind, n, q, eight figures and the Python median. After the bar
    // come the histogram's two limits and its counts. A lone "-" marks a figure that was not
    // recorded.
    ASSERT_EQ(head.size(), 12u) << line.substr(0, 40);
    int kind = 0;
    while (head[0] != kKinds[kind]) ++kind;
    const uint64_t n = std::stoull(head[1]);
    const double q = hexDouble(head[2]);
    const auto v = makeValues(kind, n);
    // The order must match both the names above and the fixture's fields 3 to 10, since all three
    // are walked with one index.
    const double got[] = {ks::pairwiseSum(v),  ks::npMean(v),           ks::npStd(v),
                          ks::npMin(v),        ks::npMedian(v),         ks::npPercentile(v, 95),
                          ks::npPercentile(v, 99), ks::npPercentile(v, q)};
    // Every mismatch is counted but only the first 20 are printed, so a broken routine does not
    // flood the log.
    auto check = [&](const char* what, double g, const std::string& hex) {
      ++compared;
      if (sameDouble(g, hexDouble(hex))) return;
      if (++mismatches <= 20)
        ADD_FAILURE() << head[0] << " n=" << n << " " << what << ": got " << std::hex << toBits(g)
                      << " want " << hex;
    };
    for (int i = 0; i < 8; ++i) check(names[i], got[i], head[3 + i]);
    if (head[11] != "-") check("pyMedian", ks::pyMedian(v), head[11]);
    if (hist[0] != "-") {
      ASSERT_EQ(hist.size(), 3u);
      const auto counts = ks::npHistogram(v, hexDouble(hist[0]), hexDouble(hist[1]));
      std::string text;
      for (size_t i = 0; i < counts.size(); ++i) text += (i ? "," : "") + std::to_string(counts[i]);
      ++compared;
      if (text != hist[2] && ++mismatches <= 20)
        ADD_FAILURE() << head[0] << " n=" << n << " histogram: got " << text << " want " << hist[2];
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << compared << " figures";
  // The eight fixed figures give 5020 * 8 = 40160 comparisons. Passing 45000 therefore needs
  // thousands of medians and histograms, so a fixture full of "-" would fail here.
  EXPECT_GT(compared, 45000u);
}

TEST(NpStatsOracle, PyRoundMatchesPythonRound) {
  const auto lines = readLines("py_round.txt");
  ASSERT_GT(lines.size(), 3000u);
  size_t mismatches = 0;
  for (const std::string& line : lines) {
    // Each line holds the bits of the input, the number of decimal places and the bits of the
    // expected result.
    const auto f = split(line);
    ASSERT_EQ(f.size(), 3u);
    const double x = hexDouble(f[0]);
    const double got = ks::pyRound(x, std::stoi(f[1]));
    if (!sameDouble(got, hexDouble(f[2])) && ++mismatches <= 20)
      ADD_FAILURE() << "round(" << ks::pyFloatRepr(x) << ", " << f[1] << "): got " << ks::pyFloatRepr(got)
                    << " want " << ks::pyFloatRepr(hexDouble(f[2]));
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(NpStatsOracle, LatencySummaryTextMatchesPythonReference) {
  const auto lines = readLines("latency.txt");
  ASSERT_EQ(lines.size() % 4, 0u);
  ASSERT_GE(lines.size() / 4, 10u);
  // The lines come in blocks of four: a title, the samples in hex, the summary as JSON text, and
  // the burst and drift pair.
  for (size_t i = 0; i < lines.size(); i += 4) {
    SCOPED_TRACE(lines[i]);
    std::vector<double> samples;
    for (const auto& hex : split(lines[i + 1])) samples.push_back(hexDouble(hex));
    // Comparing the written text covers the order of the keys and the way numbers are printed, not
    // just their values.
    EXPECT_EQ(ks::pyJsonDumps(ks::latencyStats(samples)), lines[i + 2]);
    const auto bd = ks::burstAndDrift(samples);
    EXPECT_EQ(ks::pyJsonDumps(ks::Json::array({bd.burstMs, bd.drift})), lines[i + 3]);
  }
}

}  // namespace
