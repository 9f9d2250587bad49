// The bundled pack's names as the home screen shows them: whole in the status card's WORKLOAD column,
// whole in the chart's label column for every network row, and no two alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/home/home_blocks.h"
#include "app/home/live_chart.h"
#include "app/ui/fit.h"
#include "app/ui/type.h"
#include "core/model/suite.h"

namespace {

namespace fs = std::filesystem;
using namespace ks::app;

TEST(BundledNames, ShowWholeInTheCardAndTheChartAndTellTheRowsApart) {
  const fs::path pack = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";
  if (!fs::exists(pack / "manifest.json")) GTEST_SKIP() << "no pack built in " << pack;
  const ks::Suite suite = ks::loadSuite(pack);
  std::set<std::string> seen;
  for (const auto& w : suite.workloads) {
    EXPECT_TRUE(seen.insert(w->name).second) << w->id << ": " << w->name << " twice";
    EXPECT_EQ(ellipsize(w->name, KsType::value(), cardColumns(312).left), w->name) << w->id;
    // The peak tests share the chart's one "Peak (matrix)" row; every network has a row of its own.
    if (!w->isPeak()) {
      EXPECT_EQ(liveRowLabel(w->name, 1), w->name) << w->id;
    }
  }
  EXPECT_EQ(seen.size(), 9u);
}

}  // namespace
